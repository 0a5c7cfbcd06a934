#pragma once

#include "platform/machine_id.h"

#include <atomic>

namespace kesmor::platform {

// A machine whose id and host name a test sets. Set the fields before any
// other thread reads them.
class FakeMachineId final : public MachineId {
public:
    std::string id = "5f0c3a9e2b7d4e18a6c1f09d3b2e7a41";
    // When set, reading the id fails with this text.
    std::optional<std::string> id_failure;
    std::optional<std::string> host = "test-host";
    mutable std::atomic<int> id_reads { 0 };

    Result<std::string> machine_id() const override
    {
        ++id_reads;
        if (id_failure)
            return Error { *id_failure };
        return id;
    }
    std::optional<std::string> host_name() const override { return host; }
};

}
