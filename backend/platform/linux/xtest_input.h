#pragma once

#include "platform/input.h"

#include "xcb_connection.h"

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace kesmor::platform {

// Input through the X server's XTEST extension, on an X connection of its own.
//
// A key is found by its keysym in the core keyboard mapping, at the first
// level of its keycode (no modifier needed). A character that no keycode
// makes at that level (an accented letter, a capital, a symbol of another
// layout) is lent a spare keycode, one the mapping leaves empty: the keysym
// is written there, a round trip makes sure the server uses it before the key
// events arrive, and the keycode is emptied again before the object is done.
// Other clients learn of a new mapping late: they fetch it when they first
// translate a key after the change was announced, so a spare is emptied only
// MAPPING_SETTLE after its last key event, and a text with more such
// characters than there are spares is typed in batches.
//
// Requests are sent without a round trip each; every call ends with one, and
// an X error of anything sent since is the call's failure. One thread.
class XtestInput final : public Input {
public:
    static constexpr std::chrono::milliseconds MAPPING_SETTLE { 60 };

    // Connects to $DISPLAY and reads the keyboard mapping. Fails with the
    // reason when there is no display or no XTEST extension.
    static Result<std::unique_ptr<XtestInput>> create();

    // Empties every spare keycode still lent (after the settle time).
    ~XtestInput() override;

    Result<void> type_text(std::string_view text) override;
    Result<void> press(Key key) override;
    Result<void> release(Key key) override;
    Result<void> move_pointer(std::int32_t x, std::int32_t y) override;
    Result<void> click() override;

private:
    struct Keyboard {
        xcb_keycode_t min_keycode = 0;
        std::uint8_t keysyms_per_keycode = 0;
        std::vector<xcb_keysym_t> keysyms;  // keysyms_per_keycode per keycode, from min_keycode on
        std::vector<xcb_keycode_t> spares;  // keycodes without any keysym
    };

    XtestInput(std::shared_ptr<XcbDisplay> display, Keyboard keyboard);

    std::optional<xcb_keycode_t> first_level(xcb_keysym_t keysym) const;
    // The keycode of the keysym: a first-level one, a spare already lent to
    // it, or a free spare lent now (nullopt when none is free).
    std::optional<xcb_keycode_t> keycode(xcb_keysym_t keysym);
    void write_mapping(xcb_keycode_t keycode, xcb_keysym_t keysym);
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
    // A round trip; fails with the first X error of what was sent before it.
    Result<void> flush();
    // Waits for the clients to have seen the keys typed with spares, then
    // empties every lent spare.
    Result<void> return_spares();
    Result<void> key_event(Key key, std::uint8_t type);

    std::shared_ptr<XcbDisplay> m_display;
    Keyboard m_keyboard;
    std::vector<xcb_keycode_t> m_free_spares;
    std::map<xcb_keysym_t, xcb_keycode_t> m_lent;
    bool m_mapping_changed = false;  // since the last round trip
};

}
