#pragma once

// WebKitGTK sends each key event to the page and, when the page leaves a key
// press unhandled, hands a copy of it back to GTK (gtk_main_do_event) for the
// window's own key bindings. Until that copy comes back to the web view, the
// web view passes the next key press it gets to GTK instead of the page,
// taking it for the copy. GTK drops a key event whose window is no longer
// viewable, so when the window is hidden between a key press and the page's
// answer (Escape that hides it, the Control of the shortcut that hides it,
// a hide asked for over the bridge while a key is on its way), the copy never
// arrives: the next key typed after the window is shown again goes to GTK, and
// the page never sees it.
//
// KeyEchoes remembers the key events a web view received, so that the copy
// WebKit hands back can be told from a new key event: the window's key
// snooper gives a copy that GTK would drop to the web view itself, which then
// expects nothing more. GTK thread.

#include <gdk/gdk.h>

#include <deque>

namespace kesmor::host {

class KeyEchoes {
public:
    // A key event has reached the web view (its own signal, before WebKit's
    // handler). True when it is the copy of one that reached it before; that
    // one is then forgotten. Otherwise it is remembered.
    bool pass(GdkEventKey const& event);
    // True when event is the copy of one the web view received and still
    // waits for; that one is then forgotten.
    bool take(GdkEventKey const& event);

private:
    struct Key {
        GdkEventType type;
        guint32 time;
        guint keyval;
        guint16 keycode;
        guint state;
        bool operator==(Key const&) const = default;
    };
    static Key key_of(GdkEventKey const& event);

    // The newest last. Pages handle most keys, so most are never handed
    // back: the oldest are let go.
    static constexpr std::size_t KEPT = 16;
    std::deque<Key> m_received;
};

}
