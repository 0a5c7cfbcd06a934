#pragma once

#include "platform/desktop_windows.h"

#include <vector>

namespace kesmor::platform {

// Windows, or a failure, that a test sets; records the activations.
class FakeDesktopWindows final : public DesktopWindows {
public:
    Result<std::vector<DesktopWindow>> windows = std::vector<DesktopWindow>();
    std::vector<std::uint32_t> activated;

    Result<std::vector<DesktopWindow>> list() override { return windows; }

    Result<void> activate(std::uint32_t id) override
    {
        activated.push_back(id);
        return {};
    }
};

}
