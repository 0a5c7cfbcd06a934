#pragma once

#include "platform/result.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Typed readers of the JSON arguments of host-service commands. A missing key
// gives "invalid args `{key}` for command `{command}`: command {command}
// missing required key {key}", a value of the wrong type "invalid args `{key}`
// for command `{command}`: expected {what}", as the application's own commands
// do. A null value counts as absent.
namespace kesmor::host::arguments {

Result<std::string> required_string(nlohmann::json const& args, std::string_view command, std::string_view key);

Result<bool> required_bool(nlohmann::json const& args, std::string_view command, std::string_view key);
Result<double> required_number(nlohmann::json const& args, std::string_view command, std::string_view key);
// Absent gives fallback.
Result<int> optional_int(nlohmann::json const& args, std::string_view command, std::string_view key, int fallback);
// A JSON array of strings.
Result<std::vector<std::string>> required_strings(
    nlohmann::json const& args, std::string_view command, std::string_view key);

// A resource id: a whole number from 1 up.
Result<std::uint64_t> required_id(nlohmann::json const& args, std::string_view command, std::string_view key);

// Any JSON value, null included; only a missing key fails.
Result<nlohmann::json const*> required_value(
    nlohmann::json const& args, std::string_view command, std::string_view key);

Result<nlohmann::json const*> required_object(
    nlohmann::json const& args, std::string_view command, std::string_view key);

// Null when absent.
Result<nlohmann::json const*> optional_object(
    nlohmann::json const& args, std::string_view command, std::string_view key);
Result<std::optional<std::string>> optional_string(
    nlohmann::json const& args, std::string_view command, std::string_view key);

// "Command plugin:{service}|{command} not found", for a name a service does
// not answer.
std::string command_not_found(std::string_view service, std::string_view command);

}
