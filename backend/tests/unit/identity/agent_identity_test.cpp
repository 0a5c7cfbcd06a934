/*
 * Checks the record that identifies a machine: made from the host name on the first call, written
 * as JSON under the home folder, and read from there on later calls. Fakes for the folders and the
 * host name and a clock the test controls go into one context, so ids, times and even the file's
 * bytes can be compared with fixed text. A missing file is created, an older one is completed in
 * memory, and a damaged one is reported and left alone. The last part tests the time format by
 * itself.
 */
#include "identity/agent_identity.h"

#include "fake_known_folders.h"
#include "fake_machine_id.h"
#include "identity/key_text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kesmor::identity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Reads the file without any conversion. A file that cannot be opened gives an empty string and no
// error.
std::string read_bytes(fs::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// 2024-03-01T10:20:30.123+00:00
std::chrono::system_clock::time_point const MADE_AT
    = std::chrono::sys_days { std::chrono::year { 2024 } / 3 / 1 } + 10h + 20min + 30s + 123ms;

class Identity : public ::testing::Test {
protected:
    TempDir root;
    // Declared after root, whose path it needs while the members are being initialised.
    platform::FakeKnownFolders folders = platform::FakeKnownFolders::under(root.path());
    platform::FakeMachineId machine;
    // Tests change the fakes after this is built and expect the calls to notice, for example when
    // the home folder is taken away. The clock lambda reads m_now when it is called, so it does
    // not matter that m_now is initialised after the context.
    IdentityContext context { folders, machine, [this] { return m_now; } };
    fs::path file = root / "home/.quilm/identity.json";
    std::chrono::system_clock::time_point m_now = MADE_AT;

    // The id and all that is derived from it follow from this name, so the fixed texts below hold
    // for this host only.
    void SetUp() override { machine.host = "DESKTOP-7QK2M1"; }

    void store(std::string const& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
};

TEST_F(Identity, FirstCallWritesTheRecordAndAnswersItsPublicPart)
{
    auto answer = get_agent_identity(context);
    ASSERT_TRUE(answer.ok()) << answer.error().message;

    // Pins the exact bytes, including the order of the fields and the two-space indent. The user
    // name is "DESKTOP7" from the host name followed by "7710", the first four digits of the id.
    EXPECT_EQ(read_bytes(file), R"({
  "id": "7710515acc7f7933",
  "username": "DESKTOP77710",
  "public_key": "fed90af9b6f918740126f5064906e78b",
  "signing_key": "7710515acc7f7933",
  "machine_name": "DESKTOP-7QK2M1",
  "created_at": "2024-03-01T10:20:30.123+00:00"
})");
    // The answer uses other key names than the file, sorted as the JSON library keeps them, and
    // has no field for the signing key.
    EXPECT_EQ(answer.value().dump(),
        R"({"createdAt":"2024-03-01T10:20:30.123+00:00","id":"7710515acc7f7933","machineName":"DESKTOP-7QK2M1",)"
        R"("publicKey":"fed90af9b6f918740126f5064906e78b","username":"DESKTOP77710"})");

    struct stat info { };
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Lists the whole folder: a leftover beside the record would make the vector longer than one.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(file.parent_path()), {}), std::vector<fs::path> { file })
        << "no temporary file is left";

    auto identity = load_or_create_identity(context);
    ASSERT_TRUE(identity.ok());
    // The file's signing_key field holds the same text as the id. It is a seed, and the key handed
    // to callers is derived from it at load time.
    EXPECT_EQ(identity.value().signing_key, derive_key_text("7710515acc7f7933", SIGNING_LABEL));
    EXPECT_EQ(answer.value().dump().find(identity.value().signing_key), std::string::npos);
}

TEST_F(Identity, StableAcrossRunsAndRemadeAlikeAfterDeletion)
{
    auto first = get_agent_identity(context);
    ASSERT_TRUE(first.ok()) << first.error().message;
    auto written = read_bytes(file);
    struct stat before { };
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    // A later run, a later hour: the file is read, never written again.
    m_now += 1h;
    IdentityContext later { folders, machine, [this] { return m_now; } };
    auto second = get_agent_identity(later);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(second.value(), first.value());
    struct stat after { };
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // Putting a new file in place by rename can leave the bytes equal, so the inode number is
    // compared too.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_bytes(file), written);

    fs::remove(file);
    auto remade = get_agent_identity(later);
    ASSERT_TRUE(remade.ok()) << remade.error().message;
    auto expected = first.value();
    // The id, names and keys depend on the host name alone and come back unchanged. Only the
    // creation time moves, by the hour added to the clock: 10:20:30.123 becomes 11:20:30.123.
    expected["createdAt"] = "2024-03-01T11:20:30.123+00:00";
    EXPECT_EQ(remade.value(), expected);
}

TEST_F(Identity, WithoutAHostNameTheMachineIsUnknown)
{
    machine.host.reset();
    auto answer = get_agent_identity(context);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // Without a host name the word "unknown" takes its place in the seed as well as in the record,
    // so the id is still repeatable.
    auto id = identity_seed("unknown");
    EXPECT_EQ(answer.value()["machineName"], "unknown");
    EXPECT_EQ(answer.value()["id"], id);
    EXPECT_EQ(answer.value()["username"], "unknown" + id.substr(0, 4));
}

TEST_F(Identity, HostNameThatIsNotUtf8IsStoredWithReplacements)
{
    // 0xE9 would start a three-byte sequence in UTF-8, but the text ends there. The stored name
    // has U+FFFD in its place, the bytes EF BF BD.
    machine.host = "caf\xE9";
    auto answer = get_agent_identity(context);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value()["machineName"], "caf\xEF\xBF\xBD");
    EXPECT_TRUE(answer.value()["username"].get<std::string>().starts_with("caf"));
}

TEST_F(Identity, OlderFilesFillTheirGapsOnEveryRead)
{
    // This record has no username and carries its seed under private_key. It also has a key the
    // program does not know.
    store(R"({"id":"0a1b2c3d4e5f6071","public_key":"pk-stored","private_key":"old-seed",)"
          R"("machine_name":"build-01.corp","created_at":"2023-01-02T03:04:05+00:00","note":"kept"})");
    auto text = read_bytes(file);
    // The second run must find the same gaps, because the values are filled in memory and the file
    // is not rewritten; the byte comparison after the loop confirms it. The user name is "build01"
    // from the host name plus "0a1b" from the stored id, and the signing key comes from
    // "old-seed".
    for (int run = 0; run < 2; ++run) {
        auto identity = load_or_create_identity(context);
        ASSERT_TRUE(identity.ok()) << identity.error().message;
        EXPECT_EQ(identity.value().id, "0a1b2c3d4e5f6071");
        EXPECT_EQ(identity.value().username, "build010a1b");
        EXPECT_EQ(identity.value().public_key, "pk-stored");
        EXPECT_EQ(identity.value().signing_key, derive_key_text("old-seed", SIGNING_LABEL));
        EXPECT_EQ(identity.value().machine_name, "build-01.corp");
        EXPECT_EQ(identity.value().created_at, "2023-01-02T03:04:05+00:00");
    }
    EXPECT_EQ(read_bytes(file), text);

    // With neither signing_key nor private_key the id serves as the seed. An id shorter than four
    // characters is used whole: "h" and "ab" give "hab".
    store(R"({"id":"ab","public_key":"pk","machine_name":"h","created_at":"t"})");
    auto bare = load_or_create_identity(context);
    ASSERT_TRUE(bare.ok()) << bare.error().message;
    EXPECT_EQ(bare.value().username, "hab");
    EXPECT_EQ(bare.value().signing_key, derive_key_text("ab", SIGNING_LABEL));
}

struct CorruptCase {
    char const* name;
    // A function and not a text, because two of the cases put a folder or a symbolic link where
    // the file belongs.
    std::function<void(fs::path const& file)> make;
    std::string error;
    friend void PrintTo(CorruptCase const& c, std::ostream* out) { *out << c.name; }
};

class CorruptIdentity : public Identity, public ::testing::WithParamInterface<CorruptCase> { };

TEST_P(CorruptIdentity, IsReportedOnEveryCallAndNeverReplaced)
{
    fs::create_directories(file.parent_path());
    GetParam().make(file);
    // The overload with an error code does not throw, which matters for the link loop, where the
    // status lookup itself fails. Such cases count as not regular, and the byte comparisons are
    // skipped for them.
    std::error_code not_a_file;
    bool regular = fs::is_regular_file(file, not_a_file);
    auto before = regular ? read_bytes(file) : std::string();

    // Asks twice, so a first failure that repaired, moved or replaced the file would show in the
    // second answer.
    for (int call = 0; call < 2; ++call) {
        auto answer = get_agent_identity(context);
        ASSERT_FALSE(answer.ok()) << answer.value().dump();
        EXPECT_EQ(answer.error().message, GetParam().error);
    }
    if (regular) {
        EXPECT_EQ(read_bytes(file), before);
    }
    // The damaged entry must still be the only one in the folder, with no backup or temporary file
    // beside it. The count does not follow links, so it works for the loop too.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);
}

// Unlike the fixture's store, this does not create the folder, so the caller must have done so.
void write(fs::path const& file, std::string const& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// Positions can be counted in the texts. The cut-off file ends after 17 characters of its second
// line, so the error is at column 18, and the missing created_at is reported at the closing brace,
// column 46. Bad UTF-8 counts as a failure to read and not to parse, as its prefix shows. The link
// points to its own file name, resolved in its own folder, and so leads back to itself.
INSTANTIATE_TEST_SUITE_P(Cases, CorruptIdentity,
    ::testing::Values(CorruptCase { "empty", [](fs::path const& f) { write(f, ""); },
                          "Failed to parse identity: parse error at line 1, column 1: syntax error while parsing "
                          "value - unexpected "
                          "end of input; expected '[', '{', or a literal" },
        CorruptCase { "cut_off_by_a_crash", [](fs::path const& f) { write(f, "{\n  \"id\": \"7710515a"); },
            "Failed to parse identity: parse error at line 2, column 18: syntax error while parsing value - "
            "invalid "
            "string: missing closing quote; last read: '\"7710515a'" },
        CorruptCase { "without_created_at",
            [](fs::path const& f) { write(f, R"({"id":"a","public_key":"p","machine_name":"m"})"); },
            "Failed to parse identity: missing field `created_at` at line 1 column 46" },
        CorruptCase { "not_utf8", [](fs::path const& f) { write(f, "{\"id\":\"\xff\"}"); },
            "Failed to read identity: stream did not contain valid UTF-8" },
        CorruptCase {
            "a_folder", [](fs::path const& f) { fs::create_directory(f); }, "Failed to read identity: Is a directory" },
        CorruptCase { "a_symbolic_link_loop", [](fs::path const& f) { fs::create_symlink(f.filename(), f); },
            "Failed to read identity: Too many levels of symbolic links" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(Identity, NoHomeFolder)
{
    folders.home_folder.reset();
    auto answer = get_agent_identity(context);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "No home directory");
}

TEST_F(Identity, FolderThatCannotBeMadeIsReported)
{
    // Creates the home folder only, then puts a plain file at the name the identity folder needs,
    // so that making the folder must fail. Just the start of the message is compared, as the rest
    // may differ between systems.
    fs::create_directories(file.parent_path().parent_path());
    write(file.parent_path(), "a file where the folder belongs");
    auto answer = get_agent_identity(context);
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().message.starts_with("Failed to create directory: ")) << answer.error().message;
}

struct TimeCase {
    char const* name;
    std::chrono::system_clock::time_point time;
    char const* text;
    friend void PrintTo(TimeCase const& c, std::ostream* out) { *out << c.name; }
};

class CreatedAt : public ::testing::TestWithParam<TimeCase> { };

// The fraction has as many groups of three digits as the time needs, and none for a whole second:
// 120 ms gives ".120", not ".12", and 1 µs gives ".000001".
TEST_P(CreatedAt, ShowsTheShortestExactFraction)
{
    EXPECT_EQ(rfc3339_utc(GetParam().time), GetParam().text);
}

std::chrono::system_clock::time_point const DAY = std::chrono::sys_days { std::chrono::year { 2025 } / 12 / 31 };

// The case before 1970 checks rounding towards the past. Minus 1.5 seconds is second -2 plus 500
// ms, hence 23:59:58.500; cutting towards zero would leave a negative fraction. The nanosecond
// case compiles only where the system clock counts nanoseconds, since a finer time does not
// convert implicitly to a coarser one.
INSTANTIATE_TEST_SUITE_P(Cases, CreatedAt,
    ::testing::Values(TimeCase { "whole_second", DAY + 23h + 59min + 59s, "2025-12-31T23:59:59+00:00" },
        TimeCase { "milliseconds", DAY + 120ms, "2025-12-31T00:00:00.120+00:00" },
        TimeCase { "microseconds", DAY + 1us, "2025-12-31T00:00:00.000001+00:00" },
        TimeCase { "nanoseconds", DAY + 123456789ns, "2025-12-31T00:00:00.123456789+00:00" },
        TimeCase { "before_1970", std::chrono::system_clock::time_point {} - 1500ms, "1969-12-31T23:59:58.500+00:00" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
