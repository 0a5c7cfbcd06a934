/*
 * Answers questions about desktop windows and clicks their controls, using the window,
 * accessibility and input parts of the desktop context. The handlers pick their window in two
 * ways: the title and content readers start from the stored last active title, while the
 * focused-element and click tools ask for the window in front at that moment. Failures of the
 * desktop parts mostly become an Error, but a failed pointer click is reported as text inside a
 * normal result.
 */
#include "commands/tools/window_tools.h"

#include "commands/system/foreground_window_title.h"
#include "commands/tools/desktop_tool_context.h"
#include "commands/tools/tool_arguments.h"
#include "commands/tools/tool_errors.h"
#include "platform/accessibility.h"
#include "platform/active_window.h"
#include "platform/desktop_windows.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <thread>

namespace kesmor::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint64_t DEFAULT_MAX_ELEMENTS = 50;

// Between bringing a window to the front and clicking into it.
constexpr auto ACTIVATION_PAUSE = 50ms;

std::string trimmed(std::string_view text)
{
    return std::string(utf8::trim_white_space(text));
}

// max_elements: a whole number of at least 0, or a string of decimal digits
// (a "+" before them allowed) that fits in 64 bits.
std::uint64_t element_limit(json const& args)
{
    // A JSON number is tried first, and 0 is accepted as a real limit. A negative or fractional
    // number fails here and is not a string either, so it ends up as the default.
    if (auto number = parse_unsigned_arg(args, "max_elements"))
        return *number;
    auto text = text_arg(args, "max_elements");
    if (!text)
        return DEFAULT_MAX_ELEMENTS;
    std::string_view digits = *text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    // Checking the first character rejects a second sign, as in "++5", and also the empty string,
    // before any parsing.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return DEFAULT_MAX_ELEMENTS;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both tests are needed: "12abc" parses as 12 but stops before the end, and
    // 18446744073709551616 is all digits but does not fit. Either gives the default of 50.
    if (error != std::errc() || end != digits.data() + digits.size())
        return DEFAULT_MAX_ELEMENTS;
    return value;
}

std::string element_lines(std::vector<platform::ElementLine> const& lines, bool with_ids)
{
    std::string out;
    for (auto const& line : lines) {
        if (!out.empty())
            out += '\n';
        // Two spaces per level, so depth 2 gives four; a negative depth counts as 0, since its
        // cast to an unsigned size would ask for an enormous string.
        out.append(std::size_t(std::max(line.depth, 0)) * 2, ' ');
        out += line.control_type;
        out += " : ";
        out += line.name;
        if (with_ids)
            out += fmt::format(" [{}]", line.automation_id);
    }
    // Trimming works on the joined text, so it also removes the indent of the first line while
    // later lines keep theirs.
    return trimmed(out);
}

std::string focused_lines(platform::AccessibleElement const& element)
{
    std::string out;
    // An absent value leaves out its whole line, but a present empty one still writes its label.
    auto add = [&](std::string_view label, std::optional<std::string> const& value) {
        if (!value)
            return;
        if (!out.empty())
            out += '\n';
        out += label;
        out += *value;
    };
    add("Name: ", element.name);
    add("AutomationId: ", element.automation_id);
    add("ClassName: ", element.class_name);
    add("ControlType: ", element.control_type);
    add("Value: ", element.value);
    return trimmed(out);
}

// Brings the window named title to the front, waits for it, and clicks at
// the centre of bounds: "Clicked at: {left},{top}" or "Error: {why}".
std::string click_into(DesktopToolContext& desktop, std::string const& window_title, platform::ScreenRect const& bounds)
{
    // Activation is best effort: if the list cannot be read, no title matches exactly or
    // activating fails, the click still goes ahead. The first window with the title is taken.
    if (auto windows = desktop.windows.list(); windows.ok())
        for (auto const& window : windows.value())
            if (window.title == window_title) {
                (void)desktop.windows.activate(window.id);
                break;
            }
    std::this_thread::sleep_for(ACTIVATION_PAUSE);

    // The sum is done in 64 bits so that a large position plus half the width cannot overflow on
    // the way. Halving rounds down: x 100 and width 51 give 125.
    auto x = static_cast<std::int32_t>(bounds.x + std::int64_t(bounds.width) / 2);
    auto y = static_cast<std::int32_t>(bounds.y + std::int64_t(bounds.height) / 2);
    auto input = desktop.make_input();
    if (!input.ok())
        return "Error: " + input.error().message;
    if (auto moved = input.value()->move_pointer(x, y); !moved.ok())
        return "Error: " + moved.error().message;
    if (auto clicked = input.value()->click(); !clicked.ok())
        return "Error: " + clicked.error().message;
    // The text names the corner of the bounds and not the point clicked, so in that example it
    // says 100 while the pointer is at 125.
    return fmt::format("Clicked at: {},{}", bounds.x, bounds.y);
}

}

Result<json> get_active_window(json const&, NativeToolContext& context)
{
    // The foreground title is asked for even when a stored one will be preferred, so a failure
    // there ends the call regardless of what the tracker holds.
    auto& desktop = *KESMOR_TRY(desktop_context(context, "get_active_window"));
    auto current = desktop.active_window.foreground_title();
    if (!current.ok())
        return tool_failed_error(current.error().message);
    auto title = desktop.last_active_window.get();
    if (title.empty())
        title = std::move(current).value();
    return json { { "active", true }, { "title", std::move(title) } };
}

Result<json> get_last_active_window(json const&, NativeToolContext& context)
{
    auto& desktop = *KESMOR_TRY(desktop_context(context, "get_last_active_window"));
    auto title = desktop.last_active_window.get();
    // This helper returns a plain string, so unlike get_active_window there is no failure of the
    // title query to pass on here.
    if (title.empty())
        title = commands::system::get_foreground_window_title(desktop.active_window);
    return json { { "source", "last_active_before_spotlight" }, { "title", std::move(title) } };
}

Result<json> window_get_focused_element(json const&, NativeToolContext& context)
{
    auto& desktop = *KESMOR_TRY(desktop_context(context, "window_get_focused_element"));
    auto foreground = commands::system::get_foreground_window_title(desktop.active_window);
    auto element = desktop.accessibility.focused_element(foreground);
    if (!element.ok())
        return tool_failed_error(element.error().message);
    // A successful query may still hold no element, which gives an empty string and not an error.
    return json { { "focused_element", element.value() ? focused_lines(*element.value()) : std::string() } };
}

Result<json> window_find_and_click(json const& args, NativeToolContext& context)
{
    auto name = text_arg(args, "name");
    if (!name)
        return Error { "Missing name" };
    // An absent type, or one that is not a string, is passed on as an empty string.
    auto type = text_arg(args, "type").value_or("");
    auto& desktop = *KESMOR_TRY(desktop_context(context, "window_find_and_click"));
    auto foreground = commands::system::get_foreground_window_title(desktop.active_window);
    auto outcome = desktop.accessibility.invoke_element(foreground, std::string(*name), std::string(type));
    if (!outcome.ok())
        return tool_failed_error(outcome.error().message);

    std::string result;
    switch (outcome->kind) {
    case platform::InvokeOutcome::Kind::NotFound:
        result = fmt::format("Not found: {}", *name);
        break;
    case platform::InvokeOutcome::Kind::Invoked:
        result = fmt::format("Clicked: {}", *name);
        break;
    case platform::InvokeOutcome::Kind::NeedsPointer:
        // Without bounds there is nowhere to click, so the reason given by the accessibility part
        // becomes the result text.
        result = outcome->bounds ? click_into(desktop, outcome->window_title, *outcome->bounds)
                                 : "Error: " + outcome->error;
        break;
    }
    return json { { "result", trimmed(result) } };
}

Result<json> window_read_content(json const& args, NativeToolContext& context)
{
    auto& desktop = *KESMOR_TRY(desktop_context(context, "window_read_content"));
    auto title = desktop.last_active_window.get();
    auto limit = element_limit(args);

    auto window = desktop.accessibility.read_window(title, limit);
    if (!window.ok())
        return tool_failed_error(window.error().message);
    std::string content = window.value() ? element_lines(*window.value(), true) : std::string();
    json record { { "elements_read", limit }, { "window_title", title } };
    // Empty content covers two cases: no window was found, or one was found but yielded no visible
    // text. Both lead to the fallback.
    if (content.empty()) {
        auto fallback = desktop.accessibility.read_first_named_window(limit);
        if (!fallback.ok())
            return Error { fmt::format("Fallback failed: {}", fallback.error().message) };
        content = fallback.value() ? element_lines(*fallback.value(), false) : std::string("No window found");
        // The flag is set even when the fallback finds nothing and the content is "No window
        // found". The record's window_title remains the stored title, not that of the window read
        // instead.
        record["fallback"] = true;
    }
    record["content"] = std::move(content);
    return record;
}

}
