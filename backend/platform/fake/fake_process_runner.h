#pragma once

#include "platform/process_runner.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kesmor::platform {

// Records every spec and starts nothing. Each run answers, in this order of
// precedence: failure while it is set; respond's answer when it is set; the
// next of the queued outcomes; otherwise an outcome with exit code 0 and no
// output. Any thread; read the members once the runs are over.
class FakeProcessRunner final : public ProcessRunner {
public:
    std::vector<ProcessSpec> specs;
    std::optional<Error> failure;
    std::function<Result<ProcessOutcome>(ProcessSpec const&)> respond;
    std::deque<Result<ProcessOutcome>> outcomes;

    Result<ProcessOutcome> run(ProcessSpec const& spec) override
    {
        std::lock_guard lock(m_mutex);
        specs.push_back(spec);
        if (failure)
            return *failure;
        if (respond)
            return respond(spec);
        if (outcomes.empty())
            return ProcessOutcome {};
        auto next = std::move(outcomes.front());
        outcomes.pop_front();
        return next;
    }

    // An outcome that exits with the code and writes the two texts.
    static ProcessOutcome exited(int exit_code, std::string stdout_bytes = {}, std::string stderr_bytes = {})
    {
        ProcessOutcome outcome;
        outcome.exit_code = exit_code;
        outcome.stdout_bytes = std::move(stdout_bytes);
        outcome.stderr_bytes = std::move(stderr_bytes);
        return outcome;
    }

    // An outcome of a run that reached its deadline: killed, exit code 137.
    static ProcessOutcome timed_out()
    {
        ProcessOutcome outcome;
        outcome.exit_code = 128 + 9;
        outcome.timed_out = true;
        return outcome;
    }

private:
    std::mutex m_mutex;
};

}
