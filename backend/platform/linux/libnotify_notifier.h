#pragma once

#include "platform/notifier.h"

#include <string>

namespace kesmor::platform {

// Desktop notifications through libnotify (org.freedesktop.Notifications on
// the session bus). Titles are plain text by the protocol and go out as they
// are; bodies are escaped when the server reads markup in them, so that every
// text is shown exactly as given. Any thread: calls of every instance are
// serialised, because libnotify keeps process-wide state.
class LibnotifyNotifier final : public Notifier {
public:
    // app_name is the sender the notification server shows.
    explicit LibnotifyNotifier(std::string app_name);

    Result<void> show(Toast const& toast) override;

private:
    std::string m_app_name;
};

}
