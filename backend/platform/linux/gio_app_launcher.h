#pragma once

#include "platform/app_launcher.h"

namespace kesmor::platform {

// Applications through GIO: desktop entries by id or by Name, else a program
// on PATH, each started with the display's launch context (startup
// notification, the right screen). Children inherit the standard streams
// and get every signal at its default; GIO starts them detached (it forks
// twice), so nothing is left to reap. GTK thread.
class GioAppLauncher final : public AppLauncher {
public:
    Result<void> launch(std::string const& name) override;
};

}
