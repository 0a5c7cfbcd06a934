#pragma once

#include "platform/tray.h"

#include <optional>

namespace kesmor::platform {

// Keeps what show() was given; a test picks entries with pick(). Fails show()
// with failure while it is set.
class FakeTray final : public Tray {
public:
    std::optional<TraySpec> shown;
    Handler handler;
    std::optional<Error> failure;

    Result<void> show(TraySpec spec, Handler on_pick) override
    {
        if (failure)
            return *failure;
        shown = std::move(spec);
        handler = std::move(on_pick);
        return {};
    }

    void pick(std::string const& id, std::uint32_t event_time = 4321) { handler(id, event_time); }

    void middle_click(std::uint32_t event_time = 4321) { pick(shown->middle_click_item, event_time); }
};

}
