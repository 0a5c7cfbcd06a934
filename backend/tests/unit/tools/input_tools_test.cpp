/*
 * Runs the key, typing and click tools against a fake input device that notes presses, releases,
 * moves and clicks as text instead of acting on a desktop. A test calls a tool by name with JSON
 * arguments and compares the answer and, in most cases, the noted events in their exact order.
 * Failures are planted by number: fail_at is the place, counted from zero, of the device call that
 * fails, and a key call that fails leaves no event.
 */
#include "window_tool_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kesmor::tools {
namespace {

using nlohmann::json;
using testing::WindowToolFixture;
using Events = std::vector<std::string>;

struct KeysCase {
    std::string_view name;
    std::string keys;
    // The whole record in order; an empty list means that the device was not asked to do anything.
    Events events;
};

void PrintTo(KeysCase const& c, std::ostream* out) { *out << c.name; }

class SendKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(SendKeys, PressesInOrderAndReleasesInReverse)
{
    auto const& c = GetParam();
    WindowToolFixture tools;
    EXPECT_EQ(tools.answer("window_send_keys", { { "keys", c.keys } }), "**✅ Keys enviados:** `" + c.keys + "`");
    EXPECT_EQ(tools.input.events, c.events);
    // One device is made for the request and given up at its end, even when no key is pressed, as
    // with an empty text.
    EXPECT_EQ(tools.input.created, 1);
    EXPECT_EQ(tools.input.destroyed, 1);
}
// The text is cut at "+" and its parts are looked up as they stand. In "ctrl + c" the parts are
// "ctrl " and " c", neither a name nor a single character, so nothing is pressed. Unknown parts
// are skipped without an error: "win+r" presses just r. A single ASCII character is a key, even a
// blank, while é is passed over. Two names for one key press it twice, and it is then released
// twice.
INSTANTIATE_TEST_SUITE_P(Cases, SendKeys,
    ::testing::Values(
        KeysCase { "copy", "ctrl+c", { "press Control", "press c", "release c", "release Control" } },
        KeysCase { "capitals_are_lowered", "Ctrl+Shift+T",
            { "press Control", "press Shift", "press t", "release t", "release Shift", "release Control" } },
        KeysCase { "blanks_around_plus_match_nothing", "ctrl + c", {} },
        KeysCase { "windows_key_is_skipped", "win+r", { "press r", "release r" } },
        KeysCase { "function_keys_are_skipped", "F5", {} },
        KeysCase { "names_of_the_table_only", "space+backspace+home", {} },
        KeysCase { "nothing", "", {} },
        KeysCase { "every_name", "control+alt+enter+return+tab+esc+escape+del+delete",
            { "press Control", "press Alt", "press Return", "press Return", "press Tab", "press Escape",
                "press Escape", "press Delete", "press Delete", "release Delete", "release Delete",
                "release Escape", "release Escape", "release Tab", "release Return", "release Return",
                "release Alt", "release Control" } },
        KeysCase { "empty_parts_are_skipped", "a++b", { "press a", "press b", "release b", "release a" } },
        KeysCase { "a_blank_is_a_character", "ctrl+ ", { "press Control", "press  ", "release  ", "release Control" } },
        KeysCase { "non_ascii_is_no_key", "ctrl+é", { "press Control", "release Control" } }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SendKeysFailures, LeaveNoKeyDown)
{
    WindowToolFixture failing_press;
    // Control is call 0 and Shift call 1. After the failure c is not tried, and Control, already
    // down, is released before the error is returned.
    failing_press.input.fail_at = 1;  // the second press
    failing_press.input.failure = Error { "BadValue" };
    EXPECT_EQ(failing_press.answer("window_send_keys", { { "keys", "ctrl+shift+c" } }), "Failed to press key: BadValue");
    EXPECT_EQ(failing_press.input.events, (Events { "press Control", "release Control" }));

    WindowToolFixture failing_release;
    // The three presses are calls 0 to 2, so call 3 is the first release. Its failure must not end
    // the loop, or Shift and Control would stay down; the error is reported after they are up.
    failing_release.input.fail_at = 3;  // the release of c
    EXPECT_EQ(failing_release.answer("window_send_keys", { { "keys", "ctrl+shift+c" } }),
        "Failed to release key: the fake input failed");
    EXPECT_EQ(failing_release.input.events, (Events { "press Control", "press Shift", "press c", "release Shift", "release Control" }));

    WindowToolFixture no_simulator;
    no_simulator.input.create_failure = Error { "cannot connect to the X display \":9\"" };
    EXPECT_EQ(no_simulator.answer("window_send_keys", { { "keys", "ctrl+c" } }),
        "Failed to create input simulator: cannot connect to the X display \":9\"");

    WindowToolFixture no_keys;
    EXPECT_EQ(no_keys.answer("window_send_keys", { { "keys", 5 } }), "Missing keys");
    EXPECT_EQ(no_keys.answer("window_send_keys"), "Missing keys");
    // The arguments are checked before a device is made. A value that is not text counts as
    // missing.
    EXPECT_EQ(no_keys.input.created, 0);
}

TEST(TypeText, CountsCharactersAndReportsFailures)
{
    WindowToolFixture tools;
    // The three characters take 1 + 2 + 3 = 6 bytes in UTF-8, so counting bytes would answer 6.
    EXPECT_EQ(tools.answer("window_type_text", { { "text", "aé€" } }), "**✅ Texto digitado** (3 caracteres)");
    EXPECT_EQ(tools.input.events, (Events { "type aé€" }));
    // An empty text is accepted and typed as nothing, whereas null counts as missing.
    EXPECT_EQ(tools.answer("window_type_text", { { "text", "" } }), "**✅ Texto digitado** (0 caracteres)");
    EXPECT_EQ(tools.answer("window_type_text", { { "text", nullptr } }), "Missing text");

    WindowToolFixture failing;
    failing.input.fail_at = 0;
    EXPECT_EQ(failing.answer("window_type_text", { { "text", "x" } }), "Failed to type: the fake input failed");
}

struct ClickCase {
    std::string_view name;
    // Coordinates are kept as JSON so that a case can pass a number, a text or a boolean
    // unchanged.
    json x;
    json y;
    std::string answer;
    Events events;
};

void PrintTo(ClickCase const& c, std::ostream* out) { *out << c.name; }

class Click : public ::testing::TestWithParam<ClickCase> {};

TEST_P(Click, ReadsNumbersAndNumericTexts)
{
    auto const& c = GetParam();
    WindowToolFixture tools;
    json args = json::object();
    // A discarded value marks a coordinate to leave out. Null could not serve for that, as it
    // would be passed on as an argument.
    if (!c.x.is_discarded())
        args["x"] = c.x;
    if (!c.y.is_discarded())
        args["y"] = c.y;
    EXPECT_EQ(tools.answer("window_click", args), c.answer);
    EXPECT_EQ(tools.input.events, c.events);
}
json const ABSENT = json(json::value_t::discarded);
// Fractions are cut toward zero: 100.7 gives 100 and -3.9 gives -3, where rounding down would give
// -4. Values outside the range of a 32-bit integer stop at its ends. A text has to be a number
// from its first to its last character: "+12" and "1e2" pass, while " 10" and "10px" are answered
// as if the coordinate were missing. "+-10" checks that dropping a leading plus does not let a
// second sign through.
INSTANTIATE_TEST_SUITE_P(Cases, Click,
    ::testing::Values(
        ClickCase { "text_with_a_fraction", "100.7", 5, "**✅ Clique realizado** em coordenadas (100, 5)",
            { "move 100,5", "click" } },
        ClickCase { "numbers", -3.9, 2, "**✅ Clique realizado** em coordenadas (-3, 2)", { "move -3,2", "click" } },
        ClickCase { "signed_and_exponent_texts", "+12", "1e2", "**✅ Clique realizado** em coordenadas (12, 100)",
            { "move 12,100", "click" } },
        ClickCase { "huge_values_saturate", 1e12, "-1e12",
            "**✅ Clique realizado** em coordenadas (2147483647, -2147483648)", { "move 2147483647,-2147483648", "click" } },
        ClickCase { "no_y", 5, ABSENT, "Missing y coordinate", {} },
        ClickCase { "no_x", ABSENT, 5, "Missing x coordinate", {} },
        ClickCase { "text_that_is_no_number", "ten", 5, "Missing x coordinate", {} },
        ClickCase { "text_with_blanks", " 10", 5, "Missing x coordinate", {} },
        ClickCase { "text_with_trailing_words", "10px", 5, "Missing x coordinate", {} },
        ClickCase { "double_sign", "+-10", 5, "Missing x coordinate", {} },
        ClickCase { "boolean", true, 5, "Missing x coordinate", {} }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ClickFailures, NameTheStepThatFailed)
{
    WindowToolFixture move;
    // A click takes two device calls: the move is call 0 and the button call 1, so the number
    // chooses which message is expected.
    move.input.fail_at = 0;
    EXPECT_EQ(move.answer("window_click", { { "x", 1 }, { "y", 2 } }), "Failed to move mouse: the fake input failed");
    WindowToolFixture click;
    click.input.fail_at = 1;
    EXPECT_EQ(click.answer("window_click", { { "x", 1 }, { "y", 2 } }), "Failed to click: the fake input failed");
}

}
}
