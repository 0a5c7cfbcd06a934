#pragma once

#include "platform/active_window.h"

#include <atomic>

namespace kesmor::platform {

// A foreground window whose title, or failure, a test sets; counts the probes.
class FakeActiveWindow final : public ActiveWindow {
public:
    Result<std::string> title = std::string();
    std::atomic<int> probes = 0;

    Result<std::string> foreground_title() override
    {
        ++probes;
        return title;
    }
};

}
