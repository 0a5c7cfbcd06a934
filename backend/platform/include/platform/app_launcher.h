#pragma once

#include "platform/result.h"

#include <string>

namespace kesmor::platform {

// Starts the desktop's applications. GTK thread: the launch context comes
// from the display.
class AppLauncher {
public:
    virtual ~AppLauncher() = default;

    // Starts the application that name stands for, in this order: the
    // desktop entry with that id (name, or name + ".desktop"); else the one
    // whose Name is name, letter case ignored; else the program of that name
    // on PATH, started with no argument. A name holding "/" is a program's
    // path and is not searched for. The application is never waited for and
    // leaves no child to reap. Fails with the reason when nothing of that
    // name is found or it cannot be started.
    virtual Result<void> launch(std::string const& name) = 0;
};

}
