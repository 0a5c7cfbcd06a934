#pragma once

#include "bridge/command.h"

#include <span>

namespace kesmor::bridge {

// The application's 51 commands, in their fixed order. Built once, on first
// use; any thread.
std::span<Command const> command_table();

}
