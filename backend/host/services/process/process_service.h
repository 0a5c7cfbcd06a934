#pragma once

#include "platform/result.h"

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::host {

// How the "process" service ends and restarts the program.
struct ProcessControl {
    // Ends the event loop; the program then exits with the status.
    std::function<void(int status)> exit;
    // Starts a new instance of the program, not waiting for it.
    std::function<Result<void>()> relaunch;
};

// Answers one command of the "process" service:
//   exit {code?}  -> null; the program ends with code (0 when absent)
//   restart {}    -> null; a new instance starts, then this one ends with
//                    status 0. Fails with "Failed to restart: {reason}" and
//                    the program goes on.
// GTK thread.
Result<nlohmann::json> call_process_command(
    ProcessControl const& control, std::string_view command, nlohmann::json const& args);

// The arguments this process was started with, argv[0] first.
std::vector<std::string> current_arguments();

// Starts program with argv (argv[0] first) in a session of its own, with the
// default signal dispositions, an empty signal mask and only the standard
// descriptors inherited; the child is not waited for. Fails with the system's
// text.
Result<void> start_detached(std::filesystem::path const& program, std::vector<std::string> const& argv);

}
