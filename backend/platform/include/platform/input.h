#pragma once

#include "platform/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>

namespace kesmor::platform {

// The keys of a combination that have names rather than characters.
enum class NamedKey {
    Control,
    Alt,
    Shift,
    Return,
    Tab,
    Escape,
    Delete,
};

// One key of a combination: a named key, or the key that types a character.
struct Key {
    std::variant<NamedKey, char32_t> value;

    friend bool operator==(Key const&, Key const&) = default;
};

// Synthetic keyboard and pointer input, delivered to whatever window has the
// focus as the user's own keyboard and mouse would deliver it. One object
// serves one tool call: it is made, used and dropped on one thread. Each call
// returns once the window system has taken the input; a failure carries the
// window system's reason.
class Input {
public:
    virtual ~Input() = default;

    // Types the text character by character: "\n" (and a lone "\r") as
    // Return, "\t" as Tab; other control characters type nothing. Any
    // character of Unicode can be typed, whether or not the keyboard has a key
    // for it. Fails when the text is not valid UTF-8.
    virtual Result<void> type_text(std::string_view text) = 0;

    // Holds the key down, or lets it go. A character is typed with the key
    // that makes it without a modifier, which may be a spare key lent to it
    // for the life of this object.
    virtual Result<void> press(Key key) = 0;
    virtual Result<void> release(Key key) = 0;

    // Moves the pointer to a point of the screen, in pixels from its top-left
    // corner.
    virtual Result<void> move_pointer(std::int32_t x, std::int32_t y) = 0;

    // Presses and releases the primary button where the pointer is.
    virtual Result<void> click() = 0;
};

// Makes an Input for one call; fails with the reason when the window system
// offers no input simulation. Any thread.
using InputFactory = std::function<Result<std::unique_ptr<Input>>()>;

}
