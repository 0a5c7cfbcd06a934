/*
 * Sends tool calls through the executor, from the raw argument text to the answer, and checks the
 * frame around the tools rather than the tools themselves. The refusal table covers calls that
 * fail on registration, parsing, arguments or platform. The cache tests change or remove the file
 * behind a stored answer and move the fixture's clock, so a stale answer proves a hit and a fresh
 * one a miss. The last tests check the wording that the error mappers put before a system message.
 */
#include "commands/tools/execute_native_tool.h"

#include "commands/tools/tool_errors.h"
#include "native_tool_fixture.h"

#include <gtest/gtest.h>

namespace kesmor::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::NativeToolFixture;

struct Refusal {
    std::string_view name;
    std::string tool;
    // Kept as text instead of a json value, so that a case can hold input that doesn't parse.
    std::string args_json;
    std::string error;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(Refusal const& c, std::ostream* out)
{
    *out << c.name;
}

class ExecutorRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(ExecutorRefusalTest, AnswersTheFramesError)
{
    auto const& c = GetParam();
    NativeToolFixture fixture;
    // The cases fix the order of the checks. An unregistered name is refused before its arguments
    // are parsed, so send_email with "not json" gets the registration error. Parsing then comes
    // before the search for a body, so get_notes with "[1," gets a parse error, while
    // run_applescript with valid arguments is an unknown tool.
    auto result = fixture.run(c.tool, c.args_json);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(fixture.cache.size(), 0u);
}

// An array or a bare number is valid JSON but has no keys, so the tool reports its first argument
// as missing, and null or a value of another type counts as missing too. Input of 300 nested
// arrays is over the limit of 256 and is refused although it is well formed. A bad byte is quoted
// as EF BF BD, the UTF-8 form of U+FFFD, so the message itself stays valid text.
INSTANTIATE_TEST_SUITE_P(Cases, ExecutorRefusalTest,
    ::testing::Values(
        Refusal { "name_differing_in_case", "Read_File", "{}",
            "Tool not registered: Read_File. Contact support to add new tools." },
        Refusal { "unregistered_before_parsing", "send_email", "not json",
            "Tool not registered: send_email. Contact support to add new tools." },
        Refusal { "unregistered_search_emails", "search_emails", "{\"query\":\"x\"}",
            "Tool not registered: search_emails. Contact support to add new tools." },
        Refusal { "registered_without_a_body", "run_applescript", "{}", "Unknown native tool: run_applescript" },
        Refusal { "registered_without_a_body_parses_first", "get_notes", "[1,",
            "parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; expected '[', "
            "'{', or a literal" },
        Refusal { "bad_json", "read_file", "{path: 1}",
            "parse error at line 1, column 2: syntax error while parsing object key - invalid literal; last read: '{p'; "
            "expected string literal" },
        Refusal { "bad_json_quoting_invalid_utf8", "read_file", "\xff",
            "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '\xEF\xBF\xBD'" },
        Refusal { "nesting_too_deep", "read_file", std::string(300, '[') + std::string(300, ']'),
            "arguments nested deeper than 256 levels" },
        Refusal { "empty_array_finds_keys_missing", "read_file", "[]", "Missing path" },
        Refusal { "bare_number_finds_keys_missing", "list_directory", "42", "Missing path" },
        Refusal { "text_key_of_another_type", "read_file_base64", "{\"path\":5}", "Missing path" },
        Refusal { "missing_content", "write_file", "{\"path\":\"/tmp/x\",\"content\":null}", "Missing content" },
        Refusal { "missing_pattern", "search_files", "{\"path\":\"/tmp\",\"pattern\":[]}", "Missing pattern" },
        Refusal { "missing_folder_name", "get_special_folder", "{}", "Missing folder name" },
        Refusal { "chart_without_windows", "render_chart", "{}", "Failed to emit chart event: no windows to draw it" },
        Refusal { "tool_of_another_system", "shell_powershell", "{\"command\":\"dir\"}",
            "shell_powershell is not available on this operating system" },
        Refusal { "cmd_of_another_system", "shell_cmd", "{}", "shell_cmd is not available on this operating system" },
        Refusal { "registry_of_another_system", "registry_read", "{}",
            "registry_read is not available on this operating system" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ExecutorTest, ReadFileIsAnsweredFromTheCacheUntilItsLifetimeEnds)
{
    NativeToolFixture fixture;
    auto file = fixture.write("notes.txt", "first");
    json args { { "path", file.string() } };
    auto first = fixture.answer("read_file", args);
    EXPECT_EQ(first, "**📄 Conteúdo do arquivo:**\n```\nfirst\n```");

    // The file changes at once, so an answer that still says "first" can only come from the cache.
    fixture.write("notes.txt", "second");
    fixture.advance(3s);
    EXPECT_EQ(fixture.answer("read_file", args), first);
    // 3 s and 6.999 s make 9.999 s, the last millisecond at which the entry is still good. The
    // earlier hit at 3 s did not renew it.
    fixture.advance(6999ms);
    EXPECT_EQ(fixture.answer("read_file", args), first);

    fixture.advance(1ms);  // 10 s after the store
    EXPECT_EQ(fixture.answer("read_file", args), "**📄 Conteúdo do arquivo:**\n```\nsecond\n```");
}

TEST(ExecutorTest, CacheKeyIgnoresKeyOrderButNotLetterCase)
{
    NativeToolFixture fixture;
    auto folder = fixture.temp.path() / "Dir";
    std::filesystem::create_directory(folder);
    // The second key is there only to give the arguments an order that can be changed.
    ASSERT_TRUE(fixture.run("list_directory", "{\"path\":\"" + folder.string() + "\",\"x\":1}").ok());
    // Added after the listing was stored, so a fresh listing would no longer be empty.
    std::filesystem::create_directory(folder / "added");

    auto reordered = fixture.run("list_directory", "{\"x\":1,\"path\":\"" + folder.string() + "\"}");
    ASSERT_TRUE(reordered.ok());
    EXPECT_EQ(reordered.value(), "**📂 Diretório vazio**");

    // Had the key ignored letter case, this would have returned the listing of "Dir" instead of an
    // error.
    auto other_case = fixture.answer("list_directory", { { "path", (fixture.temp.path() / "dir").string() } });
    EXPECT_EQ(other_case, "Path does not exist: " + (fixture.temp.path() / "dir").string());
    // One entry in all: the reordered call shared the first one's, and the failed call stored
    // nothing.
    EXPECT_EQ(fixture.cache.size(), 1u);
}

TEST(ExecutorTest, FailuresAreNotCached)
{
    NativeToolFixture fixture;
    auto file = fixture.temp.path() / "later.txt";
    json args { { "path", file.string() } };
    EXPECT_EQ(fixture.answer("read_file", args), "Failed to read file: No such file or directory");
    // The clock doesn't move between the two calls, so a stored failure would still be answered
    // here.
    fixture.write("later.txt", "now here");
    EXPECT_EQ(fixture.answer("read_file", args), "**📄 Conteúdo do arquivo:**\n```\nnow here\n```");
}

TEST(ExecutorTest, CachedBase64IsTheTextItself)
{
    NativeToolFixture fixture;
    // The length is given because the bytes include a zero, at which a plain C string would end.
    // Six bytes make eight Base64 characters without padding.
    auto file = fixture.write("image.bin", std::string("\x89PNG\0\x01", 6));
    json args { { "path", file.string() } };
    auto first = fixture.run("read_file_base64", args);
    ASSERT_TRUE(first.ok());
    // Compared as a JSON string, since this tool's result is the bare Base64 text without a
    // heading or code fence around it.
    EXPECT_EQ(first.value(), json("iVBORwAB"));
    std::filesystem::remove(file);
    auto again = fixture.run("read_file_base64", args);
    ASSERT_TRUE(again.ok());
    // The file has been removed, so the cached value must be the same bare string, not a wrapped
    // or formatted copy.
    EXPECT_EQ(again.value(), json("iVBORwAB"));
}

TEST(ExecutorTest, ToolsWithoutALifetimeAreNeverCached)
{
    NativeToolFixture fixture;
    auto file = fixture.temp.path() / "out.txt";
    json args { { "path", file.string() }, { "content", "a" } };
    // A write has to take place on each call; an answer from the cache would report success
    // without touching the file.
    EXPECT_EQ(fixture.answer("write_file", args), "**✅ File written successfully**");
    // Only the beginning is compared, because the folders differ from one machine to the next.
    EXPECT_TRUE(fixture.answer("get_user_folders", json::object()).starts_with("**📁 Folder:** "));
    EXPECT_EQ(fixture.cache.size(), 0u);
}

struct MapperCase {
    std::string_view name;
    // A plain function pointer is enough, as the mappers are free functions that take the system's
    // message and return the finished error.
    Error (*mapper)(std::string_view);
    std::string expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(MapperCase const& c, std::ostream* out)
{
    *out << c.name;
}

class ErrorMapperTest : public ::testing::TestWithParam<MapperCase> {};

TEST_P(ErrorMapperTest, PutsTheMessageInItsText)
{
    // All mappers get the same message, so the cases differ only in the text put before it.
    EXPECT_EQ(GetParam().mapper("Permission denied").message, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Mappers, ErrorMapperTest,
    ::testing::Values(MapperCase { "tool_failed", tool_failed_error, "Failed: Permission denied" },
        MapperCase { "write_file", write_file_error, "Failed to write file: Permission denied" },
        MapperCase { "launch", launch_error, "Failed to launch: Permission denied" },
        MapperCase { "read_file", read_file_error, "Failed to read file: Permission denied" },
        MapperCase { "temp_script", temp_script_error, "Failed to write temp script: Permission denied" },
        MapperCase { "search", search_error, "Failed to search: Permission denied" },
        MapperCase { "execute", execute_error, "Failed to execute: Permission denied" },
        MapperCase { "emit_chart", emit_chart_error, "Failed to emit chart event: Permission denied" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ExecutorTest, BodiesReportTheSystemsMessageThroughTheirMapper)
{
    NativeToolFixture fixture;
    // The path given is a folder, which makes the read fail with a message from the system rather
    // than from the argument checks.
    EXPECT_EQ(fixture.answer("read_file", { { "path", fixture.temp.path().string() } }),
        "Failed to read file: Is a directory");
    // The parent folder "missing" doesn't exist, and write_file reports that instead of creating
    // it.
    EXPECT_EQ(fixture.answer("write_file",
                  { { "path", (fixture.temp.path() / "missing/x.txt").string() }, { "content", "a" } }),
        "Failed to write file: No such file or directory");
}

}
}
