/*
 * Types text, presses and releases keys, and moves and clicks the pointer by queueing XTEST fake
 * events on an X connection. Characters and named keys become keysyms, each keysym becomes a
 * keycode of the mapping read at creation, and a keysym without a first-level key borrows an empty
 * keycode from m_free_spares, recorded in m_lent. Lending only queues a mapping change and sets
 * m_mapping_changed, so flush() has to run before the key event that relies on it. Spares go back
 * after each batch of text, or in the destructor.
 */
#include "xtest_input.h"

#include "platform/utf8.h"

#include <fmt/format.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <limits>
#include <thread>

namespace kesmor::platform {
namespace {

constexpr xcb_keysym_t KEYSYM_RETURN = 0xff0d;
constexpr xcb_keysym_t KEYSYM_TAB = 0xff09;
constexpr std::uint8_t PRIMARY_BUTTON = 1;

xcb_keysym_t named_keysym(NamedKey key)
{
    switch (key) {
    case NamedKey::Control: return 0xffe3;  // Control_L
    case NamedKey::Alt: return 0xffe9;  // Alt_L
    case NamedKey::Shift: return 0xffe1;  // Shift_L
    case NamedKey::Return: return KEYSYM_RETURN;
    case NamedKey::Tab: return KEYSYM_TAB;
    case NamedKey::Escape: return 0xff1b;
    case NamedKey::Delete: return 0xffff;
    }
    return 0;
}

// Latin-1's printable characters are their own keysyms; every other character
// has the keysym of its code point in the Unicode block of keysyms.
xcb_keysym_t character_keysym(char32_t c)
{
    // The two gaps are the control ranges: 0x7f to 0x9f is not covered by the direct rule.
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
        return c;
    // For example the euro sign, U+20AC, becomes keysym 0x010020ac, while U+00E9 took the branch
    // above and stays 0xe9.
    return 0x01000000 | c;
}

xcb_keysym_t key_keysym(Key const& key)
{
    if (auto const* named = std::get_if<NamedKey>(&key.value))
        return named_keysym(*named);
    return character_keysym(std::get<char32_t>(key.value));
}

// Names the key for error messages: the character U+00E9 reads "U+00E9", the Escape key "keysym
// 0xff1b".
std::string key_name(Key const& key)
{
    if (auto const* c = std::get_if<char32_t>(&key.value))
        return fmt::format("U+{:04X}", static_cast<std::uint32_t>(*c));
    return fmt::format("keysym 0x{:x}", key_keysym(key));
}

// The keysyms of the text in the order they are typed; nullopt for text that
// is not UTF-8.
std::optional<std::vector<xcb_keysym_t>> text_keysyms(std::string_view text)
{
    std::vector<xcb_keysym_t> out;
    // A character takes at least one byte, so the byte count is an upper bound and the vector does
    // not grow again.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = utf8::next_code_point(text, pos);
        if (!c)
            return std::nullopt;
        if (*c == '\n')
            out.push_back(KEYSYM_RETURN);
        else if (*c == '\r') {
            // pos is already past the carriage return here. When a line feed follows, nothing is
            // added, because the next turn adds its Return: "a\r\nb" gives a, Return, b, and a
            // lone "\r" still gives one Return. Control characters that match no branch are
            // dropped without an error.
            if (pos >= text.size() || text[pos] != '\n')
                out.push_back(KEYSYM_RETURN);
        } else if (*c == '\t')
            out.push_back(KEYSYM_TAB);
        else if (*c >= 0x20 && *c != 0x7f)
            out.push_back(character_keysym(*c));
    }
    return out;
}

std::int16_t to_x_coordinate(std::int32_t value)
{
    // The protocol carries 16-bit coordinates. Clamping sends 40000 as 32767, where a bare cast
    // would wrap it to -25536.
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(
        value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

}

Result<std::unique_ptr<XtestInput>> XtestInput::create()
{
    auto display = KESMOR_TRY(XcbDisplay::open());
    auto* connection = display->connection();
    auto const* xtest = xcb_get_extension_data(connection, &xcb_test_id);
    // A missing answer can mean either a dead connection or a server without the extension, so
    // broken() picks the message.
    if (!xtest || !xtest->present)
        return Error { display->broken() ? std::string("the connection to the X server broke")
                                         : std::string("the X server has no XTEST extension") };

    auto const* setup = xcb_get_setup(connection);
    Keyboard keyboard;
    keyboard.min_keycode = setup->min_keycode;
    // X keycodes start at 8 at the lowest, so the full range 8 to 255 gives 248, which fits the
    // byte.
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    XcbPtr<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr));
    if (!mapping)
        return broken_connection();
    keyboard.keysyms_per_keycode = mapping->keysyms_per_keycode;
    auto const* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    // The keysyms lie inside the reply, which is freed when mapping goes out of scope, so they are
    // copied.
    keyboard.keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
    if (std::size_t per = keyboard.keysyms_per_keycode) {
        for (std::size_t code = 0; code * per < keyboard.keysyms.size(); ++code) {
            auto first = keyboard.keysyms.begin() + static_cast<std::ptrdiff_t>(code * per);
            // A keycode counts as spare only when every level of its row is empty, so lending
            // never overwrites a symbol the user can type. With 7 keysyms per keycode and a lowest
            // keycode of 8, entries 14 to 20 are row 2, keycode 10.
            if (std::all_of(first, first + static_cast<std::ptrdiff_t>(per), [](xcb_keysym_t s) { return s == 0; }))
                keyboard.spares.push_back(static_cast<xcb_keycode_t>(keyboard.min_keycode + code));
        }
    }
    return std::unique_ptr<XtestInput>(new XtestInput(std::move(display), std::move(keyboard)));
}

// m_free_spares is filled from the member m_keyboard, not from the moved parameter, so m_keyboard
// must stay declared before it. m_keyboard.spares keeps the full list, which later tells "no
// spares exist" from "all are lent".
XtestInput::XtestInput(std::shared_ptr<XcbDisplay> display, Keyboard keyboard)
    : m_display(std::move(display))
    , m_keyboard(std::move(keyboard))
    , m_free_spares(m_keyboard.spares)
{
}

XtestInput::~XtestInput()
{
    // Nothing to report to: the keys are typed, and a broken connection
    // leaves no mapping of ours behind (the server keeps it, but nobody can
    // be asked any more).
    (void)return_spares();
}

std::optional<xcb_keycode_t> XtestInput::first_level(xcb_keysym_t keysym) const
{
    std::size_t per = m_keyboard.keysyms_per_keycode;
    // Steps from row to row and compares just the first entry; the lowest matching keycode wins.
    // With 7 per row and a lowest keycode of 8, index 210 is keycode 38. The test of per also
    // keeps a zero width from looping or dividing by zero. Lent keysyms are not found here, since
    // the table is not updated.
    for (std::size_t i = 0; per && i < m_keyboard.keysyms.size(); i += per)
        if (m_keyboard.keysyms[i] == keysym)
            return static_cast<xcb_keycode_t>(m_keyboard.min_keycode + i / per);
    return std::nullopt;
}

std::optional<xcb_keycode_t> XtestInput::keycode(xcb_keysym_t keysym)
{
    if (auto code = first_level(keysym))
        return code;
    // A repeated character reuses its spare, so "éé" costs one at most.
    if (auto lent = m_lent.find(keysym); lent != m_lent.end())
        return lent->second;
    if (m_free_spares.empty())
        return std::nullopt;
    auto spare = m_free_spares.back();
    m_free_spares.pop_back();
    write_mapping(spare, keysym);
    m_lent.emplace(keysym, spare);
    return spare;
}

void XtestInput::write_mapping(xcb_keycode_t keycode, xcb_keysym_t keysym)
{
    // The keysym at both levels, so that no modifier changes what it types
    // and a letter is not taken for the lower half of a pair. Nothing (a zero
    // keysym) empties the keycode again.
    std::vector<xcb_keysym_t> row(std::max<std::size_t>(m_keyboard.keysyms_per_keycode, 1), 0);
    row[0] = keysym;
    if (row.size() > 1)
        row[1] = keysym;
    xcb_change_keyboard_mapping(m_display->connection(), 1, keycode, static_cast<std::uint8_t>(row.size()), row.data());
    m_mapping_changed = true;
}

void XtestInput::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y)
{
    // Only a motion event needs a window, the root its coordinates refer to; keys and buttons pass
    // none.
    auto root = type == XCB_MOTION_NOTIFY ? m_display->screen().root : xcb_window_t(XCB_NONE);
    xcb_test_fake_input(m_display->connection(), type, detail, XCB_CURRENT_TIME, root, x, y, 0);
}

Result<void> XtestInput::flush()
{
    auto* connection = m_display->connection();
    // The server handles requests in order, so the answer to this small query proves that
    // everything sent earlier has been processed.
    XcbPtr<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!reply)
        return broken_connection();
    m_mapping_changed = false;
    // The errors of the requests before the round trip were read ahead of its
    // reply; nothing else is queued but the server's mapping notices.
    std::optional<Error> failure;
    // The queue is drained even after an error is found; a leftover one would be blamed on the
    // next call. Errors are the entries with response type 0.
    while (XcbPtr<xcb_generic_event_t> event { xcb_poll_for_queued_event(connection) })
        if (event->response_type == 0 && !failure)
            failure = Error { describe_x_error(*reinterpret_cast<xcb_generic_error_t*>(event.get())) };
    if (failure)
        return *failure;
    return {};
}

Result<void> XtestInput::return_spares()
{
    if (m_lent.empty())
        return {};
    // Checked before the sleep, so a dead connection costs no wait.
    if (m_display->broken())
        return broken_connection();
    std::this_thread::sleep_for(MAPPING_SETTLE);
    for (auto const& [keysym, keycode] : m_lent) {
        write_mapping(keycode, 0);
        m_free_spares.push_back(keycode);
    }
    m_lent.clear();
    return flush();
}

Result<void> XtestInput::type_text(std::string_view text)
{
    // The whole text is converted first, so invalid UTF-8 anywhere fails the call before a single
    // key is typed.
    auto keysyms = text_keysyms(text);
    if (!keysyms)
        return Error { "the text is not valid UTF-8" };

    std::vector<xcb_keycode_t> batch;
    for (std::size_t next = 0; next < keysyms->size();) {
        batch.clear();
        // Collects keycodes until a keysym finds no spare. With two spares and three different
        // characters that all need one, the first batch holds two, and the third waits until
        // return_spares() has freed them.
        while (next < keysyms->size()) {
            auto code = keycode((*keysyms)[next]);
            if (!code)
                break;
            batch.push_back(*code);
            ++next;
        }
        // Happens when the keyboard has no spares, or when earlier key presses still hold them
        // all. Without this exit a keyboard with no spares would keep the loop here, as next does
        // not move.
        if (batch.empty())
            return Error { m_keyboard.spares.empty()
                    ? fmt::format("the keyboard has no key for keysym 0x{:x} and no spare key", (*keysyms)[next])
                    : fmt::format("no spare key is free for keysym 0x{:x}", (*keysyms)[next]) };
        // Any error in the mapping change surfaces here, before a key of the batch is typed.
        if (m_mapping_changed)
            KESMOR_TRY(flush());
        for (auto code : batch) {
            fake(XCB_KEY_PRESS, code);
            fake(XCB_KEY_RELEASE, code);
        }
        KESMOR_TRY(flush());
        // The spares ran out: the clients must have read the keys typed with
        // them before they type something else.
        if (next < keysyms->size())
            KESMOR_TRY(return_spares());
    }
    return return_spares();
}

Result<void> XtestInput::key_event(Key key, std::uint8_t type)
{
    // A spare lent for a press stays lent when the call ends, so the matching release finds the
    // same keycode in m_lent.
    auto code = keycode(key_keysym(key));
    if (!code)
        return Error { fmt::format("no key of the keyboard types {} and no spare key is free", key_name(key)) };
    if (m_mapping_changed)
        KESMOR_TRY(flush());
    fake(type, *code);
    return flush();
}

Result<void> XtestInput::press(Key key) { return key_event(key, XCB_KEY_PRESS); }

Result<void> XtestInput::release(Key key) { return key_event(key, XCB_KEY_RELEASE); }

Result<void> XtestInput::move_pointer(std::int32_t x, std::int32_t y)
{
    // Detail 0 marks the coordinates as absolute; 1 would make them relative to the pointer.
    fake(XCB_MOTION_NOTIFY, 0, to_x_coordinate(x), to_x_coordinate(y));
    return flush();
}

Result<void> XtestInput::click()
{
    fake(XCB_BUTTON_PRESS, PRIMARY_BUTTON);
    fake(XCB_BUTTON_RELEASE, PRIMARY_BUTTON);
    return flush();
}

}
