#pragma once

#include "platform/global_shortcuts.h"

#include <memory>
#include <vector>

namespace kesmor::platform {

// Global shortcuts as passive key grabs on the X root window, made through
// keybinder (which also grabs the combination with Caps Lock and Num Lock on,
// so that those do not swallow it). GTK thread, every member.
class KeybinderGlobalShortcuts final : public GlobalShortcuts {
public:
    KeybinderGlobalShortcuts();
    ~KeybinderGlobalShortcuts() override;
    KeybinderGlobalShortcuts(KeybinderGlobalShortcuts const&) = delete;
    KeybinderGlobalShortcuts& operator=(KeybinderGlobalShortcuts const&) = delete;

    Result<void> add(std::string const& accelerator, Handler on_press) override;
    void remove_all() override;

    struct Binding;

private:
    // Heap cells, so the address keybinder holds stays put while the vector
    // grows.
    std::vector<std::unique_ptr<Binding>> m_bindings;
};

}
