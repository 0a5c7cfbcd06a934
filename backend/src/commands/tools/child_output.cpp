/*
 * Packs a finished child's result into one JSON object, repairing both outputs first because
 * nlohmann's dump throws on invalid UTF-8 by default.
 */
#include "commands/tools/child_output.h"

#include "platform/process_runner.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

namespace kesmor::tools {

nlohmann::json child_output(platform::ProcessOutcome const& outcome)
{
    return { { "exit_code", outcome.exit_code }, { "stderr", utf8::replace_invalid(outcome.stderr_bytes) },
        { "stdout", utf8::replace_invalid(outcome.stdout_bytes) } };
}

}
