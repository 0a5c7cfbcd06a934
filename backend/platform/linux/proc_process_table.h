#pragma once

#include "platform/process_table.h"

namespace kesmor::platform {

// The processes of /proc. A process is ended through a pidfd, so a signal
// never reaches a process that took over the pid of one that ended. Any
// thread.
class ProcProcessTable final : public ProcessTable {
public:
    Result<std::vector<ProcessEntry>> list() override;
    std::string executable_name(std::int64_t pid) override;
    std::int64_t max_pid() override;
    std::vector<Result<void>> end(std::vector<ProcessTarget> const& targets, std::chrono::milliseconds grace) override;
};

}
