#pragma once

#include "host/window_options.h"
#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kesmor::host {

// What a close handler decides when the user (or request_close) asks a window
// to close.
enum class CloseAction {
    Close,
    Cancel,
};

// One top-level window with its one web view, which carries the same label.
// Made by App::create_window or from the configuration; GTK owns the toplevel.
//
// GTK thread, every member. Once the window has closed, the operations do
// nothing and the queries answer false; workers hold a weak_ptr and hop to the
// GTK thread (post_to_gtk, invoke_on_gtk).
class Window {
public:
    ~Window();
    Window(Window const&) = delete;
    Window& operator=(Window const&) = delete;

    std::string const& label() const;
    bool closed() const;

    // Maps the window without asking for the focus.
    void show();
    // Maps, raises and focuses the window. event_time is the timestamp of the
    // input event that asked for it (a hotkey press, a tray click), so the
    // window manager lets the window take the focus; 0 uses the time of the
    // last input event the program received.
    void present(std::uint32_t event_time = 0);
    void hide();
    // Centres the window on the monitor it is on (the primary one when it is
    // not yet shown). With height, it is centred as if its inner height were
    // that: a window that grows downwards with its page, up to height, then
    // stays on the monitor.
    void center(std::optional<double> height = std::nullopt);
    // Sets the inner size, in logical pixels.
    void set_size(double width, double height);
    // For a transparent window whose page draws a panel with round corners:
    // where the screen shows no transparency (no compositing manager), the
    // window is cut to its inner size with corners this round, in logical
    // pixels, so the page's transparent corners show the windows below, not
    // black. 0 cuts nothing.
    void round_corners(double radius);
    void set_title(std::string const& title);
    void toggle_maximize();
    // Moves the window with the pointer, as a press on a title bar would: the
    // page calls it on a press of the primary button. An error when no button
    // is pressed.
    Result<void> start_dragging();
    // Always the error "content protection is not supported on X11".
    Result<void> set_content_protected(bool enabled);

    bool is_visible() const;
    // Shown and holding the keyboard focus, also while a key grab of the
    // program's own (a global shortcut) briefly takes the key events.
    bool is_focused() const;

    // Asks the window to close, as the window manager's close button does: the
    // close handler may cancel.
    void request_close();
    // Closes the window at once; no handler is asked.
    void destroy();
    // Decides close requests; without one, the window closes.
    void set_close_handler(std::function<CloseAction()> handler);
    // Called once when the window has closed (after the registry forgot it).
    void on_closed(std::function<void()> handler);

    // The URL of the document the web view shows (its last committed load);
    // empty before the first.
    std::string url() const;
    void reload();

    // Runs body as the body of an async function in the page's main world and
    // hands the value it returns (awaited, converted to JSON, undefined as
    // null), or the message of what it threw. For the host's tests and
    // diagnostics: the application talks to pages only through the bridge
    // and events.
    void evaluate(std::string const& body, std::function<void(Result<nlohmann::json>)> done);

    // Loads html as a page of base_url. The navigation lock lets this one
    // load through, since the host asked for it; a page loaded so at another
    // origin cannot use the bridge. For tests and diagnostics.
    void load_html(std::string const& html, std::string const& base_url);

    struct Impl;
    explicit Window(std::unique_ptr<Impl> impl);
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// The timestamp of the input event being handled (a key press, a click), or 0
// outside one. GTK thread.
std::uint32_t current_event_time();

}
