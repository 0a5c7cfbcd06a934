#pragma once

#include "platform/result.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kesmor::platform {

// Key combinations that reach the program whichever window has the keyboard
// focus. GTK thread, every member; the handlers run there too.
class GlobalShortcuts {
public:
    // event_time is the window system's timestamp of the key press, to be
    // handed to a window that should take the focus because of it.
    using Handler = std::function<void(std::uint32_t event_time)>;

    virtual ~GlobalShortcuts() = default;

    // Grabs the combination, written as GTK writes accelerators
    // ("<Control>space", "<Control>m"). The handler runs on every press; the
    // release is not reported. Fails, and nothing is grabbed, when another
    // program holds the combination or the keyboard has no such key; the
    // message says which.
    virtual Result<void> add(std::string const& accelerator, Handler on_press) = 0;

    // Releases every combination this object grabbed.
    virtual void remove_all() = 0;
};

}
