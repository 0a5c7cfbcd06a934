#pragma once

#include "platform/global_shortcuts.h"

#include <map>
#include <optional>
#include <string>

namespace kesmor::platform {

// Records the grabbed combinations; a test presses one with press(). Fails
// add() for every combination in refused, with its text.
class FakeGlobalShortcuts final : public GlobalShortcuts {
public:
    std::map<std::string, Handler> grabbed;
    std::map<std::string, std::string> refused;  // accelerator -> error text

    Result<void> add(std::string const& accelerator, Handler on_press) override
    {
        if (auto found = refused.find(accelerator); found != refused.end())
            return Error { found->second };
        grabbed[accelerator] = std::move(on_press);
        return {};
    }

    void remove_all() override { grabbed.clear(); }

    // False when the combination is not grabbed.
    bool press(std::string const& accelerator, std::uint32_t event_time = 1234)
    {
        auto found = grabbed.find(accelerator);
        if (found == grabbed.end())
            return false;
        found->second(event_time);
        return true;
    }
};

}
