/*
 * Turns the keyed values of a command's JSON payload into typed C++ values, or into an error that
 * names the key and the command. Each overload looks its key up through find; texts are copied
 * directly, and other types go through a json_reader function whose reason invalid wraps. An
 * absent key fails a required read, while an absent key or a null clears an optional destination.
 * A read that fails leaves its destination as it was.
 */
#include "bridge/argument_reader.h"

#include "bridge/json_reader.h"

#include <fmt/format.h>

namespace kesmor::bridge {

using json = nlohmann::json;

ArgumentReader::ArgumentReader(std::string_view command, json const& payload)
    : m_command(command)
    , m_payload(payload)
{
}

json const* ArgumentReader::find(std::string_view key) const
{
    // Tested first because get_ref throws when the value is not an object.
    if (!m_payload.is_object())
        return nullptr;
    // The object's own map, searched by the key as it is: the JSON value's
    // find builds and compares iterators of every kind of value.
    auto const& object = m_payload.get_ref<json::object_t const&>();
    // The map's comparator is transparent, so the string_view is compared as it is and no
    // std::string is built for the lookup.
    auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

Result<json const*> ArgumentReader::find_required(std::string_view key) const
{
    if (auto const* value = find(key))
        return value;
    return missing(key);
}

Error ArgumentReader::missing(std::string_view key) const
{
    // With command x and key k the whole text is "invalid args `k` for command `x`: command x
    // missing required key k".
    return invalid(key, fmt::format("command {} missing required key {}", m_command, key));
}

Error ArgumentReader::invalid(std::string_view key, std::string_view reason) const
{
    return Error { fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason) };
}

template<typename T, typename Reader>
Result<void> ArgumentReader::read_optional(std::string_view key, std::optional<T>& out, Reader reader) const
{
    auto const* value = find(key);
    if (!value || value->is_null()) {
        // Cleared rather than left alone, so that a default or an earlier value in the argument
        // record does not pass for one the page sent.
        out.reset();
        return {};
    }
    auto result = reader(*value);
    if (!result.ok())
        return invalid(key, result.error().message);
    out = std::move(result.value());
    return {};
}

// Most arguments are texts: one that is a string is copied straight into out,
// without a Result of its own; any other value gets the reader's reason.
Result<void> ArgumentReader::read(std::string_view key, std::string& out) const
{
    auto const* value = find(key);
    if (!value)
        return missing(key);
    if (auto const* text = value->get_ptr<std::string const*>()) {
        out = *text;
        return {};
    }
    // Called only for its error text. This relies on read_string refusing every value that get_ptr
    // did not see as a string, since error() is taken without a check.
    return invalid(key, read_string(*value).error().message);
}

Result<void> ArgumentReader::read(std::string_view key, std::optional<std::string>& out) const
{
    auto const* value = find(key);
    if (!value || value->is_null()) {
        out.reset();
        return {};
    }
    if (auto const* text = value->get_ptr<std::string const*>()) {
        out = *text;
        return {};
    }
    return invalid(key, read_string(*value).error().message);
}

Result<void> ArgumentReader::read(std::string_view key, std::int32_t& out) const
{
    return read_with(key, out, read_i32);
}

Result<void> ArgumentReader::read(std::string_view key, std::optional<std::int32_t>& out) const
{
    return read_optional(key, out, read_i32);
}

Result<void> ArgumentReader::read(std::string_view key, std::optional<std::int64_t>& out) const
{
    return read_optional(key, out, read_i64);
}

Result<void> ArgumentReader::read(std::string_view key, std::uint32_t& out) const
{
    return read_with(key, out, read_u32);
}

Result<void> ArgumentReader::read(std::string_view key, bool& out) const
{
    return read_with(key, out, read_bool);
}

Result<void> ArgumentReader::read(std::string_view key, std::optional<bool>& out) const
{
    return read_optional(key, out, read_bool);
}

Result<void> ArgumentReader::read(std::string_view key, std::vector<std::string>& out) const
{
    return read_with(key, out, read_string_list);
}

Result<void> ArgumentReader::read(std::string_view key, json& out) const
{
    return read_with(key, out, read_array);
}

Result<void> ArgumentReader::read(std::string_view key, std::optional<std::map<std::string, std::string>>& out) const
{
    return read_optional(key, out, read_string_map);
}

}
