#include "gtk_tool_host.h"

#include "platform/clipboard.h"
#include "platform/system_platform.h"

#include "child_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The clipboard of the private desktop, with xclip as the other program.
class ClipboardTest : public ::testing::Test {
protected:
    ClipboardTest() { host.tools.context.clipboard = clipboard.get(); }

    // What another program pastes.
    std::string pasted()
    {
        return host.while_looping([] { return run_command({ "xclip", "-selection", "clipboard", "-o" }).output; });
    }

    // Another program copies the text and keeps the clipboard until it ends.
    std::unique_ptr<ChildProcess> copy_elsewhere(std::string const& text)
    {
        auto file = m_temp / ("copied-" + std::to_string(++m_copies));
        std::ofstream(file, std::ios::binary) << text;
        return std::make_unique<ChildProcess>(
            ChildProcess::Options { .argv = { "xclip", "-selection", "clipboard", "-quiet", "-i", file.string() },
                .output_folder = m_temp / ("xclip-" + std::to_string(m_copies)) });
    }

    // The text that clipboard_read answers, once it is the one expected
    // (xclip takes the clipboard a moment after it starts).
    std::string read_until(std::string const& expected)
    {
        std::string text;
        wait_until(
            [&] {
                auto answer = host.run("clipboard_read", json::object());
                EXPECT_TRUE(answer.ok()) << answer.error().message;
                text = answer.ok() ? raw_text(answer.value().get<std::string>()) : "";
                return text == expected;
            },
            10s);
        return text;
    }

    // The text inside the tool's Markdown.
    static std::string raw_text(std::string const& markdown)
    {
        auto start = markdown.find("```\n");
        if (start == std::string::npos)
            return "";
        auto end = markdown.rfind("\n```");
        return markdown.substr(start + 4, end - start - 4);
    }

    GtkToolHost host;
    std::unique_ptr<platform::Clipboard> clipboard = platform::make_clipboard();

private:
    TempDir m_temp;
    int m_copies = 0;
};

TEST_F(ClipboardTest, WrittenTextIsWhatOtherProgramsPaste)
{
    for (std::string text : { "It's done", "It’s done", "é\n😀" }) {
        EXPECT_EQ(
            host.answer("clipboard_write", { { "text", text } }), "**✅ Texto copiado para área de transferência**");
        EXPECT_EQ(pasted(), text);
    }
}

TEST_F(ClipboardTest, ReadsWhatAnotherProgramCopied)
{
    for (std::string text : { "It's done", "It’s done", "é\n😀" }) {
        auto other = copy_elsewhere(text);
        EXPECT_EQ(read_until(text), text);
    }
    auto padded = copy_elsewhere("  x \n");
    EXPECT_EQ(read_until("x"), "x") << "the text is trimmed";
}

TEST_F(ClipboardTest, AnEmptyClipboardReadsAsEmpty)
{
    // The owner ends, and the clipboard with it.
    auto other = copy_elsewhere("gone soon");
    ASSERT_EQ(read_until("gone soon"), "gone soon");
    other.reset();
    bool empty = wait_until(
        [&] { return host.answer("clipboard_read", json::object()) == "**📋 Área de transferência vazia**"; }, 10s);
    EXPECT_TRUE(empty);
}

}
}
