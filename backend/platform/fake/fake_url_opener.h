#pragma once

#include "platform/url_opener.h"

#include <optional>
#include <vector>

namespace kesmor::platform {

// Records every address; fails every call with failure while it is set.
class FakeUrlOpener final : public UrlOpener {
public:
    std::vector<std::string> opened;
    std::optional<Error> failure;

    Result<void> open(std::string const& url) override
    {
        if (failure)
            return *failure;
        opened.push_back(url);
        return {};
    }
};

}
