#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace kesmor::history {

// The value, or JSON null when there is none: every key of a record sent to
// the web tier is present.
template<typename T> nlohmann::json or_null(std::optional<T> const& value)
{
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

template<typename T> nlohmann::json or_null(std::optional<T>&& value)
{
    return value ? nlohmann::json(std::move(*value)) : nlohmann::json(nullptr);
}

}
