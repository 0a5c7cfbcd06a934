/*
 * Drives the desktop's keyboard and pointer on behalf of tool calls. Each call reads its arguments
 * first, then gets the desktop context, then opens an input through open_input, so a call that
 * lacks an argument ends before any input is made. Small helpers turn the loose JSON into keys or
 * into numbers that can be cast to pixels. The input belongs to one call and is destroyed when
 * that call returns, so no state passes between calls.
 */
#include "commands/tools/input_tools.h"

#include "commands/tools/desktop_tool_context.h"
#include "commands/tools/tool_arguments.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kesmor::tools {
namespace {

using nlohmann::json;
using platform::Key;
using platform::NamedKey;

Result<std::unique_ptr<platform::Input>> open_input(DesktopToolContext& desktop)
{
    auto input = desktop.make_input();
    if (!input.ok())
        return Error { fmt::format("Failed to create input simulator: {}", input.error().message) };
    return input;
}

// Expects a part that is already lower-cased, since the names are compared exactly; keys_of sees
// to that.
std::optional<Key> key_of_part(std::string_view part)
{
    static constexpr std::pair<std::string_view, NamedKey> NAMES[] = {
        { "ctrl", NamedKey::Control }, { "control", NamedKey::Control }, { "alt", NamedKey::Alt },
        { "shift", NamedKey::Shift }, { "enter", NamedKey::Return }, { "return", NamedKey::Return },
        { "tab", NamedKey::Tab }, { "esc", NamedKey::Escape }, { "escape", NamedKey::Escape },
        { "del", NamedKey::Delete }, { "delete", NamedKey::Delete },
    };
    // Bytes of non-ASCII text fail this test whether char is signed (negative) or unsigned (0x80
    // and up). A single space passes and is a key of its own.
    if (part.size() == 1 && part[0] >= 0x20 && part[0] < 0x7f)
        return Key { char32_t(part[0]) };
    for (auto const& [name, key] : NAMES)
        if (part == name)
            return Key { key };
    return std::nullopt;
}

// The keys of one combination, in the order they are pressed.
std::vector<Key> keys_of(std::string_view text)
{
    // The parts are views into this copy, so it has to outlive the loop. The keys hold values, not
    // views, and may be returned.
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::vector<Key> keys;
    std::string_view rest = lowered;
    while (true) {
        // Without a further "+", plus is npos and substr takes the whole rest, which is the last
        // part. "ctrl+" gives "ctrl" and then an empty part, which matches no key and is skipped.
        auto plus = rest.find('+');
        if (auto key = key_of_part(rest.substr(0, plus)))
            keys.push_back(*key);
        if (plus == std::string_view::npos)
            break;
        rest.remove_prefix(plus + 1);
    }
    return keys;
}

// A JSON number, or a string that is a decimal number as a whole ("100.7",
// "-3", "1e3", "+2", "inf", "nan"); nullopt for anything else.
std::optional<double> coordinate_arg(json const& args, std::string_view key)
{
    if (!args.is_object())
        return std::nullopt;
    auto found = args.find(key);
    if (found == args.end())
        return std::nullopt;
    if (found->is_number())
        return found->get<double>();
    auto text = text_arg(args, key);
    if (!text || text->empty())
        return std::nullopt;
    std::string_view digits = *text;
    // std::from_chars takes a leading "-" but no "+", so one "+" is removed here. The second sign
    // is checked because "+-3" would otherwise be read as -3.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-' || digits.front() == '+')
            return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number followed by other text, such as "12px", stops before the end and is refused;
    // "1e999" is refused as out of range.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Truncated toward zero, held within the 32-bit range; NaN is 0.
std::int32_t whole_pixels(double value)
{
    // NaN would pass through std::clamp unchanged, and casting it to an integer is undefined
    // behaviour.
    if (std::isnan(value))
        return 0;
    // Both limits are exact as doubles, so the cast below stays in range: 100.7 becomes 100, -3.9
    // becomes -3 and 1e12 becomes 2147483647.
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::trunc(value), low, high));
}

// JSON has no number for infinity or NaN, which coordinate_arg can return for "inf" and "nan".
json number_or_null(double value)
{
    return std::isfinite(value) ? json(value) : json(nullptr);
}

}

Result<json> window_type_text(json const& args, NativeToolContext& context)
{
    auto text = text_arg(args, "text");
    if (!text)
        return Error { "Missing text" };
    auto& desktop = *KESMOR_TRY(desktop_context(context, "window_type_text"));
    auto input = KESMOR_TRY(open_input(desktop));
    if (auto typed = input->type_text(*text); !typed.ok())
        return Error { fmt::format("Failed to type: {}", typed.error().message) };
    return json { { "characters", utf8::length(*text) }, { "typed", true } };
}

Result<json> window_send_keys(json const& args, NativeToolContext& context)
{
    auto keys = text_arg(args, "keys");
    if (!keys)
        return Error { "Missing keys" };
    auto& desktop = *KESMOR_TRY(desktop_context(context, "window_send_keys"));
    auto input = KESMOR_TRY(open_input(desktop));

    auto combination = keys_of(*keys);
    std::vector<Key> down;
    // Keys left down would stay down for the whole desktop: every key that
    // was pressed is let go, whatever failed.
    auto release_all = [&]() -> std::optional<Error> {
        std::optional<Error> first_failure;
        // Last pressed, first released: for ctrl+shift+t the order is t, shift, ctrl. The loop
        // goes on after a failure and keeps the first error.
        for (auto key = down.rbegin(); key != down.rend(); ++key)
            if (auto released = input->release(*key); !released.ok() && !first_failure)
                first_failure = Error { fmt::format("Failed to release key: {}", released.error().message) };
        down.clear();
        return first_failure;
    };
    for (auto const& key : combination) {
        if (auto pressed = input->press(key); !pressed.ok()) {
            (void)release_all();
            return Error { fmt::format("Failed to press key: {}", pressed.error().message) };
        }
        // Added only after a successful press, so release_all never releases a key that failed to
        // go down.
        down.push_back(key);
    }
    if (auto failure = release_all())
        return *failure;
    return json { { "keys", *keys }, { "sent", true } };
}

Result<json> window_click(json const& args, NativeToolContext& context)
{
    auto x = coordinate_arg(args, "x");
    if (!x)
        return Error { "Missing x coordinate" };
    auto y = coordinate_arg(args, "y");
    if (!y)
        return Error { "Missing y coordinate" };
    auto& desktop = *KESMOR_TRY(desktop_context(context, "window_click"));
    auto input = KESMOR_TRY(open_input(desktop));
    // The pointer has to move first, because click() takes no position.
    if (auto moved = input->move_pointer(whole_pixels(*x), whole_pixels(*y)); !moved.ok())
        return Error { fmt::format("Failed to move mouse: {}", moved.error().message) };
    if (auto clicked = input->click(); !clicked.ok())
        return Error { fmt::format("Failed to click: {}", clicked.error().message) };
    // Answers the coordinates as read, not the pixels used: "100.7" clicks at 100 and answers
    // 100.7.
    return json { { "clicked", true }, { "x", number_or_null(*x) }, { "y", number_or_null(*y) } };
}

}
