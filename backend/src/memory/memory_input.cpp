/*
 * Turns JSON into a MemoryInput, or into an error that names the offending field. Text is first
 * parsed under a callback that watches for repeated fields, then takes the same path as an already
 * parsed value. That path splits by form, object or array, and both forms hand each value to one
 * per-field reader that works by index. The field table ties the two together: its order gives the
 * array positions, the reader's cases and which fields are required.
 */
#include "memory/memory_input.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <set>

namespace kesmor::memory {

namespace {

    using nlohmann::json;

    // The order is relied on in three places: the array form's positions, the case numbers in
    // read_field, and the required fields, which must stay in front.
    constexpr std::array<std::string_view, 6> FIELDS { "memory_type", "content", "summary", "importance", "tags",
        "source_session_id" };
    constexpr std::size_t REQUIRED_FIELDS = 2; // the first two

    // Words a value for the error messages. Containers are only named, so a large one does not end
    // up in the message.
    std::string describe(json const& value)
    {
        switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.dump());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case json::value_t::string:
            // The default dump throws on invalid UTF-8, which a value built in code can hold;
            // replacing the bad bytes keeps the error path from failing itself.
            return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        default:
            return "a binary value";
        }
    }

    Error invalid_type(json const& value, std::string_view expected, std::string_view field)
    {
        return Error { fmt::format("invalid type: {}, expected {} for field `{}`", describe(value), expected, field) };
    }

    Result<std::string> read_text(json const& value, std::string_view field)
    {
        if (!value.is_string())
            return invalid_type(value, "a string", field);
        return value.get<std::string>();
    }

    Result<std::optional<std::string>> read_optional_text(json const& value, std::string_view field)
    {
        // An explicit null counts the same as an absent key.
        if (value.is_null())
            return std::optional<std::string>();
        return std::optional(KESMOR_TRY(read_text(value, field)));
    }

    Result<std::optional<std::int32_t>> read_importance(json const& value, std::string_view field)
    {
        if (value.is_null())
            return std::optional<std::int32_t>();
        // True for signed and unsigned integers alike, but not for floats, so 5.0 is a type error
        // even though its value is whole.
        if (!value.is_number_integer())
            return invalid_type(value, "a 32-bit integer", field);
        // The library stores signed and unsigned integers apart, and each is compared in its own
        // type. Read as signed, 18446744073709551615 would turn into -1 and pass. Here 2147483647
        // and -2147483648 fit, while 2147483648 does not.
        bool fits = value.is_number_unsigned()
            ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
            : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min()
                && value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        if (!fits)
            return Error { fmt::format(
                "invalid value: integer `{}`, expected a 32-bit integer for field `{}`", value.dump(), field) };
        return std::optional(value.get<std::int32_t>());
    }

    Result<std::optional<std::vector<std::string>>> read_tags(json const& value, std::string_view field)
    {
        if (value.is_null())
            return std::optional<std::vector<std::string>>();
        if (!value.is_array())
            return invalid_type(value, "an array of strings", field);
        std::vector<std::string> tags;
        tags.reserve(value.size());
        // Elements go through the required-text reader, so a null inside the array is an error
        // although a null in place of the whole array is not. The first bad element ends the
        // reading.
        for (auto const& tag : value)
            tags.push_back(KESMOR_TRY(read_text(tag, field)));
        return std::optional(std::move(tags));
    }

    // Reads field number index of the declaration order into input.
    Result<void> read_field(std::size_t index, json const& value, MemoryInput& input)
    {
        auto field = FIELDS[index];
        switch (index) {
        case 0:
            input.memory_type = KESMOR_TRY(read_text(value, field));
            break;
        case 1:
            input.content = KESMOR_TRY(read_text(value, field));
            break;
        case 2:
            input.summary = KESMOR_TRY(read_optional_text(value, field));
            break;
        case 3:
            input.importance = KESMOR_TRY(read_importance(value, field));
            break;
        case 4:
            input.tags = KESMOR_TRY(read_tags(value, field));
            break;
        // Index 5, the last entry of the table; callers never pass a larger one.
        default:
            input.source_session_id = KESMOR_TRY(read_optional_text(value, field));
            break;
        }
        return {};
    }

    Result<MemoryInput> read_object(json const& object)
    {
        MemoryInput input;
        // Only the first missing required field is remembered, and it is reported after the loop.
        // A type error in a field that is present therefore wins: {"importance": "x"} complains
        // about importance, while {} complains about memory_type.
        std::optional<std::string_view> missing;
        for (std::size_t index = 0; index < FIELDS.size(); ++index) {
            auto found = object.find(FIELDS[index]);
            if (found != object.end())
                KESMOR_TRY(read_field(index, *found, input));
            else if (index < REQUIRED_FIELDS && !missing)
                missing = FIELDS[index];
        }
        if (missing)
            return Error { fmt::format("missing field `{}`", *missing) };
        return input;
    }

    Result<MemoryInput> read_array(json const& array)
    {
        // Checked before any element is read, because indexing a const array past its end is
        // undefined.
        if (array.size() != FIELDS.size())
            return Error { fmt::format(
                "invalid length {}, expected struct MemoryInput with 6 elements", array.size()) };
        MemoryInput input;
        for (std::size_t index = 0; index < FIELDS.size(); ++index)
            KESMOR_TRY(read_field(index, array[index], input));
        return input;
    }

}

Result<MemoryInput> read_memory_input(json const& value)
{
    if (value.is_object())
        return read_object(value);
    if (value.is_array())
        return read_array(value);
    return Error { fmt::format("invalid type: {}, expected struct MemoryInput", describe(value)) };
}

Result<MemoryInput> parse_memory_input(std::string_view text)
{
    // A parsed object keeps only the last of two equal keys, so repeated fields
    // are caught while parsing: the keys of the outermost object only, as any
    // nested object is an ignored key's value or a type error anyway.
    bool outer_is_object = false;
    std::set<std::string, std::less<>> seen;
    std::optional<std::string> duplicate;
    auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth == 0 && event == json::parse_event_t::object_start)
            outer_is_object = true;
        // The outermost object starts at depth 0 and its keys come at depth 1; keys of deeper
        // objects have a higher depth. Once a duplicate is found, later ones are not recorded.
        if (outer_is_object && depth == 1 && event == json::parse_event_t::key && !duplicate) {
            auto const& key = parsed.get_ref<std::string const&>();
            bool is_field = std::find(FIELDS.begin(), FIELDS.end(), key) != FIELDS.end();
            if (is_field && !seen.insert(key).second)
                duplicate = key;
        }
        // Returning false would drop the value from the result; the callback only observes.
        return true;
    };
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
    json value = json::parse(text, watch, false);
    if (value.is_discarded())
        return Error { "the memory is not valid JSON" };
    // Reported before any field is read: {"content": "a", "content": "b"} is a duplicate error,
    // not a missing memory_type.
    if (duplicate)
        return Error { fmt::format("duplicate field `{}`", *duplicate) };
    return read_memory_input(value);
}

}
