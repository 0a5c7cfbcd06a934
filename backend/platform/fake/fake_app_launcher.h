#pragma once

#include "platform/app_launcher.h"

#include <optional>
#include <vector>

namespace kesmor::platform {

// Records every name; fails every call with failure while it is set.
class FakeAppLauncher final : public AppLauncher {
public:
    std::vector<std::string> launched;
    std::optional<Error> failure;

    Result<void> launch(std::string const& name) override
    {
        if (failure)
            return *failure;
        launched.push_back(name);
        return {};
    }
};

}
