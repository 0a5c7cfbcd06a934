// The window, input and accessibility tools on the real desktop: XTest input
// into a GTK window of the tests' own, its controls read and used through the
// accessibility helper.
#include "atspi_accessibility.h"
#include "commands/tools/desktop_tool_context.h"
#include "commands/tools/execute_native_tool.h"
#include "commands/tools/tool_result_cache.h"
#include "commands/tools/window_tools.h"
#include "platform/accessibility.h"
#include "platform/active_window.h"
#include "platform/desktop_windows.h"
#include "platform/screen_capture.h"
#include "platform/system_platform.h"

#include "child_process.h"
#include "fake_user_folders.h"
#include "file_text.h"
#include "temp_dir.h"
#include "../system/x_test_client.h"

#include <gtest/gtest.h>

#include <ostream>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include <fstream>
#include <future>
#include <thread>
#include <sstream>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The test window gets this title as its argument and is found by it again. ReadContentLimit looks
// for "tools WINDOW", so the title has to keep those two words, in whatever letter case.
constexpr char const* WINDOW_TITLE = "Kesmor tools window";

// The core keyboard mapping, all of it.
std::vector<xcb_keysym_t> keyboard_mapping(XTestClient& x)
{
    auto const* setup = xcb_get_setup(x.connection());
    // Both ends of the keycode range count, so 8 to 255 gives 248. X11 keycodes start at 8 or
    // above, which is why the count fits the request's single byte.
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    // The caller owns an xcb reply and releases it with free. The null error argument means that a
    // failure shows only as a null reply.
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_mapping_reply(x.connection(), xcb_get_keyboard_mapping(x.connection(), setup->min_keycode, count), nullptr),
        &std::free);
    // The typing test asserts that its first reading is not empty; otherwise two failed readings
    // would compare equal and pass as an unchanged keyboard.
    if (!reply)
        return {};
    auto const* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    return { keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()) };
}

// The position in root window coordinates, the same ones the click tool is given; (-1, -1) when
// the server does not answer.
std::pair<int, int> pointer(XTestClient& x)
{
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        xcb_query_pointer_reply(x.connection(), xcb_query_pointer(x.connection(), x.root()), nullptr), &std::free);
    return reply ? std::pair { int(reply->root_x), int(reply->root_y) } : std::pair { -1, -1 };
}

// The platform's forms with the tests' own stored title, and the executor
// over them.
class DesktopTools {
public:
    std::unique_ptr<platform::ActiveWindow> active_window = platform::make_active_window();
    std::unique_ptr<platform::DesktopWindows> windows = platform::make_desktop_windows();
    std::unique_ptr<platform::ScreenCapture> screen = platform::make_screen_capture();
    std::unique_ptr<platform::Accessibility> accessibility = platform::make_accessibility(KESMOR_ACCESSIBILITY_HELPER);
    app::LockedCell<std::string> stored_title { "" };
    // Built from the members above, and context in turn takes the address of desktop. The order of
    // declaration is the order of construction, so these lines cannot move up, and the object has
    // to stay where it was built.
    tools::DesktopToolContext desktop { stored_title, *active_window, platform::make_input, *accessibility, *windows, *screen };
    platform::FakeUserFolders folders = platform::FakeUserFolders::under("/nonexistent");
    tools::ToolResultCache cache;
    tools::NativeToolContext context { .user_folders = folders, .cache = cache, .desktop = &desktop };

    // The Markdown answer, or the error text.
    std::string answer(std::string tool, json const& args)
    {
        // The arguments go in as JSON text, so the tests cover the parsing too. Errors and answers
        // come back as the same type; a test tells them apart by the exact text it expects.
        auto result = tools::execute_native_tool({ std::move(tool), args.dump() }, context);
        if (!result.ok())
            return result.error().message;
        return result->get<std::string>();
    }
};

class DesktopToolsTest : public ::testing::Test {
protected:
    // Each wait builds on the one before: the process reports ready, its window is listed, it gets
    // the focus that typed keys go to, and its controls can be read. A test that began earlier
    // could type into another window or find no elements.
    void SetUp() override
    {
        ASSERT_TRUE(m_x.connected());
        m_window.emplace(ChildProcess::Options {
            .argv = { KESMOR_TEST_WINDOW, WINDOW_TITLE }, .output_folder = m_folder / "window" });
        ASSERT_TRUE(wait_for_line("ready")) << m_window->standard_error();
        // Shown, in the window manager's list, and focused.
        ASSERT_TRUE(wait_until([&] { return find_window().has_value(); }, 10s));
        // The wait above has just seen the window, so the optional is dereferenced without another
        // check.
        m_x.request_activation(*client_window());
        ASSERT_TRUE(wait_until([&] { return m_x.active_window() == client_window(); }, 10s));
        // Known to the accessibility tree, which learns of new windows late.
        ASSERT_TRUE(wait_until(
            [&] {
                auto read = m_tools.accessibility->read_window(WINDOW_TITLE, 5);
                // Three different things can still be missing: the call may fail, the window may
                // not be found, or it may be found with no elements yet.
                return read.ok() && read.value().has_value() && !read.value()->empty();
            },
            15s));
    }

    // A failed listing counts as "not there", so a caller inside wait_until simply asks again. A
    // window with the title that is not viewable is passed over.
    std::optional<platform::DesktopWindow> find_window()
    {
        auto list = m_tools.windows->list();
        if (!list.ok())
            return std::nullopt;
        for (auto const& window : list.value())
            if (window.title == WINDOW_TITLE && window.viewable)
                return window;
        return std::nullopt;
    }

    std::optional<xcb_window_t> client_window()
    {
        auto window = find_window();
        return window ? std::optional<xcb_window_t>(window->id) : std::nullopt;
    }

    // Parses the window's output afresh on each call. The lines are not consumed, so wait_for_line
    // also succeeds on a line that was there before the action under test; lines_starting is for
    // tests that need the exact set or number.
    std::vector<std::string> window_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream text(m_window->standard_output());
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    bool wait_for_line(std::string const& start, std::chrono::milliseconds limit = 10s)
    {
        return wait_until(
            [&] {
                for (auto const& line : window_lines())
                    if (line.starts_with(start))
                        return true;
                return false;
            },
            limit);
    }

    // The lines that begin with start.
    std::vector<std::string> lines_starting(std::string const& start) const
    {
        std::vector<std::string> out;
        for (auto const& line : window_lines())
            if (line.starts_with(start))
                out.push_back(line);
        return out;
    }

    // Members are destroyed in reverse order: the tools first, then the window's process, and only
    // then the folder that its output is written to.
    XTestClient m_x;
    TempDir m_folder;
    // Empty until SetUp has made sure of the display connection.
    std::optional<ChildProcess> m_window;
    DesktopTools m_tools;
};

TEST_F(DesktopToolsTest, TypesTextWholeAndGivesTheKeyboardBack)
{
    auto before = keyboard_mapping(m_x);
    ASSERT_FALSE(before.empty());
    // The count is of characters, not bytes: six letters and signs plus the newline make 7, while
    // the UTF-8 text has 12 bytes. The newline is what activates the entry.
    EXPECT_EQ(m_tools.answer("window_type_text", { { "text", "aé€ção\n" } }), "**✅ Texto digitado** (7 caracteres)");
    ASSERT_TRUE(wait_for_line("activated ")) << m_window->standard_output();
    // The entry held "Ana", selected when it took the focus.
    EXPECT_EQ(lines_starting("activated "), std::vector<std::string> { "activated aé€ção" });
    // Compares the whole mapping, so a key that was remapped to type a character such as € and not
    // restored would show here.
    EXPECT_EQ(keyboard_mapping(m_x), before);
}

TEST_F(DesktopToolsTest, SendsACombinationThatTheWindowObeys)
{
    ASSERT_EQ(m_tools.answer("window_type_text", { { "text", "Bob" } }), "**✅ Texto digitado** (3 caracteres)");
    EXPECT_EQ(m_tools.answer("window_send_keys", { { "keys", "CTRL+a" } }), "**✅ Keys enviados:** `CTRL+a`");
    // Typing replaced the selected "Ana", so the entry holds just "Bob". The window reports this
    // selection only if Ctrl was held while the a was pressed; a plain a would have been typed as
    // text.
    EXPECT_TRUE(wait_for_line("selected Bob")) << m_window->standard_output();
}

TEST_F(DesktopToolsTest, ClicksWhereTheCoordinatesSayAndNowhereWithoutThem)
{
    auto window = find_window();
    ASSERT_TRUE(window);
    // The area fills the lower part of the window; its middle, in whole pixels.
    int x = window->frame.x + window->frame.width / 2;
    // Measured up from the bottom edge, which keeps the point in the area whatever height the
    // controls above it take.
    int y = window->frame.y + window->frame.height - 60;

    auto before = pointer(m_x);
    // The arguments have to be checked as a whole before any input is sent; the unchanged pointer
    // shows that x alone moved nothing.
    EXPECT_EQ(m_tools.answer("window_click", { { "x", x + 0.5 } }), "Missing y coordinate");
    EXPECT_EQ(pointer(m_x), before) << "the pointer moved without a y";

    // One coordinate comes as text with a fraction, the other as a number. The fraction is cut,
    // not rounded: "400.7" has to click at 400, where rounding would give 401.
    EXPECT_EQ(m_tools.answer("window_click", { { "x", std::to_string(x) + ".7" }, { "y", y } }),
        fmt::format("**✅ Clique realizado** em coordenadas ({}, {})", x, y));
    ASSERT_TRUE(wait_for_line("pressed Area")) << m_window->standard_output();
    EXPECT_EQ(lines_starting("pressed Area"), std::vector<std::string> { fmt::format("pressed Area {},{}", x, y) });
    EXPECT_EQ(pointer(m_x), std::pair(x, y));
}

TEST_F(DesktopToolsTest, TellsTheFocusedElementLineByLine)
{
    auto answer = m_tools.answer("window_get_focused_element", json::object());
    // The search is split after "ClassName: " so that the class name itself stays open, while the
    // order and the values of the other fields are fixed.
    EXPECT_NE(answer.find("Name: Name\nAutomationId: name-entry\nClassName: "), std::string::npos) << answer;
    EXPECT_NE(answer.find("\nControlType: ControlType.Edit\nValue: Ana\n```"), std::string::npos) << answer;
}

TEST_F(DesktopToolsTest, ClicksControlsByNameThroughTheirActionOrThePointer)
{
    // The name matches without regard to letter case, and the answer repeats it as it was asked
    // for, not as the button shows it.
    EXPECT_EQ(m_tools.answer("window_find_and_click", { { "name", "ok" }, { "type", "button" } }),
        "**🎯 Elemento:**\n```\nClicked: ok\n```");
    EXPECT_TRUE(wait_for_line("clicked OK")) << m_window->standard_output();

    // A quote of either kind is a character of the name, nothing more.
    EXPECT_EQ(m_tools.answer("window_find_and_click", { { "name", "O'K’" } }), "**🎯 Elemento:**\n```\nNot found: O'K’\n```");
    // A button named OK does exist; the type alone rules it out. Finding nothing is an ordinary
    // answer here, in the same frame as a success.
    EXPECT_EQ(m_tools.answer("window_find_and_click", { { "name", "OK" }, { "type", "edit" } }),
        "**🎯 Elemento:**\n```\nNot found: OK\n```");

    // The area has no action: it is clicked in its middle.
    auto answer = m_tools.answer("window_find_and_click", { { "name", "Area" } });
    EXPECT_TRUE(answer.starts_with("**🎯 Elemento:**\n```\nClicked at: ")) << answer;
    ASSERT_TRUE(wait_for_line("pressed Area")) << m_window->standard_output();
    // Exactly one press also shows that the earlier click on OK did not land in the area.
    EXPECT_EQ(lines_starting("pressed Area").size(), 1u);
}

// The argument is kept as JSON because its type is part of the case: the same limit may come as a
// number or as text.
struct LimitCase {
    std::string_view name;
    json max_elements;
    std::uint64_t limit;
};

// GoogleTest finds this by the type's namespace and prints the case's name in its messages.
void PrintTo(LimitCase const& c, std::ostream* out) { *out << c.name; }

class ReadContentLimit : public DesktopToolsTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ReadContentLimit, ReadsTheStoredWindowUpToTheLimit)
{
    // Only part of the real title, and in other letter case, so the stored title has to match
    // loosely. The record still gives it back as it was stored.
    m_tools.stored_title.set("tools WINDOW");
    auto const& c = GetParam();
    auto record = tools::window_read_content({ { "max_elements", c.max_elements } }, m_tools.context);
    ASSERT_TRUE(record.ok()) << record.error().message;
    EXPECT_EQ(record->at("elements_read"), c.limit);
    EXPECT_EQ(record->at("window_title"), "tools WINDOW");
    EXPECT_FALSE(record->contains("fallback"));
    auto content = record->at("content").get<std::string>();
    EXPECT_TRUE(content.starts_with(std::string("ControlType.Window : ") + WINDOW_TITLE + " [")) << content;
    EXPECT_NE(content.find("ControlType.Button : OK ["), std::string::npos) << content;
    EXPECT_NE(content.find("ControlType.Edit : Name [name-entry]"), std::string::npos) << content;
}
// The text "20" and the number 20 both count as 20, while -5 and "abc" fall back to 50. The case
// names become part of the test names, which allow no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ReadContentLimit,
    ::testing::Values(LimitCase { "digits", "20", 20 }, LimitCase { "number", 20, 20 },
        LimitCase { "negative", -5, 50 }, LimitCase { "word", "abc", 50 }),
    [](auto const& info) { return std::string(info.param.name); });

// Which window the fallback picks depends on the desktop, so only the shape of the answer is
// checked: the fallback mark, a single line and no ids in brackets.
TEST_F(DesktopToolsTest, ReadsTheFirstNamedWindowWhenTheStoredOneIsNotThere)
{
    m_tools.stored_title.set("no window is called this");
    auto record = tools::window_read_content({ { "max_elements", 1 } }, m_tools.context);
    ASSERT_TRUE(record.ok()) << record.error().message;
    EXPECT_EQ(record->at("fallback"), true);
    auto content = record->at("content").get<std::string>();
    EXPECT_EQ(content.find('\n'), std::string::npos) << "one element at most: " << content;
    EXPECT_EQ(content.find(" ["), std::string::npos) << "the fallback shows no ids: " << content;
}

TEST_F(DesktopToolsTest, ReadsAWindowOfItsOwnProcessWithoutStoppingIt)
{
    gtk_init(nullptr, nullptr);
    GtkWidget* own = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(own), "Own window of the tests");
    gtk_container_add(GTK_CONTAINER(own), gtk_button_new_with_label("Own button"));
    gtk_widget_show_all(own);

    // The tool runs on a worker, as commands do, while this thread keeps
    // the windows' loop going, between reads too: the accessibility registry
    // stops asking an application that leaves a call unanswered.
    auto pump_for = [](std::chrono::milliseconds span) {
        auto until = std::chrono::steady_clock::now() + span;
        // The iteration does not block, so the time limit is looked at again after each event; the
        // short sleep keeps an idle loop from using a whole core.
        while (std::chrono::steady_clock::now() < until)
            if (!g_main_context_iteration(nullptr, FALSE))
                std::this_thread::sleep_for(5ms);
    };
    pump_for(500ms);
    m_tools.stored_title.set("Own window of the tests");
    std::string content;
    bool found = false;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; !found && std::chrono::steady_clock::now() < deadline;) {
        // The launch policy matters: a deferred call would never report ready to the loop below,
        // and would run on this thread, where nothing could serve the window meanwhile.
        auto read = std::async(std::launch::async,
            [&] { return tools::window_read_content({ { "max_elements", 10 } }, m_tools.context); });
        while (read.wait_for(5ms) != std::future_status::ready)
            g_main_context_iteration(nullptr, FALSE);
        auto record = read.get();
        // An error text is kept as the content, so that the final assertion shows why the last
        // attempt failed.
        content = record.ok() ? record->at("content").get<std::string>() : record.error().message;
        found = content.find("ControlType.Button : Own button") != std::string::npos;
        if (!found)
            pump_for(200ms);
    }
    ASSERT_TRUE(found) << content;
    gtk_widget_destroy(own);
    // Works off the events that destroying the window leaves behind, so that they are not still
    // pending once the test is over.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(AtspiAccessibilityLimits, AHelperThatDoesNotAnswerIsEndedAndStartedAgain)
{
    TempDir folder;
    auto silent = folder / "silent-helper";
    // The temporary stream closes the file at the end of the statement, before the script is run.
    // With exec, sleep takes the shell's place, so there is one process to end and no child of it.
    std::ofstream(silent) << "#!/bin/sh\nexec sleep 60\n";
    std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
    platform::AtspiAccessibility accessibility(silent, 300ms);
    // The second attempt shows that a timeout leaves the object usable: it has to reach a new
    // helper and run into the same limit, not report a broken connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto read = accessibility.read_window("x", 5);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message, "the accessibility tree did not answer within 300 ms");
    }

    auto quitter = folder / "quitting-helper";
    std::ofstream(quitter) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(quitter, std::filesystem::perms::owner_all);
    // This helper exits at once, so the error has to come from noticing its end and not from the 5
    // s limit, which would give the other text.
    platform::AtspiAccessibility gone(quitter, 5s);
    auto read = gone.focused_element("x");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, "the accessibility helper stopped without answering");

    platform::AtspiAccessibility missing(folder / "no-such-helper", 5s);
    auto none = missing.focused_element("x");
    ASSERT_FALSE(none.ok());
    // A helper that cannot be started is reported on the first call, not by the constructor, and
    // the message carries the system's own reason.
    EXPECT_NE(none.error().message.find("No such file or directory"), std::string::npos) << none.error().message;
}

}
}
