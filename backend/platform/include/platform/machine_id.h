#pragma once

#include "platform/result.h"

#include <optional>
#include <string>

namespace kesmor::platform {

// What names this computer: the operating system's stable machine id, which
// keys bound to the machine are derived from, and the computer's host name.
// Any thread.
class MachineId {
public:
    virtual ~MachineId() = default;

    // The machine id text with white space removed at both ends. The error is
    // the system's description of why no id could be read.
    virtual Result<std::string> machine_id() const = 0;

    // The computer's host name as the system gives it (the bytes may not be
    // valid UTF-8); nullopt when the system gives none.
    virtual std::optional<std::string> host_name() const = 0;
};

}
