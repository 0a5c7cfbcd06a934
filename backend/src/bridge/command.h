#pragma once

#include "bridge/argument_reader.h"
#include "bridge/command_context.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string_view>

namespace kesmor::bridge {

enum class Run {
    Inline,  // one at a time, in arrival order, on the command worker
    Async,  // on the pool, alongside any other command
};

// One row of a command table. invoke reads the command's arguments and calls its
// body; it answers the body's JSON result, or the argument error or the body's
// error text with which the request is rejected.
struct Command {
    std::string_view name;
    Run run;
    std::function<Result<nlohmann::json>(ArgumentReader const& arguments, CommandContext& context)> invoke;
};

}
