/*
 * Drives a key-value store that lives in one JSON file, first through its C++ service and then
 * through the named commands that take JSON arguments. A window loads a path and gets a handle,
 * the handle leads to the shared store object, and changes stay in memory until a save writes
 * them. The tests plant file contents in a temporary folder, go through that chain, and then
 * compare the file's bytes or mode with what they expect. Handles belong to one window while the
 * store behind them is shared, so many tests use two windows, "search" and "settings". The command
 * tests reuse the same fixture and add a service of their own.
 */
#include "services/store/store_service.h"

#include "services/store/store_commands.h"

#include "file_text.h"
#include "temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kesmor::host {
namespace {

using nlohmann::json;

constexpr char const* FILE_NAME = "quilm-secure.dat";

// Makes the parent folders first, because the fixture only names the data folder and does not
// create it. Opening the stream truncates, so a second call replaces the whole contents. The
// stream is a temporary and closes at the end of its statement, so the text has left its buffer
// before a service reads the file.
void write_text(std::filesystem::path const& path, std::string const& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(std::filesystem::path const& path)
{
    // Zeroed, so that a failed stat, which is recorded but does not stop the function, yields mode
    // 0 and not an undefined value.
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file with st_mode 0100600 gives 0600.
    return info.st_mode & 07777;
}

class StoreServiceTest : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from it in order of declaration.
    testing::TempDir m_root;
    // Just a path at this point. A test that never calls write_text leaves it to the service to
    // create the folder.
    std::filesystem::path m_data = m_root / "data/com.kesmor.desktop";
    std::filesystem::path m_file = m_data / FILE_NAME;

    // Takes both steps a caller needs, path to handle and handle to store, for a load without
    // defaults. It uses EXPECT because the ASSERT macros return without a value and so cannot
    // stand in a function that returns one. The streamed error text is evaluated only when the
    // expectation fails, so error() is not called on a successful result.
    std::shared_ptr<Store> load(StoreService& service, std::string_view window)
    {
        auto handle = service.load(window, FILE_NAME, nullptr);
        EXPECT_TRUE(handle.ok()) << handle.error().message;
        auto store = service.store(window, handle.value());
        EXPECT_TRUE(store.ok());
        return store.value();
    }
};

TEST_F(StoreServiceTest, BothWindowsShareOneStoreThatSavesPrivatelyAndLoadsAgain)
{
    {
        // The inner block ends the service and both store pointers before the file is examined, so
        // what next_run finds later can come only from the disk.
        StoreService service(m_data);
        auto search = load(service, "search");
        auto settings = load(service, "settings");
        // Compares the pointers: both windows must get the very same object, not two stores with
        // equal contents.
        EXPECT_EQ(search, settings);
        EXPECT_EQ(search->length(), 0u);
        EXPECT_FALSE(std::filesystem::exists(m_file)) << "a missing file is an empty store, made only by save";

        search->set("locale", "pt");
        search->set("ai_configs", json::object({ { "groq", { { "maxTokens", 4096 } } } }));
        // Set through one window and read through the other before any save.
        EXPECT_EQ(settings->get("locale"), json("pt"));
        ASSERT_TRUE(settings->save().ok());
    }
    EXPECT_EQ(mode_of(m_file), 0600u);
    EXPECT_EQ(mode_of(m_data), 0700u);
    EXPECT_TRUE(json::parse(testing::file_text(m_file)).is_object());

    StoreService next_run(m_data);
    auto store = load(next_run, "settings");
    EXPECT_EQ(store->get("locale"), json("pt"));
    EXPECT_EQ(store->get("ai_configs"), json::object({ { "groq", { { "maxTokens", 4096 } } } }));
    // The keys come back sorted, not in the order they were set: "locale" was set first. The
    // comparison depends on order.
    EXPECT_EQ(store->keys(), (std::vector<std::string> { "ai_configs", "locale" }));
}

TEST_F(StoreServiceTest, AnOldFileWithWiderPermissionsIsReplacedByAPrivateOne)
{
    write_text(m_file, R"({"locale":"en"})");
    // Sets the mode outright, so the test starts from 0644 whatever umask it runs under. Writing
    // into the existing file would keep that mode, so 0600 afterwards shows that save does more
    // than refill it.
    std::filesystem::permissions(m_file, std::filesystem::perms(0644));
    StoreService service(m_data);
    auto store = load(service, "search");
    store->set("locale", "pt");
    ASSERT_TRUE(store->save().ok());
    EXPECT_EQ(mode_of(m_file), 0600u);
}

// One unreadable file. The name becomes the test's suffix, and GoogleTest finds PrintTo by
// argument-dependent lookup, so a failure prints the name and not the raw bytes.
struct CorruptCase {
    char const* name;
    std::string contents;
    // Just the middle of the expected message; the test adds the path before it and "; it is kept
    // as it is" after it.
    char const* reason;
    friend void PrintTo(CorruptCase const& c, std::ostream* out) { *out << c.name; }
};

// Adds the parameter through WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class CorruptFile : public StoreServiceTest, public ::testing::WithParamInterface<CorruptCase> { };

TEST_P(CorruptFile, IsReportedAndKept)
{
    write_text(m_file, GetParam().contents);
    StoreService service(m_data);
    // The second round shows that the first failed load left nothing behind that a later window
    // could be handed as a loaded store.
    for (auto window : { "search", "settings" }) {
        auto handle = service.load(window, FILE_NAME, nullptr);
        ASSERT_FALSE(handle.ok());
        EXPECT_EQ(handle.error().message,
            "Failed to load store " + m_file.string() + ": " + GetParam().reason + "; it is kept as it is");
    }
    EXPECT_FALSE(service.get_store("search", FILE_NAME).has_value());
    EXPECT_EQ(testing::file_text(m_file), GetParam().contents);
}

// The first two texts fail in the parser: one stops inside a key, the other holds the byte 0xFF,
// which cannot occur in UTF-8. The last two are valid JSON with an array or a string at the top,
// so they reach the separate check for an object. The closing lambda names the tests, and
// GoogleTest accepts only letters, digits and underscores there, so case names must keep to those
// and be unique.
INSTANTIATE_TEST_SUITE_P(Cases, CorruptFile,
    ::testing::Values(CorruptCase { "truncated", R"({"locale":"pt","ai_con)", "the file is not valid JSON" },
        CorruptCase { "invalid_utf8", "{\"locale\":\"p\xff\"}", "the file is not valid JSON" },
        CorruptCase { "array", R"(["locale"])", "the file does not hold a JSON object" },
        CorruptCase { "text", R"("locale")", "the file does not hold a JSON object" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(StoreServiceTest, AFileThatTurnsCorruptUnderAReloadIsNeitherReadNorSavedOver)
{
    write_text(m_file, R"({"locale":"pt"})");
    StoreService service(m_data);
    auto store = load(service, "search");
    std::string corrupt = R"({"locale":)";
    write_text(m_file, corrupt);

    auto reloaded = store->reload();
    ASSERT_FALSE(reloaded.ok());
    // A failed reload leaves the values in memory as they were.
    EXPECT_EQ(store->get("locale"), json("pt"));
    // After the failed reload the store still accepts changes, but save refuses, because writing
    // would destroy contents nobody has been able to read. The value "en" therefore exists only in
    // memory.
    store->set("locale", "en");
    auto saved = store->save();
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message,
        "Failed to save store " + m_file.string() + ": the file on disk could not be read and is kept as it is");
    EXPECT_EQ(testing::file_text(m_file), corrupt);

    // With a readable file in place, a reload succeeds and lifts the refusal to save. It replaces
    // the memory contents and does not merge them: "locale" with its unsaved "en" is gone and
    // "theme" is the one key left.
    write_text(m_file, R"({"theme":"dark"})");
    ASSERT_TRUE(store->reload().ok());
    EXPECT_EQ(store->keys(), std::vector<std::string> { "theme" });
    EXPECT_TRUE(store->save().ok());
}

TEST_F(StoreServiceTest, ASaveInterruptedBeforeTheRenameLeavesTheOldFile)
{
    std::string old = R"({"ai_configs":"old secret","locale":"pt"})";
    write_text(m_file, old);
    // A separate process is needed because the hook ends the process it runs in. The child gets a
    // copy of the fixture, so m_file names the same file on both sides.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child finishes through _exit, which skips destructors and exit handlers, so it neither
    // runs the fixture's cleanup nor goes on with the other tests. Its exit codes tell the parent
    // how far it came: 0 from the hook just before the rename, 2 when the load failed, 3 when save
    // returned without running the hook.
    if (child == 0) {
        // The process dies with the new contents written and flushed, before
        // they replace the old file: what a crash at that moment leaves.
        StoreService service(m_data, [] { _exit(0); });
        auto handle = service.load("search", FILE_NAME, nullptr);
        if (!handle.ok())
            _exit(2);
        auto store = service.store("search", handle.value()).value();
        store->set("ai_configs", "new secret");
        (void)store->save();
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal must fail
    // here first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the save did not reach the moment before its rename";

    EXPECT_EQ(testing::file_text(m_file), old);
    // A new service must still read the old value, whatever the interrupted save left beside the
    // file.
    StoreService service(m_data);
    auto store = load(service, "search");
    EXPECT_EQ(store->get("ai_configs"), json("old secret"));
}

TEST_F(StoreServiceTest, DefaultsLieUnderTheFileAndComeBackOnReset)
{
    write_text(m_file, R"({"locale":"pt"})");
    StoreService service(m_data);
    // Each inner pair starts with a string, so the JSON library builds an object from this list
    // and not an array of arrays. The defaults are passed by address, and the other loads pass
    // nullptr to have none.
    json defaults = { { "locale", "en" }, { "autostart", "false" } };
    auto handle = service.load("search", FILE_NAME, &defaults);
    ASSERT_TRUE(handle.ok());
    auto store = service.store("search", handle.value()).value();
    // The file's "pt" wins over the default "en", while "autostart", absent from the file, shows
    // through from the defaults.
    EXPECT_EQ(store->get("locale"), json("pt"));
    EXPECT_EQ(store->get("autostart"), json("false"));
    store->set("extra", 1);
    // Reset drops both the added "extra" and the file's "pt", leaving exactly the two defaults,
    // sorted by key. Clear, further down, removes the defaults as well and leaves a length of 0.
    store->reset();
    EXPECT_EQ(
        store->entries(), (std::vector<std::pair<std::string, json>> { { "autostart", "false" }, { "locale", "en" } }));
    store->clear();
    EXPECT_EQ(store->length(), 0u);
}

TEST_F(StoreServiceTest, AStoreLastsWhileAnyWindowHoldsAHandle)
{
    // This test keeps handles and no store pointers, so the store's life depends on the service's
    // own count of handles and not on a reference held here.
    StoreService service(m_data);
    auto search = service.load("search", FILE_NAME, nullptr).value();
    auto settings = service.load("settings", FILE_NAME, nullptr).value();
    service.store("search", search).value()->set("unsaved", true);
    EXPECT_FALSE(service.store("settings", search).ok()) << "a handle belongs to its window";

    // Drops the handles of "search" only. The handle of "settings" keeps the store alive, so
    // get_store can give "search" a new handle to it with the unsaved value still there.
    service.close_window("search");
    EXPECT_FALSE(service.store("search", search).ok());
    auto again = service.get_store("search", FILE_NAME);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(service.store("search", *again).value()->get("unsaved"), json(true));

    // The last two handles go one by one, and closing one again answers false. With none left the
    // store is dropped, and the next load starts from the disk, where nothing was ever saved.
    EXPECT_TRUE(service.close("search", *again));
    EXPECT_TRUE(service.close("settings", settings));
    EXPECT_FALSE(service.close("settings", settings));
    EXPECT_FALSE(service.get_store("search", FILE_NAME).has_value());
    auto fresh = service.load("search", FILE_NAME, nullptr).value();
    EXPECT_FALSE(service.store("search", fresh).value()->has("unsaved")) << "unsaved changes end with the store";
}

TEST_F(StoreServiceTest, PathsStayInsideTheDataFolder)
{
    StoreService service(m_data);
    // Refused in turn: an empty path, an absolute one, one that climbs out at once, one that
    // enters "sub" and then climbs two levels, one that ends in a slash and so names no file, and
    // the folder itself.
    for (auto path : { "", "/etc/passwd", "../outside.dat", "sub/../../outside.dat", "sub/", "." }) {
        auto handle = service.load("search", path, nullptr);
        ASSERT_FALSE(handle.ok()) << path;
        EXPECT_EQ(handle.error().message,
            std::string("Store path ") + path + " must be a relative path inside the application's data folder");
    }
    auto plain = service.load("search", "sub/other.json", nullptr);
    // "./sub//other.json" reduces to "sub/other.json". Without that, two spellings would open two
    // stores that save over each other.
    auto roundabout = service.load("search", "./sub//other.json", nullptr);
    ASSERT_TRUE(plain.ok() && roundabout.ok());
    EXPECT_EQ(service.store("search", plain.value()).value(), service.store("search", roundabout.value()).value());
}

// The store's commands as the web view sends them.
class StoreCommandsTest : public StoreServiceTest {
protected:
    // The base fixture is built first, so m_data is ready when this initialiser uses it.
    StoreService m_service { m_data };

    // Runs a command that must succeed and returns its answer. On failure it records the error and
    // returns JSON null, so the test goes on to its next check.
    json call(std::string_view command, json const& args, std::string_view window = "search")
    {
        auto result = call_store_command(m_service, command, args, window);
        EXPECT_TRUE(result.ok()) << command << ": " << result.error().message;
        return result.ok() ? result.value() : json();
    }

    // The counterpart of call for commands that must fail: returns the error text, or an empty
    // string once an unexpected success is recorded.
    std::string refusal(std::string_view command, json const& args, std::string_view window = "search")
    {
        auto result = call_store_command(m_service, command, args, window);
        EXPECT_FALSE(result.ok()) << command;
        return result.ok() ? "" : result.error().message;
    }
};

TEST_F(StoreCommandsTest, AnswerLikeTheSettingsStoreOfTheWebTier)
{
    auto rid = call("load", { { "path", FILE_NAME } });
    ASSERT_TRUE(rid.is_number_unsigned());
    // Mixes a whole number, a fraction, a null and a string, so that a lossy conversion on the way
    // in, out or to disk would show.
    json value = { { "nested", { 1, 2.5, nullptr, "x" } } };
    EXPECT_EQ(call("set", { { "rid", rid }, { "key", "mcp_servers" }, { "value", value } }), json(nullptr));
    EXPECT_EQ(call("set", { { "rid", rid }, { "key", "nothing" }, { "value", nullptr } }), json(nullptr));
    // Get answers a pair, the value and whether the key exists. The flag is what tells a stored
    // null, [null, true], from a missing key, [null, false].
    EXPECT_EQ(call("get", { { "rid", rid }, { "key", "mcp_servers" } }), json::array({ value, true }));
    EXPECT_EQ(call("get", { { "rid", rid }, { "key", "nothing" } }), json::array({ nullptr, true }));
    EXPECT_EQ(call("get", { { "rid", rid }, { "key", "absent" } }), json::array({ nullptr, false }));
    EXPECT_EQ(call("has", { { "rid", rid }, { "key", "nothing" } }), json(true));
    EXPECT_EQ(call("delete", { { "rid", rid }, { "key", "nothing" } }), json(true));
    EXPECT_EQ(call("delete", { { "rid", rid }, { "key", "nothing" } }), json(false));
    EXPECT_EQ(call("keys", { { "rid", rid } }), json::array({ "mcp_servers" }));
    EXPECT_EQ(call("values", { { "rid", rid } }), json::array({ value }));
    EXPECT_EQ(call("entries", { { "rid", rid } }), json::array({ json::array({ "mcp_servers", value }) }));
    EXPECT_EQ(call("length", { { "rid", rid } }), json(1));
    EXPECT_EQ(call("save", { { "rid", rid } }), json(nullptr));
    EXPECT_EQ(json::parse(testing::file_text(m_file)), json({ { "mcp_servers", value } }));

    // The second window gets a handle number of its own for the same store and sees the value the
    // first one set. For a path that was never loaded, get_store answers null and loads nothing.
    auto other = call("get_store", { { "path", FILE_NAME } }, "settings");
    ASSERT_TRUE(other.is_number_unsigned());
    EXPECT_NE(other, rid);
    EXPECT_EQ(call("get", { { "rid", other }, { "key", "mcp_servers" } }, "settings"), json::array({ value, true }));
    EXPECT_EQ(call("get_store", { { "path", "never-loaded.json" } }), json(nullptr));

    // Clear touches memory only, so the reload brings the one saved key back and the length is 1
    // again. Reset then returns to the defaults, and as none were given the length is 0.
    EXPECT_EQ(call("clear", { { "rid", rid } }), json(nullptr));
    EXPECT_EQ(call("reload", { { "rid", rid } }), json(nullptr));
    EXPECT_EQ(call("length", { { "rid", rid } }), json(1));
    EXPECT_EQ(call("reset", { { "rid", rid } }), json(nullptr));
    EXPECT_EQ(call("length", { { "rid", rid } }), json(0));

    // Handles are closed by the general resources command, not by a store command, which is why
    // closing twice speaks of a "Resource" and using the closed handle of a "Store handle".
    auto closed = call_resources_command(m_service, "close", { { "rid", rid } }, "search");
    ASSERT_TRUE(closed.ok());
    EXPECT_EQ(refusal("get", { { "rid", rid }, { "key", "x" } }),
        fmt::format("Store handle {} is not open in this window", rid.get<std::uint64_t>()));
    auto twice = call_resources_command(m_service, "close", { { "rid", rid } }, "search");
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().message, fmt::format("Resource {} is not open in this window", rid.get<std::uint64_t>()));
}

TEST_F(StoreCommandsTest, RefuseBadArgumentsWithClearTexts)
{
    // An autoSave of false is accepted, since it asks for nothing. The delay of 100 further down
    // is refused with an error and not quietly ignored.
    auto rid = call("load", { { "path", FILE_NAME }, { "autoSave", false } });
    EXPECT_EQ(refusal("load", json::object()),
        "invalid args `path` for command `load`: command load missing required key path");
    EXPECT_EQ(refusal("load", { { "path", 7 } }), "invalid args `path` for command `load`: expected a string");
    EXPECT_EQ(refusal("load", { { "path", FILE_NAME }, { "defaults", "x" } }),
        "invalid args `defaults` for command `load`: expected an object");
    EXPECT_EQ(refusal("load", { { "path", FILE_NAME }, { "autoSave", 100 } }),
        "Store auto-save is not supported: the store is written by save");
    EXPECT_EQ(refusal("get", { { "key", "x" } }),
        "invalid args `rid` for command `get`: command get missing required key rid");
    EXPECT_EQ(refusal("get", { { "rid", -1 }, { "key", "x" } }),
        "invalid args `rid` for command `get`: expected a resource id");
    // A missing value is an error, although an explicit null is a value that set accepts and
    // stores.
    EXPECT_EQ(refusal("set", { { "rid", rid }, { "key", "x" } }),
        "invalid args `value` for command `set`: command set missing required key value");
    EXPECT_EQ(refusal("get", { { "rid", rid }, { "key", "x" } }, "settings"),
        fmt::format("Store handle {} is not open in this window", rid.get<std::uint64_t>()));
    EXPECT_EQ(refusal("compact", { { "rid", rid } }), "Command plugin:store|compact not found");
}

}
}
