#pragma once

#include "platform/machine_id.h"

#include <filesystem>
#include <vector>

namespace kesmor::platform {

// The machine id of systemd and D-Bus, read from the first of its files that
// holds one, and the kernel's host name. Any thread.
class MachineIdFiles final : public MachineId {
public:
    MachineIdFiles();
    // Tests name other files; they are tried in order.
    explicit MachineIdFiles(std::vector<std::filesystem::path> candidates);

    Result<std::string> machine_id() const override;
    std::optional<std::string> host_name() const override;

private:
    std::vector<std::filesystem::path> m_candidates;
};

}
