#pragma once

#include "platform/clipboard.h"

#include <optional>
#include <vector>

namespace kesmor::platform {

// A clipboard in memory that answers at once. set_text fails with failure
// while it is set, leaving the text as it was.
class FakeClipboard final : public Clipboard {
public:
    std::optional<std::string> text;
    std::optional<Error> failure;

    void request_text(std::function<void(std::optional<std::string>)> done) override { done(text); }

    Result<void> set_text(std::string const& value) override
    {
        if (failure)
            return *failure;
        text = value;
        return {};
    }
};

}
