#pragma once

#include "platform/result.h"

#include <functional>
#include <optional>
#include <string>

namespace kesmor::platform {

// The desktop's clipboard, as text. GTK thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Asks whoever holds the clipboard for its text. done runs once, later,
    // on the GTK thread: with the text (UTF-8), or nullopt when the clipboard
    // is empty or holds no text.
    virtual void request_text(std::function<void(std::optional<std::string>)> done) = 0;

    // Puts the text on the clipboard and hands it to the desktop's clipboard
    // manager, if one runs, so it stays after this program ends. Fails with
    // the reason when the clipboard cannot be taken.
    virtual Result<void> set_text(std::string const& text) = 0;
};

}
