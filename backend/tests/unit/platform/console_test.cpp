/*
 * Checks that control characters are escaped so that a message stays on one line, that lines are
 * tagged and sent to the right stream, and that lines from many threads arrive whole. The routing
 * test looks at captured lines, while the thread test points descriptor 2 at a file to see the
 * bytes as they were written.
 */
#include "platform/console.h"

#include "console_capture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace kesmor::console {
namespace {

struct EscapeCase {
    char const* name;
    std::string input;
    std::string expected;
    friend void PrintTo(EscapeCase const& c, std::ostream* out) { *out << c.name; }
};

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, KeepsOneLine)
{
    EXPECT_EQ(escape_control(GetParam().input), GetParam().expected);
}

// The length 8 counts a, NUL, b, ESC and the four characters "[31m"; without it the input would
// stop at the NUL.
INSTANTIATE_TEST_SUITE_P(Cases, Escape,
    ::testing::Values(EscapeCase { "plain", "abc def", "abc def" },
        EscapeCase { "line_breaks", "a\nb\r\nc", "a\\nb\\r\\nc" }, EscapeCase { "tab", "a\tb", "a\\tb" },
        EscapeCase { "nul_and_escape", std::string("a\0b\x1b[31m", 8), "a\\x00b\\x1b[31m" },
        EscapeCase { "delete", "x\x7f", "x\\x7f" },
        EscapeCase { "utf8_and_invalid_bytes_pass", "ção \xff\xfe", "ção \xff\xfe" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ConsoleLine, TagsAndRoutesToTheStream)
{
    testing::ConsoleCapture capture;
    line("MAIN", "started");
    // The line break in the message comes out as a backslash and an n, so its second half cannot
    // pass for a line of its own.
    out_line("crypto", "migrated\nforged");
    write(Stream::Err, "Updater not available: x");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].stream, Stream::Err);
    EXPECT_EQ(lines[0].text, "[MAIN] started");
    EXPECT_EQ(lines[1].stream, Stream::Out);
    EXPECT_EQ(lines[1].text, "[crypto] migrated\\nforged");
    EXPECT_EQ(lines[2].text, "Updater not available: x");
}

TEST(ConsoleLine, ConcurrentLinesReachTheStreamWhole)
{
    kesmor::testing::TempDir dir;
    auto file = dir / "stderr.txt";
    // A duplicate keeps the real standard error reachable while descriptor 2 points at the file.
    int saved = dup(STDERR_FILENO);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, STDERR_FILENO);
    close(fd);

    std::string const payload(3000, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                line("T" + std::to_string(t), payload);
        });
    // Every thread has to end before descriptor 2 is put back, or its last lines would miss the
    // file and the count.
    for (auto& thread : threads)
        thread.join();

    dup2(saved, STDERR_FILENO);
    close(saved);

    std::ifstream in(file);
    std::string text;
    int count = 0;
    while (std::getline(in, text)) {
        ++count;
        // The tag "[T0]" and a space make 5 characters, as thread numbers have one digit. Two
        // lines mixed together would break this length.
        ASSERT_EQ(text.size(), 5 + payload.size()) << "line " << count;
        EXPECT_EQ(text.substr(4), " " + payload);
    }
    EXPECT_EQ(count, 8 * 200);
}

}
}
