#pragma once

#include "platform/process_table.h"

#include <map>
#include <optional>
#include <vector>

namespace kesmor::platform {

// A table of the test's own. end records its targets and answers from
// refusals (by pid) or success; an ended process leaves the table. list fails
// with failure while it is set.
class FakeProcessTable final : public ProcessTable {
public:
    std::vector<ProcessEntry> processes;
    std::map<std::int64_t, std::string> executables;
    std::map<std::int64_t, Error> refusals;
    std::optional<Error> failure;
    std::int64_t highest_pid = 4'194'304;
    std::vector<ProcessTarget> ended;
    std::chrono::milliseconds grace { 0 };

    Result<std::vector<ProcessEntry>> list() override
    {
        if (failure)
            return *failure;
        return processes;
    }

    std::string executable_name(std::int64_t pid) override
    {
        auto found = executables.find(pid);
        return found == executables.end() ? std::string() : found->second;
    }

    std::int64_t max_pid() override { return highest_pid; }

    std::vector<Result<void>> end(std::vector<ProcessTarget> const& targets, std::chrono::milliseconds wait) override
    {
        grace = wait;
        std::vector<Result<void>> results;
        for (auto const& target : targets) {
            ended.push_back(target);
            if (auto refused = refusals.find(target.pid); refused != refusals.end()) {
                results.push_back(refused->second);
                continue;
            }
            auto gone = std::erase_if(processes, [&](ProcessEntry const& p) { return p.pid == target.pid; });
            results.push_back(gone ? Result<void>() : Result<void>(Error { "No such process" }));
        }
        return results;
    }
};

}
