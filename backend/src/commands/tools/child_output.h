#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kesmor::platform {
struct ProcessOutcome;
}

namespace kesmor::tools {

// {"exit_code", "stderr", "stdout"} of a finished child: both outputs as
// text, invalid UTF-8 replaced by U+FFFD, nothing trimmed. A non-zero exit is
// no failure.
nlohmann::json child_output(platform::ProcessOutcome const& outcome);

}
