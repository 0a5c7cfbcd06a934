/*
 * Checks that windows of one host share their page storage and that IndexedDB data outlives the
 * process that wrote it. The first test writes in one window and watches for the event in another.
 * The restart test runs this same test binary twice over one folder, first to write and then to
 * read. Each child learns its phase and folder from environment variables and prints its result on
 * standard output, where the parent searches for it.
 */
#include "child_process.h"
#include "host_harness.h"

#include <cstdlib>

namespace kesmor::testing {
namespace {

TEST(SharedStorage, TwoWindowsShareLocalStorageAndItsEvents)
{
    TempDir root;
    HostHarness host { root.path() };
    auto search = host.open("search");
    auto settings = host.open("settings", "settings");
    ASSERT_TRUE(host.ready(*search));
    ASSERT_TRUE(host.ready(*settings));
    // The app's own pages write their keys while they start, so the test
    // watches a key of its own.
    auto listening = host.eval(*settings, R"(
        globalThis.__changes = [];
        addEventListener('storage', (e) => {
            if (e.key === 'shared-storage-probe') __changes.push([e.key, e.newValue]);
        });
        return true;)");
    ASSERT_TRUE(listening.ok()) << listening.error().message;
    // A storage event goes to other documents of the origin, not to the one that wrote, and is not
    // replayed. So the settings window listens first and the search window writes.
    auto written = host.eval(*search, "localStorage.setItem('shared-storage-probe', 'openai'); return true;");
    ASSERT_TRUE(written.ok()) << written.error().message;

    json changes;
    // A failed evaluation leaves changes null, which counts as empty, so polling simply goes on
    // until the time is up.
    EXPECT_TRUE(host.until([&] {
        auto seen = host.eval(*settings, "return __changes;");
        changes = seen.ok() ? seen.value() : json();
        return !changes.empty();
    }, 10s));
    EXPECT_EQ(changes, json::parse(R"([["shared-storage-probe", "openai"]])"));
    auto read = host.eval(*settings, "return localStorage.getItem('shared-storage-probe');");
    EXPECT_EQ(read.ok() ? read.value() : json(), "openai");
}

// Each phase runs in a process of its own, as two runs of the program would.
TEST(SharedStorage, IndexedDbPhase)
{
    char const* phase = std::getenv("KESMOR_STORAGE_PHASE");
    char const* folder = std::getenv("KESMOR_STORAGE_ROOT");
    if (!phase || !folder)
        GTEST_SKIP() << "a phase of IndexedDbSurvivesARestart";
    // The folder belongs to the parent process, so it remains after this host is gone and the next
    // phase finds it.
    HostHarness host { folder };
    auto window = host.open("search");
    ASSERT_TRUE(host.ready(*window));
    // Both phases start with this script. The upgrade step creates the store when the database is
    // new; if the written data were lost, the read phase would get an empty store and answer null
    // instead of failing to open.
    std::string const open = R"(
        const db = await new Promise((resolve, reject) => {
            const request = indexedDB.open('kesmor-storage-probe', 1);
            request.onupgradeneeded = () => request.result.createObjectStore('chunks');
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(String(request.error));
        });
        const store = (mode) => db.transaction('chunks', mode).objectStore('chunks');
        const done = (request) => new Promise((resolve, reject) => {
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(String(request.error));
        });)";
    std::string body = std::string(phase) == "write"
        ? open + "await done(store('readwrite').put(new Uint8Array([1, 2, 3, 250]), 'model')); db.close(); return 'written';"
        : open + "const value = await done(store('readonly').get('model')); return value ? Array.from(value) : null;";
    auto result = host.eval(*window, body);
    ASSERT_TRUE(result.ok()) << result.error().message;
    // dump() writes compact JSON, so the write phase prints "written" with its quotes and the read
    // phase prints [1,2,3,250] without spaces, just as the parent looks for them.
    std::printf("PHASE-RESULT %s\n", result.value().dump().c_str());
}

TEST(SharedStorage, IndexedDbSurvivesARestart)
{
    TempDir root;
    auto run_phase = [&](std::string const& phase) {
        // On Linux /proc/self/exe names the running test binary, and the filter limits the child
        // to the phase test. Each phase has its own output folder, so the two outputs stay apart.
        ChildProcess child({ .argv = { "/proc/self/exe", "--gtest_filter=SharedStorage.IndexedDbPhase" },
            .env = { { "KESMOR_STORAGE_PHASE", phase }, { "KESMOR_STORAGE_ROOT", root.path().string() } },
            .output_folder = root / ("output-" + phase) });
        auto status = child.wait_for_exit(120s);
        // A child that has not exited in time leaves no status, which also compares unequal to 0.
        EXPECT_EQ(status, 0) << child.standard_error();
        return child.standard_output();
    };
    EXPECT_NE(run_phase("write").find("PHASE-RESULT \"written\""), std::string::npos);
    auto read = run_phase("read");
    EXPECT_NE(read.find("PHASE-RESULT [1,2,3,250]"), std::string::npos) << read;
}

}
}
