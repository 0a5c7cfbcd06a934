/*
 * Ends or restarts the program for a page and holds two helpers for starting an instance:
 * current_arguments reads back the command line, and start_detached launches a program with such a
 * list. The command handler does neither itself but goes through the callbacks in ProcessControl.
 */
#include "services/process/process_service.h"

#include "services/service_arguments.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <spawn.h>

extern char** environ;

namespace kesmor::host {

Result<nlohmann::json> call_process_command(
    ProcessControl const& control, std::string_view command, nlohmann::json const& args)
{
    if (command == "exit") {
        auto code = KESMOR_TRY(arguments::optional_int(args, command, "code", 0));
        control.exit(code);
        return nlohmann::json(nullptr);
    }
    if (command == "restart") {
        // Relaunching comes before exit, since a failure could not be answered once the program is
        // ending.
        auto started = control.relaunch();
        if (!started.ok())
            return Error { fmt::format("Failed to restart: {}", started.error().message) };
        control.exit(0);
        return nlohmann::json(nullptr);
    }
    return Error { arguments::command_not_found("process", command) };
}

std::vector<std::string> current_arguments()
{
    // The kernel ends each argument with a zero byte, so "app", zero, "-x", zero splits into "app"
    // and "-x"; an empty argument is kept as an empty string. If the file cannot be opened, the
    // list is empty.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        argv.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return argv;
}

Result<void> start_detached(std::filesystem::path const& program, std::vector<std::string> const& argv)
{
    std::vector<char*> pointers;
    // The pointers borrow the strings of argv, which must stay unchanged until the spawn returns;
    // the null marks the end of the list.
    for (auto const& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The two signal sets above take effect only through these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    // The new instance owns nothing of this one but its standard streams.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return Error { fmt::format("cannot start {}: {}", program.string(), std::strerror(failed)) };
    return {};
}

}
