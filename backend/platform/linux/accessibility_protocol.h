/*
 * Converts the accessibility results to JSON and back. nlohmann::json finds these to_json and
 * from_json overloads by argument-dependent lookup, so they belong in the namespace of the types
 * they convert. Each pair must agree on its keys or positions, since one process writes what the
 * other reads.
 */
#pragma once

// What AtspiAccessibility and its helper process say to each other: one JSON
// object per line. A request names its "op" ("focused", "invoke", "read",
// "read_first_named") with its arguments; the answer holds "error", or the
// result under "element", "outcome" or "lines" (null for nothing).

#include "platform/accessibility.h"

#include <nlohmann/json.hpp>

namespace kesmor::platform {

inline void to_json(nlohmann::json& out, ScreenRect const& rect)
{
    out = { { "height", rect.height }, { "width", rect.width }, { "x", rect.x }, { "y", rect.y } };
}

// A missing key or a value that is not a number throws.
inline void from_json(nlohmann::json const& in, ScreenRect& rect)
{
    rect = { in.at("x").get<std::int32_t>(), in.at("y").get<std::int32_t>(), in.at("width").get<std::int32_t>(),
        in.at("height").get<std::int32_t>() };
}

namespace protocol {

// Null keeps a text that could not be read apart from an empty one.
inline nlohmann::json optional_text(std::optional<std::string> const& text)
{
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The counterpart of optional_text: a missing key, null or a value of another type reads as
// nullopt, without throwing.
inline std::optional<std::string> text_or_nothing(nlohmann::json const& in, char const* key)
{
    auto found = in.find(key);
    if (found == in.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

}

inline void to_json(nlohmann::json& out, AccessibleElement const& element)
{
    using protocol::optional_text;
    out = { { "automation_id", optional_text(element.automation_id) }, { "class_name", optional_text(element.class_name) },
        { "control_type", optional_text(element.control_type) }, { "name", optional_text(element.name) },
        { "value", optional_text(element.value) } };
}

inline void from_json(nlohmann::json const& in, AccessibleElement& element)
{
    using protocol::text_or_nothing;
    // By position, in the order of the struct's members, not in the key order used by to_json.
    element = { text_or_nothing(in, "name"), text_or_nothing(in, "automation_id"), text_or_nothing(in, "class_name"),
        text_or_nothing(in, "control_type"), text_or_nothing(in, "value") };
}

// nlohmann's macro maps an unknown text to the first pair, so NotFound must stay first: "clicked"
// would read as NotFound.
NLOHMANN_JSON_SERIALIZE_ENUM(InvokeOutcome::Kind,
    {
        { InvokeOutcome::Kind::NotFound, "not_found" },
        { InvokeOutcome::Kind::Invoked, "invoked" },
        { InvokeOutcome::Kind::NeedsPointer, "needs_pointer" },
    })

inline void to_json(nlohmann::json& out, InvokeOutcome const& outcome)
{
    out = { { "bounds", outcome.bounds ? nlohmann::json(*outcome.bounds) : nlohmann::json(nullptr) },
        { "error", outcome.error }, { "kind", outcome.kind }, { "window_title", outcome.window_title } };
}

// Stricter than the element's texts: all four keys must be there, and bounds must be null when
// there are none.
inline void from_json(nlohmann::json const& in, InvokeOutcome& outcome)
{
    outcome.kind = in.at("kind").get<InvokeOutcome::Kind>();
    outcome.window_title = in.at("window_title").get<std::string>();
    outcome.error = in.at("error").get<std::string>();
    auto const& bounds = in.at("bounds");
    outcome.bounds = bounds.is_null() ? std::nullopt : std::optional(bounds.get<ScreenRect>());
}

inline void to_json(nlohmann::json& out, ElementLine const& line)
{
    // An array without keys, such as [2, "ControlType.Button", "Save", "save-button"]; from_json
    // reads the same four positions.
    out = nlohmann::json::array({ line.depth, line.control_type, line.name, line.automation_id });
}

inline void from_json(nlohmann::json const& in, ElementLine& line)
{
    line = { in.at(0).get<int>(), in.at(1).get<std::string>(), in.at(2).get<std::string>(), in.at(3).get<std::string>() };
}

}
