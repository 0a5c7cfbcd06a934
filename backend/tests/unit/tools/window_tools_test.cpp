#include "commands/tools/window_tools.h"

#include "window_tool_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kesmor::tools {
namespace {

using nlohmann::json;
using platform::ElementLine;
using platform::InvokeOutcome;
using testing::WindowToolFixture;

TEST(WindowTitles, PreferTheStoredTitleToTheFocusedWindow)
{
    WindowToolFixture tools;
    tools.active_window.title = std::string("Kesmor spotlight");
    tools.stored_title.set("Editor — notes.txt");
    EXPECT_EQ(tools.answer("get_active_window"), "**📸 Janela ativa:** Editor — notes.txt");
    EXPECT_EQ(tools.answer("get_last_active_window"), "**📸 Janela ativa:** Editor — notes.txt");

    tools.stored_title.set("");
    EXPECT_EQ(tools.answer("get_active_window"), "**📸 Janela ativa:** Kesmor spotlight");
    EXPECT_EQ(tools.answer("get_last_active_window"), "**📸 Janela ativa:** Kesmor spotlight");

    tools.active_window.title = Error { "cannot connect to the X display" };
    EXPECT_EQ(tools.answer("get_active_window"), "Failed: cannot connect to the X display");
    EXPECT_EQ(tools.answer("get_last_active_window"), "**Nenhuma janela ativa detectada**");
    auto record = get_last_active_window(json::object(), tools.context);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record.value(), (json { { "source", "last_active_before_spotlight" }, { "title", "" } }));
}

TEST(FocusedElement, WritesTheLinesThatCouldBeRead)
{
    WindowToolFixture tools;
    tools.active_window.title = std::string("Form");
    tools.accessibility.focused = std::optional(platform::AccessibleElement { "Name", "name-entry", "", "ControlType.Edit", "Ana" });
    EXPECT_EQ(tools.answer("window_get_focused_element"),
        "**🎯 Elemento:**\n```\nName: Name\nAutomationId: name-entry\nClassName: \nControlType: ControlType.Edit\n"
        "Value: Ana\n```");
    EXPECT_EQ(tools.accessibility.calls, (std::vector<std::string> { "focused Form" }));

    tools.accessibility.focused = std::optional(platform::AccessibleElement { std::nullopt, "ok", std::nullopt, "ControlType.Button", std::nullopt });
    EXPECT_EQ(tools.answer("window_get_focused_element"), "**🎯 Elemento:**\n```\nAutomationId: ok\nControlType: ControlType.Button\n```");

    tools.accessibility.focused = std::optional<platform::AccessibleElement>();
    EXPECT_EQ(tools.answer("window_get_focused_element"), "**Nenhum elemento encontrado**");

    tools.accessibility.focused = Error { "the accessibility bus is not running" };
    EXPECT_EQ(tools.answer("window_get_focused_element"), "Failed: the accessibility bus is not running");
}

TEST(FindAndClick, InvokesOrClicksTheMiddleOfTheElement)
{
    WindowToolFixture tools;
    tools.active_window.title = std::string("Form");
    EXPECT_EQ(tools.answer("window_find_and_click", { { "type", "button" } }), "Missing name");

    tools.accessibility.invoked = InvokeOutcome { InvokeOutcome::Kind::NotFound };
    EXPECT_EQ(tools.answer("window_find_and_click", { { "name", "O'K’" } }), "**🎯 Elemento:**\n```\nNot found: O'K’\n```");
    tools.accessibility.invoked = InvokeOutcome { InvokeOutcome::Kind::Invoked, "Form" };
    EXPECT_EQ(tools.answer("window_find_and_click", { { "name", "ok" }, { "type", "button" } }),
        "**🎯 Elemento:**\n```\nClicked: ok\n```");
    EXPECT_EQ(tools.accessibility.calls, (std::vector<std::string> { "invoke Form|O'K’|", "invoke Form|ok|button" }));
    EXPECT_TRUE(tools.input.events.empty());

    tools.windows.windows = std::vector<platform::DesktopWindow> { { 7, "Other", true, {} }, { 9, "Form", true, {} } };
    tools.accessibility.invoked = InvokeOutcome { InvokeOutcome::Kind::NeedsPointer, "Form", platform::ScreenRect { 10, 20, 101, 51 } };
    EXPECT_EQ(tools.answer("window_find_and_click", { { "name", "Area" } }), "**🎯 Elemento:**\n```\nClicked at: 10,20\n```");
    EXPECT_EQ(tools.windows.activated, (std::vector<std::uint32_t> { 9 }));
    EXPECT_EQ(tools.input.events, (std::vector<std::string> { "move 60,45", "click" }));

    tools.accessibility.invoked = InvokeOutcome { InvokeOutcome::Kind::NeedsPointer, "Form", std::nullopt, "no extents" };
    EXPECT_EQ(tools.answer("window_find_and_click", { { "name", "Area" } }), "**🎯 Elemento:**\n```\nError: no extents\n```");

    tools.accessibility.invoked = InvokeOutcome { InvokeOutcome::Kind::NeedsPointer, "Form", platform::ScreenRect { 0, 0, 4, 4 } };
    tools.input.create_failure = Error { "the X server has no XTEST extension" };
    EXPECT_EQ(tools.answer("window_find_and_click", { { "name", "Area" } }),
        "**🎯 Elemento:**\n```\nError: the X server has no XTEST extension\n```");
}

struct LimitCase {
    std::string_view name;
    json max_elements;
    std::uint64_t limit;
};

void PrintTo(LimitCase const& c, std::ostream* out) { *out << c.name; }

class ReadContentLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReadContentLimits, TakeWholeNumbersAndDigitsOnly)
{
    auto const& c = GetParam();
    WindowToolFixture tools;
    tools.stored_title.set("Editor");
    json args = json::object();
    if (!c.max_elements.is_discarded())
        args["max_elements"] = c.max_elements;
    (void)tools.answer("window_read_content", args);
    ASSERT_FALSE(tools.accessibility.calls.empty());
    EXPECT_EQ(tools.accessibility.calls.front(), "read Editor|" + std::to_string(c.limit));
}
INSTANTIATE_TEST_SUITE_P(Cases, ReadContentLimits,
    ::testing::Values(LimitCase { "digits", "20", 20 }, LimitCase { "number", 20, 20 }, LimitCase { "plus", "+7", 7 },
        LimitCase { "zero", 0, 0 }, LimitCase { "negative", -5, 50 }, LimitCase { "word", "abc", 50 },
        LimitCase { "fraction", 2.5, 50 }, LimitCase { "empty", "", 50 }, LimitCase { "minus_text", "-5", 50 },
        LimitCase { "past_64_bits", "18446744073709551616", 50 },
        LimitCase { "absent", json(json::value_t::discarded), 50 }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ReadContent, WritesTheWindowsElementsOrFallsBack)
{
    WindowToolFixture tools;
    tools.stored_title.set("Editor");
    tools.accessibility.window = std::optional(std::vector<ElementLine> {
        { 0, "ControlType.Window", "Editor", "" }, { 1, "ControlType.Button", "OK", "ok" }, { 2, "ControlType.Text", "Done", "" } });
    auto record = window_read_content({ { "max_elements", 3 } }, tools.context);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record.value(),
        (json { { "content", "ControlType.Window : Editor []\n  ControlType.Button : OK [ok]\n    ControlType.Text : Done []" },
            { "elements_read", 3 }, { "window_title", "Editor" } }));
    EXPECT_EQ(tools.answer("window_read_content"),
        "**📋 Elementos da janela:** Editor\n\n_Total de 50 elementos encontrados:_\n\nWindow : Editor **[]**\n"
        "  Button : OK **[ok]**\n    Text : Done **[]**\n");

    // No such window, or one without a named element: the first named window
    // of the first application, without ids.
    for (auto window : { std::optional<std::vector<ElementLine>>(), std::optional(std::vector<ElementLine>()) }) {
        tools.accessibility.window = window;
        tools.accessibility.first_named = std::optional(std::vector<ElementLine> { { 0, "ControlType.Window", "Files", "files" } });
        record = window_read_content(json::object(), tools.context);
        ASSERT_TRUE(record.ok());
        EXPECT_EQ(record.value(), (json { { "content", "ControlType.Window : Files" }, { "elements_read", 50 },
                                      { "fallback", true }, { "window_title", "Editor" } }));
    }

    tools.accessibility.first_named = std::optional<std::vector<ElementLine>>();
    record = window_read_content(json::object(), tools.context);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->at("content"), "No window found");

    tools.accessibility.first_named = Error { "the accessibility bus is not running" };
    EXPECT_EQ(tools.answer("window_read_content"), "Fallback failed: the accessibility bus is not running");
    tools.accessibility.window = Error { "the accessibility bus is not running" };
    EXPECT_EQ(tools.answer("window_read_content"), "Failed: the accessibility bus is not running");
}

}
}
