#pragma once

#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesmor::platform {

// One process as the system lists it.
struct ProcessEntry {
    std::int64_t pid = 0;
    // The name the system keeps for it (at most 15 bytes on Linux), as it
    // stands: it may hold blanks and need not be valid UTF-8.
    std::string name;
    // User and system processor time together.
    std::uint64_t cpu_milliseconds = 0;
    std::uint64_t resident_kib = 0;
    // With the pid, names this one process: a later process that is given
    // the same pid has another start.
    std::uint64_t started = 0;
};

// A process to end: the pid, and, when it came from list, its start.
struct ProcessTarget {
    std::int64_t pid = 0;
    std::optional<std::uint64_t> started;
};

// The processes of the system. Any thread.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // Every process there is, by pid; one that ends while the table is read
    // is left out. Fails only when the table cannot be read at all.
    virtual Result<std::vector<ProcessEntry>> list() = 0;

    // The file name of the program the process runs, or empty when the
    // system does not show it (a kernel thread, another user's process).
    virtual std::string executable_name(std::int64_t pid) = 0;

    // The highest pid the system gives out.
    virtual std::int64_t max_pid() = 0;

    // Asks every target to end (SIGTERM) and kills (SIGKILL) those still
    // running once grace has passed; waits until they are gone or a little
    // longer has passed. One result per target, in order: success when it
    // ended, else the reason ("No such process", "Operation not permitted",
    // and the like). A target whose pid now names a process of another start
    // is not touched and gives "No such process".
    virtual std::vector<Result<void>> end(std::vector<ProcessTarget> const& targets, std::chrono::milliseconds grace)
        = 0;
};

}
