#pragma once

#include <string>

namespace kesmor::host {

// Starts the window system, shows one plain window with the given title and
// runs the event loop until the window is closed. Returns the exit status.
int run_plain_window(std::string const& title, int* argc, char*** argv);

}
