#pragma once

#include "platform/process_runner.h"

namespace kesmor::platform {

// Child processes through posix_spawn. The program is looked up on the
// child's own PATH; in the child the pipes' ends become descriptors 0 to 2
// and every other descriptor is closed, the child leads a process group of
// its own, and every signal is at its default and unblocked. The calling
// thread watches the pipes and a pidfd of the child in one poll loop, so
// output, input, the child's end and the deadline need no thread of their
// own. Any thread; runs may overlap.
class PosixSpawnRunner final : public ProcessRunner {
public:
    Result<ProcessOutcome> run(ProcessSpec const& spec) override;
};

}
