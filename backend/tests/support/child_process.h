#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kesmor::testing {

// A program started by a test, in its own process group, with its standard
// output and error collected in files. Killed (the whole group) and reaped
// when the object ends, if it is still running.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;
        // Added to (or replacing values of) the test's own environment.
        std::map<std::string, std::string> env;
        std::filesystem::path output_folder;
    };

    explicit ChildProcess(Options options);
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }

    // The exit status (or 128 + signal) once the child ended within the limit.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

    // Sends a signal to the process group.
    void signal(int number);

    std::string standard_output() const;
    std::string standard_error() const;

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::filesystem::path m_out;
    std::filesystem::path m_err;
};

// Polls condition until it holds or the limit passes; true when it held.
template<typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        struct timespec pause { 0, 20'000'000 };
        nanosleep(&pause, nullptr);
    }
}

// Runs a command to its end and returns its standard output (trimmed of the
// final line break) and its exit status.
struct CommandOutput {
    std::string output;
    int status;
};
CommandOutput run_command(std::vector<std::string> const& argv);

}
