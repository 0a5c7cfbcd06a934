#pragma once

#include "platform/machine_id.h"

#include <optional>
#include <string>

namespace kesmor::platform {

// A machine whose id and host name a test sets. Set the fields before any
// other thread reads them.
class FakeMachineId final : public MachineId {
public:
    std::string id = "5f0c3a9e2b7d4e18a6c1f09d3b2e7a41";
    // When set, reading the id fails with this text.
    std::optional<std::string> id_failure;
    std::optional<std::string> host = "test-host";

    Result<std::string> machine_id() const override
    {
        if (id_failure)
            return Error { *id_failure };
        return id;
    }
    std::optional<std::string> host_name() const override { return host; }
};

}
