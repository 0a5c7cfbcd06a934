#pragma once

#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::bridge {

// Reads the keyed arguments of one command request from its JSON payload.
// The type of the destination picks the argument type:
//
//   std::string                  text                required
//   std::optional<std::string>   optional text       absent or null: none
//   std::int32_t                 integer32           required
//   std::optional<std::int32_t>  optional integer32  absent or null: none
//   std::optional<std::int64_t>  optional integer64  absent or null: none
//   std::uint32_t                unsigned32          required
//   bool                         boolean             required
//   std::optional<bool>          optional boolean    absent or null: none
//   std::vector<std::string>     text list           required
//   nlohmann::json               JSON array          required
//   std::optional<std::map<…>>   optional text map   absent or null: none
//
// A required key that is absent, or a value that does not fit its type
// (including null for a required argument), fails the read with
// "invalid args `{key}` for command `{command}`: {reason}", where the reason is
// "command {command} missing required key {key}" or the JSON reader's own
// description of the mismatch (json_reader.h). Keys the command does not read
// are ignored. A payload that is not a JSON object has no keys.
//
// Holds references to the command name and the payload, which must outlive it.
// Any thread.
class ArgumentReader {
public:
    ArgumentReader(std::string_view command, nlohmann::json const& payload);

    std::string_view command() const { return m_command; }

    Result<void> read(std::string_view key, std::string& out) const;
    Result<void> read(std::string_view key, std::optional<std::string>& out) const;
    Result<void> read(std::string_view key, std::int32_t& out) const;
    Result<void> read(std::string_view key, std::optional<std::int32_t>& out) const;
    Result<void> read(std::string_view key, std::optional<std::int64_t>& out) const;
    Result<void> read(std::string_view key, std::uint32_t& out) const;
    Result<void> read(std::string_view key, bool& out) const;
    Result<void> read(std::string_view key, std::optional<bool>& out) const;
    Result<void> read(std::string_view key, std::vector<std::string>& out) const;
    Result<void> read(std::string_view key, nlohmann::json& out) const;
    Result<void> read(std::string_view key, std::optional<std::map<std::string, std::string>>& out) const;

    // A required argument of a structured type, read by its own reader:
    // reader(value) returns the value or an Error whose message is the reason.
    template<typename T, typename Reader>
    Result<void> read_with(std::string_view key, T& out, Reader&& reader) const
    {
        auto const* value = KESMOR_TRY(find_required(key));
        auto result = reader(*value);
        if (!result.ok())
            return invalid(key, result.error().message);
        out = std::move(result.value());
        return {};
    }

private:
    // The value under key, or nullptr when the key is absent.
    nlohmann::json const* find(std::string_view key) const;
    Result<nlohmann::json const*> find_required(std::string_view key) const;
    Error missing(std::string_view key) const;
    Error invalid(std::string_view key, std::string_view reason) const;

    template<typename T, typename Reader>
    Result<void> read_optional(std::string_view key, std::optional<T>& out, Reader reader) const;

    std::string_view m_command;
    nlohmann::json const& m_payload;
};

}
