#pragma once

#include "platform/result.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kesmor::platform {

// When a run is over, besides its deadline.
enum class RunEnd {
    // When the direct child has ended and what its pipes hold at that moment
    // has been read. A background process it started lives on, holding the
    // pipes if it likes: shells and scripts.
    ChildExited,
    // When the child's standard output has reached its end; a child still
    // alive linger_after_output later has its group killed. Programs whose
    // whole output is the answer: tool servers.
    OutputClosed,
};

// What happens to a stream's bytes past max_output_bytes.
enum class OutputOverflow {
    // The first max_output_bytes are kept (cut back to a UTF-8 character
    // boundary), the rest read and dropped; the run goes on.
    Truncate,
    // The run stops at once: the group is killed and reaped, and the outcome
    // says which stream overflowed.
    Fail,
};

// One child process. Nothing here passes through a shell: argv goes to the
// program as it stands.
struct ProcessSpec {
    // argv[0] is the program: a path when it holds a "/", otherwise searched
    // in PATH (empty and relative PATH entries skipped).
    std::vector<std::string> argv;

    // Written to the child's standard input, which is then closed; the write
    // runs inside the same poll loop as the reads, so a child that never reads
    // cannot stall the call beyond its deadline. Without a value the child's
    // standard input is /dev/null.
    std::optional<std::string> stdin_bytes;

    // Variables set in (or, with no value, removed from) the child's own
    // environment on top of this process's one. This process's environment is
    // never changed.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;

    // The child's working folder; this process's own when empty.
    std::string working_directory;

    // From the start; at the deadline the child's whole process group is
    // killed (SIGKILL) and the direct child reaped.
    std::chrono::milliseconds timeout { 60'000 };

    RunEnd end = RunEnd::ChildExited;
    std::chrono::milliseconds linger_after_output { 2'000 };  // RunEnd::OutputClosed only

    // Per stream.
    std::size_t max_output_bytes = 1 << 20;
    OutputOverflow overflow = OutputOverflow::Truncate;
};

enum class StreamId { Stdout, Stderr };

struct ProcessOutcome {
    // The exit status, or 128 + the signal that ended the child. Also set,
    // from the reaped status, when the run timed out or overflowed.
    int exit_code = 0;
    bool timed_out = false;
    // The stream that passed max_output_bytes under OutputOverflow::Fail.
    std::optional<StreamId> overflowed;
    // Set when writing stdin_bytes failed (the child closed its input early,
    // say): the system's text, such as "Broken pipe". The run still ends as
    // its RunEnd says.
    std::optional<std::string> stdin_error;

    // Raw bytes as the child wrote them, cut as max_output_bytes says. Callers
    // that show them as text replace invalid UTF-8 (platform/utf8.h).
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Starts child processes and waits for them. Each child runs in a process
// group of its own, with default signal dispositions and an empty signal mask,
// and with no descriptor of this process beyond 0, 1 and 2; every child it
// starts is reaped before run returns. Any thread; runs may overlap.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Fails, with nothing left running, when the program cannot be found or
    // started: "No such file or directory" and the like (strerror's text of
    // the failure), or the reason a pipe could not be made. A non-zero exit, a
    // timeout or an overflow is an outcome, not a failure.
    virtual Result<ProcessOutcome> run(ProcessSpec const& spec) = 0;
};

}
