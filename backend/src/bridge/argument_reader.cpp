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
    if (!m_payload.is_object())
        return nullptr;
    auto found = m_payload.find(key);
    return found == m_payload.end() ? nullptr : &*found;
}

Result<json const*> ArgumentReader::find_required(std::string_view key) const
{
    if (auto const* value = find(key))
        return value;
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
        out.reset();
        return {};
    }
    auto result = reader(*value);
    if (!result.ok())
        return invalid(key, result.error().message);
    out = std::move(result).value();
    return {};
}

Result<void> ArgumentReader::read(std::string_view key, std::string& out) const
{
    return read_with(key, out, read_string);
}

Result<void> ArgumentReader::read(std::string_view key, std::optional<std::string>& out) const
{
    return read_optional(key, out, read_string);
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
