/*
 * Runs the path commands by name and compares each JSON answer or error text with a table of
 * cases. The service is built on fake folders, so the expected paths are fixed and do not depend
 * on the user who runs the tests. A last test uses fakes with no folders set, to check the error
 * for a folder that cannot be found.
 */
#include "services/path/path_service.h"

#include "fake_known_folders.h"
#include "fake_user_folders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kesmor::host {
namespace {

using nlohmann::json;

struct PathCase {
    char const* name;
    std::string command;
    // { { "paths", { "a", 1 } } } is an object whose paths value is an array: the inner list stays
    // an array because its elements are not pairs.
    json args;
    // Held as JSON because is_absolute answers a boolean where the other commands answer text.
    json answer;  // a string is the error text when error is set
    bool error = false;
    friend void PrintTo(PathCase const& c, std::ostream* out) { *out << c.name; }
};

class PathServiceCases : public ::testing::TestWithParam<PathCase> {
protected:
    platform::FakeKnownFolders folders = platform::FakeKnownFolders::under("/r");
    platform::FakeUserFolders user = platform::FakeUserFolders::under("/r/home");
    // Declared last because it is built from the two fakes above. The identifier ends the app
    // folders, as in /r/home/.config/com.kesmor.desktop, and the program's path gives the resource
    // folder, /opt/kesmor/bin.
    PathService service { folders, user, "com.kesmor.desktop", "/opt/kesmor/bin/kesmor" };
};

TEST_P(PathServiceCases, AnswerAsPosixPaths)
{
    auto const& c = GetParam();
    auto answer = call_path_command(service, c.command, c.args);
    if (c.error) {
        ASSERT_FALSE(answer.ok()) << answer.value();
        // get throws if the value is not a string, so a case with error set must hold its text in
        // answer.
        EXPECT_EQ(answer.error().message, c.answer.get<std::string>());
    } else {
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        EXPECT_EQ(answer.value(), c.answer);
    }
}

// Normalizing "/a/./b/../c" drops the dot and lets ".." cancel b, giving "/a/c". A trailing slash
// in the input survives ("a//b/" gives "a/b/"), but "/a/b/.." ends as "/a", and a path with
// nothing left becomes ".". join puts "/a", "/b" and "c/.." together as "/a/b", while resolve
// starts again at an absolute part, so "rel", "/etc", "x/" gives "/etc/x" without the last slash.
// basename cuts ext only if a name remains: ".txt" stays whole. A leading dot alone starts no
// extension, so ".bashrc" has none.
INSTANTIATE_TEST_SUITE_P(Cases, PathServiceCases, ::testing::Values(
    PathCase { "app_data", "resolve_directory", { { "directory", "appData" } }, "/r/home/.local/share/com.kesmor.desktop" },
    PathCase { "app_local_data_with_file", "resolve_directory", { { "directory", "appLocalData" }, { "path", "quilm-secure.dat" } },
        "/r/home/.local/share/com.kesmor.desktop/quilm-secure.dat" },
    PathCase { "app_config", "resolve_directory", { { "directory", "appConfig" } }, "/r/home/.config/com.kesmor.desktop" },
    PathCase { "app_cache", "resolve_directory", { { "directory", "appCache" } }, "/r/home/.cache/com.kesmor.desktop" },
    PathCase { "app_log", "resolve_directory", { { "directory", "appLog" } }, "/r/home/.local/share/com.kesmor.desktop/logs" },
    PathCase { "download", "resolve_directory", { { "directory", "download" } }, "/r/home/Downloads" },
    PathCase { "temp", "resolve_directory", { { "directory", "temp" } }, "/r/tmp" },
    PathCase { "resource", "resolve_directory", { { "directory", "resource" } }, "/opt/kesmor/bin" },
    PathCase { "unknown_directory", "resolve_directory", { { "directory", "Desktop" } }, "Unknown directory Desktop", true },
    PathCase { "normalize_dots", "normalize", { { "path", "/a/./b/../c" } }, "/a/c" },
    PathCase { "normalize_up_to_nothing", "normalize", { { "path", "a/.." } }, "." },
    PathCase { "normalize_empty", "normalize", { { "path", "" } }, "." },
    PathCase { "normalize_keeps_trailing_slash", "normalize", { { "path", "a//b/" } }, "a/b/" },
    PathCase { "normalize_drops_slash_left_by_dots", "normalize", { { "path", "/a/b/.." } }, "/a" },
    PathCase { "join_absolute_part_does_not_reset", "join", { { "paths", { "/a", "/b", "c/.." } } }, "/a/b" },
    PathCase { "join_skips_empty_parts", "join", { { "paths", { "", "x", "" } } }, "x" },
    PathCase { "resolve_from_an_absolute_part", "resolve", { { "paths", { "rel", "/etc", "x/" } } }, "/etc/x" },
    PathCase { "dirname", "dirname", { { "path", "/a/b/" } }, "/a" },
    PathCase { "dirname_of_a_top_file", "dirname", { { "path", "/a" } }, "/" },
    PathCase { "dirname_of_a_bare_name", "dirname", { { "path", "a" } }, "." },
    PathCase { "basename", "basename", { { "path", "/a/notes.txt" } }, "notes.txt" },
    PathCase { "basename_cuts_ext", "basename", { { "path", "/a/notes.txt" }, { "ext", ".txt" } }, "notes" },
    PathCase { "basename_keeps_a_name_equal_to_ext", "basename", { { "path", "/a/.txt" }, { "ext", ".txt" } }, ".txt" },
    PathCase { "extname", "extname", { { "path", "archive.tar.gz" } }, ".gz" },
    PathCase { "extname_of_a_dot_file", "extname", { { "path", "/home/u/.bashrc" } }, "" },
    PathCase { "is_absolute", "is_absolute", { { "path", "/x" } }, true },
    PathCase { "is_relative", "is_absolute", { { "path", "x/y" } }, false },
    PathCase { "join_needs_strings", "join", { { "paths", { "a", 1 } } },
        "invalid args `paths` for command `join`: expected an array of strings", true },
    PathCase { "missing_path", "dirname", json::object(),
        "invalid args `path` for command `dirname`: command dirname missing required key path", true }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(PathServiceFolders, SayWhichFolderIsUnknown)
{
    // Built without under(), so the fakes have no folder to offer for appData.
    platform::FakeKnownFolders folders;
    platform::FakeUserFolders user;
    PathService service(folders, user, "com.kesmor.desktop", "/k");
    auto answer = service.resolve_directory("appData", "");
    ASSERT_FALSE(answer.ok());
    // The text names the folder by the key that was asked for, not by a path.
    EXPECT_EQ(answer.error().message, "The appData folder is unknown on this system");
}

}
}
