#pragma once

#include "platform/result.h"

#include <string>

namespace kesmor::platform {

// One desktop notification. Both texts are plain text: whatever markup
// characters they hold are shown as they are.
struct Toast {
    std::string title;
    std::string body;
};

// Shows desktop notifications. Any thread.
class Notifier {
public:
    virtual ~Notifier() = default;

    // Shows the toast with no icon, sound or action of its own. Fails with
    // the notification system's own text (no notification service running,
    // say).
    virtual Result<void> show(Toast const& toast) = 0;
};

}
