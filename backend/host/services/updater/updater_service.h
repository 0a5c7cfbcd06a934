#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string_view>

namespace kesmor::host {

// "The update check is not available in this version of Kesmor yet".
inline constexpr char const* UPDATE_CHECK_NOT_BUILT = "The update check is not available in this version of Kesmor yet";

// The "updater" service: check {} answers what check answers, or fails with
// UPDATE_CHECK_NOT_BUILT when there is none, since nothing may claim that the
// program is up to date when nobody looked. Downloading and installing are
// never the pages' to start. Any thread; blocks for the check.
Result<nlohmann::json> call_updater_command(std::string_view command, std::function<Result<nlohmann::json>()> const& check);

}
