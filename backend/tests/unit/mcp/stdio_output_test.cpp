/*
 * Checks how the raw bytes a child process writes become text: one function normalises ordinary
 * output line by line, the other prepares error output for display by hiding environment values
 * and limiting its length. Both work on a complete buffer, so no state passes between the checks.
 */
#include "commands/mcp/stdio_output.h"

#include <gtest/gtest.h>

namespace kesmor::mcp {
namespace {

struct OutputCase {
    char const* name;
    std::string bytes;
    std::string text;
    friend void PrintTo(OutputCase const& c, std::ostream* out) { *out << c.name; }
};

class OutputText : public ::testing::TestWithParam<OutputCase> { };

// A final line without an ending gains one, but empty input stays empty. Only a carriage return
// directly before the line feed is dropped. Each invalid byte becomes U+FFFD (EF BF BD), and the
// lines after it survive.
TEST_P(OutputText, EndsEveryLineWithOneLineFeed)
{
    EXPECT_EQ(output_text(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputText,
    ::testing::Values(
        OutputCase { "empty", "", "" },
        OutputCase { "crlf", "x\r\n", "x\n" },
        OutputCase { "last_line_without_ending", "a\nb", "a\nb\n" },
        OutputCase { "empty_lines_kept", "\n\n", "\n\n" },
        OutputCase { "lone_carriage_return_kept", "a\rb\n", "a\rb\n" },
        OutputCase { "invalid_utf8_replaced_and_kept", "ok\n\xff\xfe bad\nafter\n", "ok\n\xEF\xBF\xBD\xEF\xBF\xBD bad\nafter\n" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ErrorStreamText, JoinsLinesHidesTheEnvironmentAndKeepsItsLimit)
{
    std::map<std::string, std::string> env { { "TOKEN", "s3cr3t-value" }, { "EMPTY", "" } };
    EXPECT_EQ(error_stream_text("started\r\nkey s3cr3t-value used\n", env, 1000), "started\nkey [REDACTED] used");
    EXPECT_EQ(error_stream_text("only\n", {}, 1000), "only");

    // A value that reaches past the limit is hidden whole, not cut into view.
    std::string text = std::string(10, 'x') + "s3cr3t-value";
    // Hiding comes before cutting: the text becomes ten x and "[REDACTED]", and 14 bytes of that
    // end in "[RED".
    EXPECT_EQ(error_stream_text(text, env, 14), "xxxxxxxxxx[RED");

    // The cut never splits a character.
    EXPECT_EQ(error_stream_text("\xC3\xA9\xC3\xA9", {}, 3), "\xC3\xA9");

    std::string big(1 << 20, 'e');
    EXPECT_EQ(error_stream_text(big, {}, 64 << 10).size(), std::size_t(64 << 10));
}

}
}
