#pragma once

#include "platform/notifier.h"

#include <optional>
#include <vector>

namespace kesmor::platform {

// Records every toast; fails every call with failure while it is set.
class FakeNotifier final : public Notifier {
public:
    std::vector<Toast> shown;
    std::optional<Error> failure;

    Result<void> show(Toast const& toast) override
    {
        if (failure)
            return *failure;
        shown.push_back(toast);
        return {};
    }
};

}
