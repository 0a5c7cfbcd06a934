#pragma once

#include "bridge/reply.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kesmor::bridge {

// One command request of the web tier, as the desktop host delivers it.
struct CommandRequest {
    std::string name;  // exact, case-sensitive
    nlohmann::json args;  // the payload object of camelCase argument keys
    std::string window;  // label of the calling window ("search" or "settings")
    Reply reply;
};

}
