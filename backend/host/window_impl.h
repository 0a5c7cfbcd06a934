#pragma once

// The GTK side of a Window: the toplevel, its web view and the web view's own
// user content manager, which carries the bridge. GTK thread.

#include "g_ref.h"
#include "host/bridge.h"
#include "host/window.h"
#include "key_echoes.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kesmor::host {

class WebContext;

// What a window needs of the application around it.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // An admitted or refused bridge message; the host routes it.
    virtual void route(Request request, Reply reply) = 0;
    // The page of that window reloaded or navigated: its listeners are gone.
    virtual void page_changed(std::string const& label) = 0;
    // The window closed; the registry forgets it.
    virtual void window_closed(std::string const& label) = 0;
    // A link that leaves the app (http, https, mailto, tel).
    virtual void open_link(std::string const& url) = 0;
    // An event from the host itself to this window's page (file drops).
    virtual void emit_to(std::string const& label, std::string const& event, nlohmann::json const& payload) = 0;
};

struct Window::Impl {
    WindowOptions options;
    WindowHost* host = nullptr;
    GtkWidget* window = nullptr;  // owned by GTK; null once destroyed
    WebKitWebView* view = nullptr;  // a child of window
    platform::GRef<WebKitUserContentManager> content;
    // The URL of the document shown, set when its load commits.
    std::string committed_url;
    std::function<CloseAction()> close_handler;
    std::vector<std::function<void()>> closed_handlers;
    // A load the host itself asked for (load_html), let through once.
    std::optional<std::string> host_load;
    // The last press of a mouse button on the page, for start_dragging.
    struct Press {
        guint button;
        double x_root;
        double y_root;
        guint32 time;
    };
    std::optional<Press> press;
    // A drag of files is over the page; a drop of it has begun; its data is
    // on its way.
    bool dragging_files = false;
    bool drop_started = false;
    bool awaiting_drop_data = false;
    // The key presses the web view received, for the copies WebKit hands back.
    KeyEchoes key_echoes;
    // round_corners; 0 for none.
    double corner_radius = 0;

    ~Impl();
    void disconnect();
};

// Builds a window and its web view on the shared context; the page is loaded
// from the app origin. With related, the page runs in the web process of that
// web view, already running, instead of in a new one. GTK thread.
Result<std::shared_ptr<Window>> make_window(
    WindowOptions options, WebContext& context, WindowHost& host, WebKitWebView* related = nullptr);

// Hands an event to the page of that web view. GTK thread.
void deliver_event(Window& window, std::string const& event, std::string const& payload_json);

// The web view of a window, for automation sessions.
WebKitWebView* web_view_of(Window& window);

// The local paths of a text/uri-list drop; other URIs are left out.
std::vector<std::string> dropped_paths(char const* const* uris);

}
