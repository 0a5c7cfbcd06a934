/*
 * Runs the folder, file and search tools on real files in a temporary folder, and tests the path
 * guard that they apply first. A tool is called either directly, with value_of unwrapping its JSON
 * body, or by name through fixture.answer, which gives a text and turns a failure into its bare
 * message. Most expectations compare whole messages, so a changed word in a tool shows up here.
 * Tests that need files make their own fixture or temporary folder, so nothing on disk carries
 * over. The working directory belongs to the whole process, so the tests that change it put it
 * back.
 */
#include "commands/tools/file_tools.h"

#include "commands/tools/folder_tools.h"
#include "commands/tools/path_guard.h"
#include "commands/tools/search_files.h"
#include "native_tool_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::NativeToolFixture;

// The value of a body, failing the test on an error.
json value_of(Result<json> result)
{
    // EXPECT is used because ASSERT returns without a value, which a function returning json
    // cannot do. After a failure the caller goes on with a null body, on which at() throws.
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? std::move(result).value() : json();
}

// A directory is read in whatever order the file system gives, so entries are put in byte order of
// their names before they are compared with a fixed list.
json sorted_entries(json listing)
{
    auto entries = listing.at("entries");
    std::sort(entries.begin(), entries.end(), [](json const& a, json const& b) { return a.at("name") < b.at("name"); });
    return entries;
}

TEST(ListDirectoryTest, ListsFilesFoldersLinksAndUndecodableNames)
{
    NativeToolFixture fixture;
    auto root = fixture.temp.path() / "tree";
    fixture.write("tree/plain.txt", "x");
    fs::create_directory(root / "folder");
    fs::create_symlink(root / "folder", root / "link");
    // The byte 0xff never occurs in UTF-8, yet Linux allows it in a file name. U+FFFD takes its
    // place in the listing, so the listed name no longer opens the file.
    fixture.write(fs::path("tree") / "bad\xff.txt", "y");

    // The link points to a folder but is neither folder nor file in the answer: the type is taken
    // from the link itself, not from its target.
    auto listing = value_of(list_directory({ { "path", root.string() } }, fixture.context));
    EXPECT_EQ(sorted_entries(listing), json::parse(R"([
        {"is_dir": false, "is_file": true, "name": "bad\ufffd.txt"},
        {"is_dir": true, "is_file": false, "name": "folder"},
        {"is_dir": false, "is_file": false, "name": "link"},
        {"is_dir": false, "is_file": true, "name": "plain.txt"}])"));

    // The answer is valid UTF-8, so it can be written as JSON.
    auto markdown = fixture.answer("list_directory", { { "path", root.string() } });
    // The Markdown knows only folders and the rest. The link has is_file false and is still
    // counted as a file, hence 1 folder plus 3 files for 4 entries.
    EXPECT_THAT(markdown, ::testing::HasSubstr("**📂 4 itens** (1 pastas, 3 arquivos)"));
    EXPECT_THAT(markdown, ::testing::HasSubstr("| 📄 bad\ufffd.txt | Arquivo |"));
    EXPECT_NO_THROW(json(markdown).dump());
}

TEST(ListDirectoryTest, FolderWordsResolveToTheUsersFolders)
{
    NativeToolFixture fixture;
    fixture.write("home/Desktop/todo.txt", "x");
    // Case does not matter in a folder word: "DeskTop" leads to home/Desktop.
    EXPECT_EQ(fixture.answer("list_directory", { { "path", "DeskTop" } }),
        "**📂 1 itens** (0 pastas, 1 arquivos)\n\n| Nome | Tipo |\n|------|------|\n| 📄 todo.txt | Arquivo |\n");

    // The fixture has no Music folder on disk. The word is resolved all the same, and the error
    // gives the full path instead of the word.
    auto missing = fixture.temp.path() / "home/Music";
    EXPECT_EQ(fixture.answer("list_directory", { { "path", "music" } }), "Path does not exist: " + missing.string());

    // The word names the folder wherever the program was started.
    auto previous = fs::current_path();
    // Taken as a relative path, the word would mean /usr/desktop here. The old directory is
    // restored before the answer is compared.
    fs::current_path("/usr");
    auto from_usr = fixture.answer("list_directory", { { "path", "desktop" } });
    fs::current_path(previous);
    EXPECT_THAT(from_usr, ::testing::StartsWith("**📂 1 itens**"));

    // With no folders known the word resolves to an empty path, so the message ends right after
    // the colon.
    fixture.folders.folders.clear();  // no home
    EXPECT_EQ(fixture.answer("list_directory", { { "path", "home" } }), "Path does not exist: ");
}

TEST(ListDirectoryTest, NamesAFileOrAMissingPathInItsError)
{
    NativeToolFixture fixture;
    auto file = fixture.write("file.txt", "x");
    // An existing file gets past the check for existence and fails only when it is read as a
    // folder, with the system's own text. A missing path is caught earlier and named.
    EXPECT_EQ(fixture.answer("list_directory", { { "path", file.string() } }),
        "Failed to read directory: Not a directory");
    auto missing = (fixture.temp.path() / "nowhere").string();
    EXPECT_EQ(fixture.answer("list_directory", { { "path", missing } }), "Path does not exist: " + missing);
}

TEST(SpecialFolderTest, AnswersTheFolderOfAWord)
{
    NativeToolFixture fixture;
    auto home = fixture.temp.path() / "home";
    // The path is answered whether or not the folder exists; home/Music is not on disk.
    EXPECT_EQ(value_of(get_special_folder({ { "path", "Music" } }, fixture.context)),
        json({ { "path", (home / "Music").string() } }));
    EXPECT_EQ(fixture.answer("get_special_folder", { { "path", "Temp" } }), "Unknown folder: Temp");
    EXPECT_EQ(value_of(get_user_folders(json::object(), fixture.context)),
        json({ { "desktop", (home / "Desktop").string() }, { "documents", (home / "Documents").string() },
            { "downloads", (home / "Downloads").string() }, { "home", home.string() },
            { "music", (home / "Music").string() }, { "pictures", (home / "Pictures").string() },
            { "videos", (home / "Videos").string() } }));

    // Without a home both tools report an error. This differs from list_directory, which goes on
    // with an empty path.
    fixture.folders.folders.clear();
    EXPECT_EQ(fixture.answer("get_special_folder", { { "path", "desktop" } }), "HOME not found");
    EXPECT_EQ(fixture.answer("get_user_folders", json::object()), "HOME not found");
}

TEST(ReadFileTest, ReadsTextAndRefusesInvalidUtf8ThatBase64Reads)
{
    NativeToolFixture fixture;
    auto text = fixture.write("ok.txt", "olá\nmundo");
    EXPECT_EQ(value_of(read_file({ { "path", text.string() } }, fixture.context)), json({ { "content", "olá\nmundo" } }));

    // 0xc3 opens a two-byte UTF-8 sequence, but "(" cannot continue one, so the text form must
    // refuse the file. Base64 takes the bytes as they are: 61 c3 28 is one full group of three and
    // becomes "YcMo" without padding.
    auto binary = fixture.write("bad.bin", "a\xc3(");
    EXPECT_EQ(fixture.answer("read_file", { { "path", binary.string() } }),
        "Failed to read file: stream did not contain valid UTF-8");
    EXPECT_EQ(fixture.answer("read_file_base64", { { "path", binary.string() } }), "YcMo");
}

TEST(ReadFileTest, MaxBytesRefusesALargerFileInBothForms)
{
    NativeToolFixture fixture;
    // The limit is inclusive: ten bytes fail at 9 and pass at 10, and a larger file is refused,
    // not cut short. It counts the bytes of the file, not of the answer, so the 16 characters of
    // Base64 still pass at 10.
    auto path = fixture.write("ten.txt", "0123456789").string();
    for (auto tool : { "read_file", "read_file_base64" })
        EXPECT_EQ(fixture.answer(tool, { { "path", path }, { "max_bytes", 9 } }),
            "Failed to read file: the file is larger than 9 bytes")
            << tool;
    json at_limit = { { "path", path }, { "max_bytes", 10 } };
    EXPECT_EQ(value_of(read_file(at_limit, fixture.context)), json({ { "content", "0123456789" } }));
    EXPECT_EQ(value_of(read_file_base64(at_limit, fixture.context)), json("MDEyMzQ1Njc4OQ=="));
}

TEST(ReadFileTest, Base64UsesTheStandardAlphabetWithPadding)
{
    NativeToolFixture fixture;
    // The lengths 0 to 6 cover each remainder of a division by three: one byte over ends in "==",
    // two in "=", none in no padding. The last pair yields "+" and "/", which the URL-safe
    // alphabet writes differently.
    std::vector<std::pair<std::string, std::string>> vectors = {
        { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" }, { "\xfb\xff", "+/8=" },
    };
    for (auto const& [bytes, encoded] : vectors) {
        auto file = fixture.write("v.bin", bytes);
        EXPECT_EQ(value_of(read_file_base64({ { "path", file.string() } }, fixture.context)), json(encoded)) << bytes;
    }
    // Longer than one encoding chunk, with a remainder: padding only at the end.
    std::string long_text(3 * 16384 + 1, 'A');
    auto file = fixture.write("long.bin", long_text);
    // The 49153 bytes are 16384 groups of "AAA", each giving "QUFB", and one byte over, giving
    // "QQ==". Encoding chunks whose size is no multiple of three would put padding in the middle.
    std::string expected;
    for (int i = 0; i < 16384; ++i)
        expected += "QUFB";
    expected += "QQ==";
    EXPECT_EQ(value_of(read_file_base64({ { "path", file.string() } }, fixture.context)), json(expected));
}

TEST(WriteFileTest, ReplacesTheWholeFileKeepingItsModeAndNoTemporaryFile)
{
    NativeToolFixture fixture;
    // The old content is longer on purpose: a write that did not cut the file would leave "newuch
    // longer old content".
    auto file = fixture.write("dir/out.txt", "a much longer old content");
    ::chmod(file.c_str(), 0640);
    EXPECT_EQ(value_of(write_file({ { "path", file.string() }, { "content", "new" } }, fixture.context)),
        json({ { "path", file.string() }, { "success", true } }));
    EXPECT_EQ(value_of(read_file({ { "path", file.string() } }, fixture.context)), json({ { "content", "new" } }));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask keeps the permission, set-id and sticky bits and drops the file type. A new file
    // renamed over the old one would bring its own mode, so such a write has to carry 0640 over.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The one entry is out.txt; a temporary file left beside it would make two.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(WriteFileTest, WritesThroughALinkAndCreatesNewFiles)
{
    NativeToolFixture fixture;
    auto target = fixture.write("real.txt", "old");
    auto link = fixture.temp.path() / "link.txt";
    fs::create_symlink(target, link);
    EXPECT_EQ(fixture.answer("write_file", { { "path", link.string() }, { "content", "via link" } }),
        "**✅ File written successfully**");
    // Renaming a new file onto the link's path would turn the link into a regular file and leave
    // "old" in the target, so the link has to be resolved before writing.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(value_of(read_file({ { "path", target.string() } }, fixture.context)), json({ { "content", "via link" } }));

    auto fresh = fixture.temp.path() / "fresh.txt";
    // Empty content is a value, not a missing argument, and creates an empty file.
    EXPECT_TRUE(write_file({ { "path", fresh.string() }, { "content", "" } }, fixture.context).ok());
    EXPECT_TRUE(fs::is_regular_file(fresh));
}

TEST(WriteFileTest, FailsWithoutLeavingAnything)
{
    NativeToolFixture fixture;
    auto folder = fixture.temp.path() / "taken";
    fs::create_directory(folder);
    EXPECT_EQ(fixture.answer("write_file", { { "path", folder.string() }, { "content", "x" } }),
        "Failed to write file: Is a directory");
    // A third entry would be a temporary file left behind by the failed write.
    EXPECT_EQ(std::distance(fs::directory_iterator(fixture.temp.path()), fs::directory_iterator()), 2);  // home, taken
}

TEST(WriteFileTest, LeavesAReadOnlyFileAsItIs)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser may write any file";
    NativeToolFixture fixture;
    auto file = fixture.write("locked.txt", "keep");
    ::chmod(file.c_str(), 0444);
    // The folder stays writable, so a rename over the file would succeed in spite of its mode
    // 0444. The refusal has to come from the file's own permission.
    EXPECT_EQ(fixture.answer("write_file", { { "path", file.string() }, { "content", "x" } }),
        "Failed to write file: Permission denied");
    EXPECT_EQ(value_of(read_file({ { "path", file.string() } }, fixture.context)), json({ { "content", "keep" } }));
}

// The tree holds five files, the folders sub and deep, and a link: eight names below the root,
// which is the number that "*" finds without a limit.
class SearchFilesTest : public ::testing::Test {
protected:
    SearchFilesTest()
    {
        fixture.write("tree/report.txt", "12345");
        fixture.write("tree/Relatório Final.PDF", "");
        fixture.write("tree/sub/report-2024.TXT", "");
        fixture.write("tree/sub/deep/notes.md", "");
        fixture.write("tree/sub/deep/relatório.pdf", "");
        // Were this link followed, notes.md would also be found as link/deep/notes.md.
        fs::create_directory_symlink(root / "sub", root / "link");
    }

    // The hits' paths below the tree, sorted.
    std::vector<std::string> search(json args)
    {
        // Any path in the arguments is replaced, so callers give just the pattern and the limit.
        args["path"] = root.string();
        auto hits = value_of(search_files(args, fixture.context)).at("files");
        std::vector<std::string> paths;
        // lexically_relative works on the text alone. fs::relative would resolve the link and
        // report the hit "link" as "sub".
        for (auto const& hit : hits)
            paths.push_back(fs::path(hit.at("path").get<std::string>()).lexically_relative(root).string());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Must stay above root, whose initializer reads it: members are built in the order of their
    // declaration, and both are ready when the constructor's body writes the files.
    NativeToolFixture fixture;
    fs::path root = fixture.temp.path() / "tree";
};

TEST_F(SearchFilesTest, MatchesWildcardsIgnoringCaseAlsoBeyondAscii)
{
    using V = std::vector<std::string>;
    // The pattern is held against the last name of a path at any depth, and folders are hits too:
    // "sub" finds the folder but not its contents. Expected lists are in byte order, with capitals
    // first.
    EXPECT_EQ(search({ { "pattern", "*.txt" } }), (V { "report.txt", "sub/report-2024.TXT" }));
    // Ó and ó differ in their UTF-8 bytes, so lowering ASCII letters alone would miss the first
    // file.
    EXPECT_EQ(search({ { "pattern", "RELATÓRIO*" } }), (V { "Relatório Final.PDF", "sub/deep/relatório.pdf" }));
    EXPECT_EQ(search({ { "pattern", "report?2024.*" } }), (V { "sub/report-2024.TXT" }));
    EXPECT_EQ(search({ { "pattern", "sub" } }), (V { "sub" }));
    // The link to sub is listed, but not followed.
    EXPECT_EQ(search({ { "pattern", "notes.md" } }), (V { "sub/deep/notes.md" }));
    EXPECT_EQ(search({ { "pattern", "l*k" } }), (V { "link" }));
    EXPECT_EQ(search({ { "pattern", "*.doc" } }), V {});
}

TEST_F(SearchFilesTest, StopsAtTheResultLimit)
{
    EXPECT_EQ(search({ { "pattern", "*" }, { "max_results", 3 } }).size(), 3u);
    // Zero is a real limit here and does not mean "no limit".
    EXPECT_EQ(search({ { "pattern", "*" }, { "max_results", 0 } }).size(), 0u);
    // A limit that is not a non-negative integer is the default of 50.
    EXPECT_EQ(search({ { "pattern", "*" }, { "max_results", "2" } }).size(), 8u);
    EXPECT_EQ(search({ { "pattern", "*" }, { "max_results", 2.5 } }).size(), 8u);
}

TEST_F(SearchFilesTest, HitsCarryPathSizeAndLocalTime)
{
    auto hits = value_of(search_files({ { "path", root.string() }, { "pattern", "report.txt" } }, fixture.context));
    // ASSERT stops the test here, since at(0) throws on an empty list.
    ASSERT_EQ(hits.at("files").size(), 1u);
    auto const& hit = hits.at("files").at(0);
    EXPECT_EQ(hit.at("path"), (root / "report.txt").string());
    EXPECT_EQ(hit.at("size"), 5);
    // The time changes with the run and the zone, so just its form is checked:
    // 2024-03-01T12:00:00-03:00 fits, while a closing "Z" in place of the offset does not.
    EXPECT_TRUE(std::regex_match(hit.at("modified").get<std::string>(),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));

    EXPECT_EQ(fixture.answer("search_files", { { "path", root.string() }, { "pattern", "report.txt" } }),
        "**🔍 1 arquivos encontrados**\n\n- `" + (root / "report.txt").string() + "`\n");
    // A missing folder is no error for a search, unlike for list_directory; it gives no hits.
    EXPECT_EQ(fixture.answer("search_files", { { "path", (root / "none").string() }, { "pattern", "*" } }),
        "**🔍 Nenhum resultado encontrado**");
}

TEST(WildcardTest, MatchesWholeNames)
{
    EXPECT_TRUE(wildcard_match("*", ""));
    // The second star has to take "YYb", a "b" included, before the final "c" matches. A matcher
    // that settles for the first fit without going back could fail here.
    EXPECT_TRUE(wildcard_match("a*b*c", "aXXbYYbc"));
    // The pattern must cover the name to its end; " c" is left over.
    EXPECT_FALSE(wildcard_match("a*b", "ab c"));
    EXPECT_TRUE(wildcard_match("O'Brien*.docx", "o'brien 2.DOCX"));
    EXPECT_TRUE(wildcard_match("?", "ç"));
    EXPECT_FALSE(wildcard_match("??", "ç"));
    EXPECT_TRUE(wildcard_match("ÇÃO*", "ção.txt"));
}

struct GuardCase {
    // Becomes the end of the test's name, where GoogleTest accepts letters, digits and underscores
    // and needs a different one for each case.
    std::string_view name;
    std::string path;
    std::string error;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(GuardCase const& c, std::ostream* out)
{
    *out << c.name;
}

// The cases run as Refused/PathGuardTest, so the plain tests further down can share the suite name
// as long as their own names differ.
class PathGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(PathGuardTest, RefusesSystemFoldersAndParentReferences)
{
    auto result = guard_tool_path(GetParam().path);
    // If the guard lets the path through, the message shows what it returned, and ASSERT keeps
    // error() from being read on a success.
    ASSERT_FALSE(result.ok()) << result.value();
    EXPECT_EQ(result.error().message, GetParam().error);
}

// The message names the refused folder, not the path given: "//etc//passwd" and "/./etc/./" both
// come down to /etc. Two dots are refused wherever they stand, even in "report..final.txt" or
// where the path leads to no system folder. On systems where /bin is a link to /usr/bin, "/bin/sh"
// must still be reported as /bin, so the written path counts before the resolved one.
INSTANTIATE_TEST_SUITE_P(Refused, PathGuardTest,
    ::testing::Values(GuardCase { "parent_reference", "/home/ana/../bob", "Path traversal not allowed" },
        GuardCase { "dots_inside_a_name", "report..final.txt", "Path traversal not allowed" },
        GuardCase { "relative_parent", "../x", "Path traversal not allowed" },
        GuardCase { "etc", "/etc/hosts", "Path not allowed: /etc" },
        GuardCase { "etc_itself", "/etc", "Path not allowed: /etc" },
        GuardCase { "doubled_separators", "//etc//passwd", "Path not allowed: /etc" },
        GuardCase { "dot_parts", "/./etc/./", "Path not allowed: /etc" },
        GuardCase { "bin", "/bin/sh", "Path not allowed: /bin" },
        GuardCase { "sbin", "/sbin/init", "Path not allowed: /sbin" },
        GuardCase { "usr", "/usr/share/doc", "Path not allowed: /usr" },
        GuardCase { "boot", "/boot", "Path not allowed: /boot" },
        GuardCase { "proc", "/proc/self/environ", "Path not allowed: /proc" },
        GuardCase { "sys", "/sys/kernel", "Path not allowed: /sys" },
        GuardCase { "dev", "/dev/sda", "Path not allowed: /dev" },
        GuardCase { "lib", "/lib/x86_64-linux-gnu", "Path not allowed: /lib" },
        GuardCase { "lib32", "/lib32/a", "Path not allowed: /lib32" },
        GuardCase { "lib64", "/lib64/ld-linux-x86-64.so.2", "Path not allowed: /lib64" },
        GuardCase { "libx32", "/libx32", "Path not allowed: /libx32" },
        GuardCase { "opt", "/opt/app/config", "Path not allowed: /opt" },
        GuardCase { "var_lib", "/var/lib/dpkg/status", "Path not allowed: /var/lib" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(PathGuardTest, ResolvesLinksAndRelativePathsBeforeChecking)
{
    kesmor::testing::TempDir temp;
    // Neither the path through this link nor "usr/bin" starts with a refused folder as written, so
    // comparing the text alone would pass both.
    fs::create_directory_symlink("/etc", temp / "config");
    auto through_link = guard_tool_path((temp / "config/hosts").string());
    ASSERT_FALSE(through_link.ok());
    EXPECT_EQ(through_link.error().message, "Path not allowed: /etc");

    auto previous = fs::current_path();
    fs::current_path("/");
    auto relative = guard_tool_path("usr/bin");
    // Restored before the ASSERT, which leaves the test at once on failure and would keep "/" as
    // the working directory for later tests.
    fs::current_path(previous);
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(relative.error().message, "Path not allowed: /usr");
}

TEST(PathGuardTest, PassesOtherPathsInTheirResolvedForm)
{
    kesmor::testing::TempDir temp;
    // The temporary folder may itself lie behind a link, and the guard answers with resolved
    // paths, so the expected path is built from the resolved one.
    auto real = fs::canonical(temp.path());
    fs::create_directory(real / "docs");
    // new.txt does not exist and must pass all the same, or no new file could be written.
    EXPECT_EQ(guard_tool_path((real / "docs//new.txt").string()).value(), real / "docs/new.txt");
    // Folders are compared by whole parts: /etcetera starts with the letters of /etc but is a
    // different folder.
    EXPECT_EQ(guard_tool_path("/etcetera/x").value(), fs::path("/etcetera/x"));
    // The root passes although the refused folders lie below it.
    EXPECT_EQ(guard_tool_path("/").value(), fs::path("/"));
    EXPECT_EQ(guard_tool_path("").value(), fs::path());
}

TEST(PathGuardTest, EveryFileToolAppliesIt)
{
    NativeToolFixture fixture;
    for (auto tool : { "list_directory", "read_file", "read_file_base64", "write_file", "search_files" }) {
        // The tools share one set of arguments, so that none stops at a missing one before it
        // looks at the path.
        EXPECT_EQ(fixture.answer(tool, { { "path", "/etc/hosts" }, { "content", "x" }, { "pattern", "*" } }),
            "Path not allowed: /etc")
            << tool;
        // Here content and pattern are left out: the path must be refused before anything else is
        // found missing.
        EXPECT_EQ(fixture.answer(tool, { { "path", "a/../b" } }), "Path traversal not allowed") << tool;
    }
}

}
}
