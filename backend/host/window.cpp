#include "host/window.h"

#include "host/application.h"
#include "host/bridge_message.h"
#include "host/event_bus.h"
#include "host/gtk_thread.h"
#include "host/panic.h"
#include "platform/console.h"
#include "web_context.h"
#include "window_impl.h"

#include <gdk/gdkx.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kesmor::host {
namespace {

using platform::GCharPtr;
using platform::GErrorPtr;
using platform::GRef;

constexpr char const* BRIDGE_CHANNEL = "kesmor";
// Object data of a web view and of its toplevel: their Window::Impl while it lives.
constexpr char const* IMPL_KEY = "kesmor-window";

// Runs in the page's main world with the arguments `event` and `payload`, both
// strings: the payload is parsed there, so no value ever becomes script text.
constexpr char const* DELIVER_BODY
    = "const host = globalThis.__KESMOR_HOST__;"
      "if (host && typeof host.deliver === 'function') host.deliver(event, JSON.parse(payload));";

bool is_external_link(std::string_view url)
{
    for (std::string_view scheme : { "http:", "https:", "mailto:", "tel:" })
        if (url.size() > scheme.size() && g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0)
            return true;
    return false;
}

// Pages that are not documents of their own and stay at their parent's origin.
bool is_inert_page(std::string_view url)
{
    return url == "about:blank" || url == "about:srcdoc";
}

// A reply that WebKit handed over; released once answered.
struct ScriptReply {
    ScriptReply(WebKitScriptMessageReply* borrowed, JSCContext* context)
        : reply(webkit_script_message_reply_ref(borrowed))
        , context(GRef<JSCContext>::retain(context))
    {
    }
    ScriptReply(ScriptReply const&) = delete;
    ScriptReply& operator=(ScriptReply const&) = delete;
    ~ScriptReply() { webkit_script_message_reply_unref(reply); }

    WebKitScriptMessageReply* reply;
    GRef<JSCContext> context;
};

// The page's answer text. The envelope is written around the value's own
// text, not built as a JSON object that would copy the value first.
std::string answer_text(Reply::Answer const& answer)
{
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    std::string text = answer.ok ? "{\"ok\":" : "{\"err\":";
    text += answer.ok ? answer.value.dump(-1, ' ', false, replace) : nlohmann::json(answer.error).dump(-1, ' ', false, replace);
    text += '}';
    return text;
}

void send_answer(ScriptReply& target, std::string const& text)
{
    JSCValue* value = jsc_value_new_string(target.context.get(), text.c_str());
    webkit_script_message_reply_return_value(target.reply, value);
    g_object_unref(value);
}

// The caller is the document the web view shows: the URL of its last
// committed load, not the view's URI, which already names a page still loading.
Caller caller_of(Window::Impl const& impl)
{
    return { impl.options.label, impl.committed_url, is_app_url(impl.committed_url) };
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply,
    gpointer data) noexcept
{
    guard_callback([&] {
        auto& impl = *static_cast<Window::Impl*>(data);
        auto target = std::make_shared<ScriptReply>(raw_reply, jsc_value_get_context(value));
        // The answer is written out by the thread that answers; only the
        // reply itself, a WebKit object, waits for the GTK thread. A request
        // is answered once, and its WebKit objects are let go right after, on
        // the GTK thread: the answering thread may hold the request's state
        // for a while after the answer has gone, and must not be the one that
        // releases them.
        auto deliver = [target](Reply::Answer answer) mutable {
            auto text = answer_text(answer);
            if (on_gtk_thread()) {
                auto const held = std::move(target);
                send_answer(*held, text);
                return;
            }
            post_to_gtk([held = std::move(target), text = std::move(text)] { send_answer(*held, text); });
        };

        std::optional<BridgeMessage> message;
        if (jsc_value_is_string(value)) {
            GCharPtr text(jsc_value_to_string(value));
            message = read_bridge_message(text.get());
        }
        if (!message) {
            Reply(std::string(), deliver).reject("malformed bridge message");
            return;
        }
        Request request;
        request.command = std::move(message->command);
        if (!message->args.is_null())
            request.args = std::move(message->args);
        request.caller = caller_of(impl);
        Reply reply(request.command, std::move(deliver));
        if (!request.args.is_object()) {
            reply.reject("the arguments of " + request.command + " must be a JSON object");
            return;
        }
        impl.host->route(std::move(request), std::move(reply));
    });
    return TRUE;
}

void handle_link(Window::Impl& impl, WebKitPolicyDecision* decision, WebKitNavigationAction* action)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string url = webkit_uri_request_get_uri(request);
    if (impl.host_load && *impl.host_load == url) {
        impl.host_load.reset();
        webkit_policy_decision_use(decision);
        return;
    }
    if (is_app_url(url) || is_inert_page(url)) {
        webkit_policy_decision_use(decision);
        return;
    }
    webkit_policy_decision_ignore(decision);
    if (is_external_link(url))
        impl.host->open_link(url);
    else
        console::line("MAIN", "refused a navigation of " + impl.options.label + " to " + url);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) noexcept
{
    gboolean handled = FALSE;
    guard_callback([&] {
        auto& impl = *static_cast<Window::Impl*>(data);
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            handle_link(impl, decision,
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
            handled = TRUE;
            break;
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            // No page opens a window of its own; a link meant for one opens
            // in the system's handler when it leaves the app.
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            webkit_policy_decision_ignore(decision);
            if (is_external_link(url))
                impl.host->open_link(url);
            handled = TRUE;
            break;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            break;
        }
    });
    return handled;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept
{
    return nullptr;  // refused: handled in decide-policy
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept
{
    guard_callback([&] {
        char const* title = webkit_web_view_get_title(view);
        if (title && *title)
            gtk_window_set_title(GTK_WINDOW(static_cast<Window::Impl*>(data)->window), title);
    });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept
{
    guard_callback([&] {
        // A new document has its own listeners, none yet.
        if (event == WEBKIT_LOAD_COMMITTED) {
            auto& impl = *static_cast<Window::Impl*>(data);
            char const* uri = webkit_web_view_get_uri(impl.view);
            impl.committed_url = uri ? uri : "";
            impl.host->page_changed(impl.options.label);
        }
    });
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) noexcept
{
    guard_callback([&] {
        auto& impl = *static_cast<Window::Impl*>(data);
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
            return;
        console::line("MAIN", "the page of " + impl.options.label + " stopped; loading it again");
        impl.host->page_changed(impl.options.label);
        webkit_web_view_reload(view);
    });
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept
{
    gboolean cancel = FALSE;
    guard_callback([&] {
        auto& impl = *static_cast<Window::Impl*>(data);
        if (impl.close_handler)
            cancel = impl.close_handler() == CloseAction::Cancel;
    });
    return cancel;
}

// The page asked to close (window.close(), or an automation client closing
// the window): the same request as the window manager's close button, which
// the close handler may cancel.
void on_view_close(WebKitWebView*, gpointer data) noexcept
{
    guard_callback([&] {
        auto& impl = *static_cast<Window::Impl*>(data);
        if (impl.window)
            gtk_window_close(GTK_WINDOW(impl.window));
    });
}

void on_destroy(GtkWidget*, gpointer data) noexcept
{
    guard_callback([&] {
        auto& impl = *static_cast<Window::Impl*>(data);
        impl.disconnect();
        impl.window = nullptr;
        impl.view = nullptr;
        auto label = impl.options.label;
        auto handlers = std::move(impl.closed_handlers);
        impl.host->window_closed(label);
        for (auto& handler : handlers)
            handler();
    });
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) noexcept
{
    guard_callback([&] {
        auto& impl = *static_cast<Window::Impl*>(data);
        if (event->type == GDK_BUTTON_PRESS)
            impl.press = Window::Impl::Press { event->button, event->x_root, event->y_root, event->time };
    });
    return FALSE;
}

gboolean on_view_key_press(GtkWidget*, GdkEventKey* event, gpointer data) noexcept
{
    static_cast<Window::Impl*>(data)->key_echoes.pass(*event);
    return FALSE;
}

// Sees every key event GTK handles, before GTK drops one whose window is no
// longer viewable: WebKit's copy of a key press the page left unhandled, made
// after its window was hidden, goes to the web view itself, which waits for
// it (key_echoes.h). Nothing else reaches a hidden window's page.
gint on_key_snoop(GtkWidget*, GdkEventKey* event, gpointer) noexcept
{
    gint stop = FALSE;
    guard_callback([&] {
        if (event->type != GDK_KEY_PRESS || !event->window || gdk_window_is_viewable(event->window))
            return;
        gpointer owner = nullptr;
        gdk_window_get_user_data(event->window, &owner);
        if (!owner || !GTK_IS_WIDGET(owner))
            return;
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(owner));
        auto* impl = static_cast<Window::Impl*>(g_object_get_data(G_OBJECT(toplevel), IMPL_KEY));
        if (!impl || !impl->view || !impl->key_echoes.take(*event))
            return;
        GtkWidget* view = GTK_WIDGET(impl->view);
        GTK_WIDGET_GET_CLASS(view)->key_press_event(view, event);
        stop = TRUE;
    });
    return stop;
}

void install_key_snooper()
{
    // Key snoopers are deprecated, but no other hook sees an event before
    // GTK drops it for its window's sake.
    static bool const installed = [] {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_key_snooper_install(on_key_snoop, nullptr);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return true;
    }();
    (void)installed;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) noexcept
{
    static_cast<Window::Impl*>(data)->press.reset();
    return FALSE;
}

// File drops: the page learns the dropped paths from the host's events, and
// the web view's own drop handling (which hides paths) never runs.
bool offers_uris(GdkDragContext* context)
{
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list)
            return true;
    return false;
}

nlohmann::json position_of(int x, int y)
{
    return { { "x", x }, { "y", y } };
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) noexcept
{
    gboolean handled = FALSE;
    guard_callback([&] {
        auto& impl = *static_cast<Window::Impl*>(data);
        if (!impl.options.drag_drop_enabled || !offers_uris(context))
            return;
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        if (!impl.dragging_files) {
            impl.dragging_files = true;
            impl.drop_started = false;
            impl.host->emit_to(impl.options.label, DRAG_ENTER_EVENT, { { "paths", nlohmann::json::array() }, { "position", position_of(x, y) } });
        } else {
            impl.host->emit_to(impl.options.label, DRAG_OVER_EVENT, { { "paths", nlohmann::json::array() }, { "position", position_of(x, y) } });
        }
        handled = TRUE;
    });
    return handled;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) noexcept
{
    guard_callback([&] {
        auto& impl = *static_cast<Window::Impl*>(data);
        if (!impl.options.drag_drop_enabled || !offers_uris(context))
            return;
        // GTK sends a leave just before every drop; the drop itself ends the
        // drag for the page, so the leave is sent only when none follows.
        impl.dragging_files = false;
        g_signal_stop_emission_by_name(widget, "drag-leave");
        GRef<GtkWidget> view = GRef<GtkWidget>::retain(widget);
        post_to_gtk([view = std::move(view)] {
            // The window may have closed meanwhile; its Impl is then gone.
            auto* impl = static_cast<Window::Impl*>(g_object_get_data(G_OBJECT(view.get()), IMPL_KEY));
            if (!impl || impl->drop_started)
                return;
            impl->host->emit_to(impl->options.label, DRAG_LEAVE_EVENT, nullptr);
        });
    });
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) noexcept
{
    gboolean handled = FALSE;
    guard_callback([&] {
        auto& impl = *static_cast<Window::Impl*>(data);
        if (!impl.options.drag_drop_enabled || !offers_uris(context))
            return;
        impl.drop_started = true;
        impl.awaiting_drop_data = true;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
        handled = TRUE;
    });
    return handled;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
    guint, guint time, gpointer data) noexcept
{
    guard_callback([&] {
        auto& impl = *static_cast<Window::Impl*>(data);
        if (!impl.options.drag_drop_enabled || !impl.awaiting_drop_data)
            return;
        impl.awaiting_drop_data = false;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        platform::GStrvPtr uris(gtk_selection_data_get_uris(selection));
        auto paths = dropped_paths(uris.get());
        gtk_drag_finish(context, !paths.empty(), FALSE, time);
        impl.dragging_files = false;
        impl.host->emit_to(impl.options.label, DRAG_DROP_EVENT, { { "paths", paths }, { "position", position_of(x, y) } });
    });
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    std::unique_ptr<std::function<void(Result<nlohmann::json>)>> done(
        static_cast<std::function<void(Result<nlohmann::json>)>*>(data));
    guard_callback([&] {
        GError* raw = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw);
        GErrorPtr error(raw);
        if (!value) {
            (*done)(Error { platform::error_text(error.get()) });
            return;
        }
        GRef<JSCValue> owned = GRef<JSCValue>::adopt(value);
        if (jsc_value_is_undefined(value)) {
            (*done)(nlohmann::json(nullptr));
            return;
        }
        GCharPtr json(jsc_value_to_json(value, 0));
        if (!json) {
            (*done)(Error { "the result cannot be written as JSON" });
            return;
        }
        auto parsed = nlohmann::json::parse(json.get(), nullptr, false);
        if (parsed.is_discarded())
            (*done)(Error { "the result cannot be read as JSON" });
        else
            (*done)(std::move(parsed));
    });
}

void apply_transparency(Window::Impl& impl)
{
    if (!impl.options.transparent)
        return;
    gtk_widget_set_app_paintable(impl.window, TRUE);
    GdkScreen* screen = gtk_widget_get_screen(impl.window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(impl.window, visual);
}

void apply_size(Window::Impl& impl, double width, double height)
{
    int w = std::max(1, static_cast<int>(width + 0.5));
    int h = std::max(1, static_cast<int>(height + 0.5));
    if (!impl.options.resizable) {
        // The user cannot resize a window whose least and greatest sizes are
        // one. GTK's own fixed size would not do: it never shrinks the window
        // below its web view's natural size, the page's last layout.
        GdkGeometry geometry {};
        geometry.min_width = geometry.max_width = w;
        geometry.min_height = geometry.max_height = h;
        gtk_window_set_geometry_hints(GTK_WINDOW(impl.window), nullptr, &geometry,
            static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(GTK_WINDOW(impl.window), w, h);
    impl.options.width = width;
    impl.options.height = height;
}

// The toplevel's own background in the web view's colour: what shows before
// the web view first draws.
void paint_background(GtkWidget* window, GdkRGBA const& color)
{
    GCharPtr css_color(gdk_rgba_to_string(&color));
    std::string css = std::string("window { background-color: ") + css_color.get() + "; }";
    GRef<GtkCssProvider> provider = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A rectangle of width by height with corners of the radius: the pixels
// whose centres lie inside.
cairo_region_t* rounded_rectangle(int width, int height, int radius)
{
    radius = std::min({ radius, width / 2, height / 2 });
    cairo_rectangle_int_t middle { 0, radius, width, height - 2 * radius };
    cairo_region_t* region = cairo_region_create_rectangle(&middle);
    for (int row = 0; row < radius; ++row) {
        double rise = radius - row - 0.5;
        int inset = static_cast<int>(std::ceil(radius - std::sqrt(radius * radius - rise * rise) - 0.5));
        cairo_rectangle_int_t top { inset, row, width - 2 * inset, 1 };
        cairo_rectangle_int_t bottom { inset, height - 1 - row, width - 2 * inset, 1 };
        cairo_region_union_rectangle(region, &top);
        cairo_region_union_rectangle(region, &bottom);
    }
    return region;
}

// The window's shape after round_corners, its size or the screen's
// compositing changed. A compositing manager shows the transparent corners
// as they are: no shape then.
void apply_shape(Window::Impl& impl)
{
    if (!impl.window || !impl.options.transparent)
        return;
    GdkWindow* own = gtk_widget_get_window(impl.window);
    if (!own)
        return;  // shaped when it is realised and allocated
    if (impl.corner_radius <= 0 || gdk_screen_is_composited(gtk_widget_get_screen(impl.window))) {
        gdk_window_shape_combine_region(own, nullptr, 0, 0);
        return;
    }
    cairo_region_t* region = rounded_rectangle(gtk_widget_get_allocated_width(impl.window),
        gtk_widget_get_allocated_height(impl.window), static_cast<int>(impl.corner_radius + 0.5));
    gdk_window_shape_combine_region(own, region, 0, 0);
    cairo_region_destroy(region);
}

void on_allocated(GtkWidget*, GdkRectangle*, gpointer data) noexcept
{
    guard_callback([&] { apply_shape(*static_cast<Window::Impl*>(data)); });
}

void on_composited_changed(GdkScreen*, gpointer data) noexcept
{
    guard_callback([&] { apply_shape(*static_cast<Window::Impl*>(data)); });
}

std::string bootstrap_script(std::string const& label)
{
    // The label is written as a JSON string literal, never as raw text.
    return "globalThis.__KESMOR_WINDOW_LABEL__ = " + nlohmann::json(label).dump() + ";";
}

}

Window::Impl::~Impl()
{
    disconnect();
    if (window)
        gtk_widget_destroy(window);
}

void Window::Impl::disconnect()
{
    // Signals carry this Impl as their data; none may arrive after it is gone.
    if (content)
        g_signal_handlers_disconnect_by_data(content.get(), this);
    if (view) {
        g_signal_handlers_disconnect_by_data(view, this);
        g_object_set_data(G_OBJECT(view), IMPL_KEY, nullptr);
    }
    if (window) {
        g_signal_handlers_disconnect_by_data(window, this);
        g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window), this);
        g_object_set_data(G_OBJECT(window), IMPL_KEY, nullptr);
    }
}

std::vector<std::string> dropped_paths(char const* const* uris)
{
    std::vector<std::string> paths;
    for (; uris && *uris; ++uris) {
        GCharPtr path(g_filename_from_uri(*uris, nullptr, nullptr));
        if (path)
            paths.emplace_back(path.get());
    }
    return paths;
}

Result<std::shared_ptr<Window>> make_window(WindowOptions options, WebContext& context, WindowHost& host, WebKitWebView* related)
{
    assert(on_gtk_thread());
    auto impl = std::make_unique<Window::Impl>();
    impl->options = std::move(options);
    impl->host = &host;
    auto& o = impl->options;

    impl->content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    g_signal_connect(impl->content.get(), "script-message-with-reply-received::kesmor", G_CALLBACK(on_bridge_message), impl.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(impl->content.get(), BRIDGE_CHANNEL, nullptr))
        return Error { "the bridge channel cannot be registered" };
    auto script = bootstrap_script(o.label);
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl->content.get(), user_script);
    webkit_user_script_unref(user_script);

    GRef<WebKitSettings> settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    // The app scheme is registered as local, and WebKit keeps every local
    // page apart from the other local URLs, its own included, unless this is
    // on: without it the pages could start no worker (the speech model runs
    // in one). It opens nothing beyond the scheme: file: stays another origin.
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), TRUE);

    // A related view shares its context too; a view names one or the other.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        related ? "related-view" : "web-context", related ? static_cast<gpointer>(related) : static_cast<gpointer>(context.get()),
        "user-content-manager", impl->content.get(),
        "settings", settings.get(),
        "is-controlled-by-automation", context.automation() ? TRUE : FALSE,
        nullptr));
    impl->view = WEBKIT_WEB_VIEW(view);
    g_object_set_data(G_OBJECT(view), IMPL_KEY, impl.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    impl->window = window;
    g_object_set_data(G_OBJECT(window), IMPL_KEY, impl.get());
    gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), o.decorations);
    // Fixed sizes are kept by apply_size.
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), o.skip_taskbar);
    gtk_window_set_keep_above(GTK_WINDOW(window), o.always_on_top);
    gtk_window_set_accept_focus(GTK_WINDOW(window), o.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), o.focus && o.focusable);
    gtk_window_set_role(GTK_WINDOW(window), o.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(o.width + 0.5), static_cast<int>(o.height + 0.5));
    if (o.center)
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    apply_transparency(*impl);
    if (o.background_color) {
        auto [r, g, b, a] = *o.background_color;
        GdkRGBA color { r / 255.0, g / 255.0, b / 255.0, a / 255.0 };
        webkit_web_view_set_background_color(impl->view, &color);
        if (!o.transparent)
            paint_background(window, color);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    apply_size(*impl, o.width, o.height);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), impl.get());
    if (o.transparent) {
        g_signal_connect(window, "size-allocate", G_CALLBACK(on_allocated), impl.get());
        g_signal_connect(gtk_widget_get_screen(window), "composited-changed", G_CALLBACK(on_composited_changed), impl.get());
    }
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), impl.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), impl.get());
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), impl.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), impl.get());
    if (o.title_from_page)
        g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), impl.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), impl.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), impl.get());
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), impl.get());
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key_press), impl.get());
    install_key_snooper();
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), impl.get());
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), impl.get());
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), impl.get());
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), impl.get());

    gtk_widget_show(view);
    std::string page = o.page;
    while (!page.empty() && page.front() == '/')
        page.erase(0, 1);
    std::string url = std::string(APP_ORIGIN) + "/" + page;
    webkit_web_view_load_uri(impl->view, url.c_str());
    if (o.visible)
        gtk_widget_show(window);
    return std::make_shared<Window>(std::move(impl));
}

void deliver_event(Window& window, std::string const& event, std::string const& payload_json)
{
    auto& impl = window.impl();
    if (!impl.view)
        return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "event", g_variant_new_string(event.c_str()));
    g_variant_dict_insert_value(&arguments, "payload", g_variant_new_string(payload_json.c_str()));
    webkit_web_view_call_async_javascript_function(impl.view, DELIVER_BODY, -1, g_variant_dict_end(&arguments), nullptr,
        nullptr, nullptr, nullptr, nullptr);
}

WebKitWebView* web_view_of(Window& window)
{
    return window.impl().view;
}

Window::Window(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

Window::~Window() = default;

std::string const& Window::label() const
{
    return m_impl->options.label;
}

bool Window::closed() const
{
    return m_impl->window == nullptr;
}

void Window::show()
{
    assert(on_gtk_thread());
    if (m_impl->window)
        gtk_widget_show(m_impl->window);
}

void Window::present(std::uint32_t event_time)
{
    assert(on_gtk_thread());
    GtkWidget* window = m_impl->window;
    if (!window)
        return;
    gtk_widget_show(window);
    guint32 time = event_time;
    if (time == 0)
        time = gtk_get_current_event_time();
    GdkDisplay* display = gtk_widget_get_display(window);
    if (time == 0 && GDK_IS_X11_DISPLAY(display))
        time = gdk_x11_display_get_user_time(display);
    gtk_window_present_with_time(GTK_WINDOW(window), time);
}

void Window::hide()
{
    assert(on_gtk_thread());
    if (m_impl->window)
        gtk_widget_hide(m_impl->window);
}

void Window::center(std::optional<double> height)
{
    assert(on_gtk_thread());
    GtkWidget* window = m_impl->window;
    if (!window)
        return;
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    GdkMonitor* monitor = gdk_window && gtk_widget_get_visible(window) ? gdk_display_get_monitor_at_window(display, gdk_window)
                                                                      : gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        return;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, inner_height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &inner_height);
    if (height)
        inner_height = static_cast<int>(*height + 0.5);
    gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2, area.y + std::max(0, (area.height - inner_height) / 2));
}

void Window::set_size(double width, double height)
{
    assert(on_gtk_thread());
    if (m_impl->window)
        apply_size(*m_impl, width, height);
}

void Window::round_corners(double radius)
{
    assert(on_gtk_thread());
    m_impl->corner_radius = radius;
    apply_shape(*m_impl);
}

void Window::set_title(std::string const& title)
{
    assert(on_gtk_thread());
    if (m_impl->window)
        gtk_window_set_title(GTK_WINDOW(m_impl->window), title.c_str());
}

void Window::toggle_maximize()
{
    assert(on_gtk_thread());
    if (!m_impl->window)
        return;
    if (gtk_window_is_maximized(GTK_WINDOW(m_impl->window)))
        gtk_window_unmaximize(GTK_WINDOW(m_impl->window));
    else
        gtk_window_maximize(GTK_WINDOW(m_impl->window));
}

Result<void> Window::start_dragging()
{
    assert(on_gtk_thread());
    if (!m_impl->window)
        return Error { "the window is closed" };
    if (!m_impl->press)
        return Error { "no mouse button is pressed on the window" };
    auto press = *m_impl->press;
    gtk_window_begin_move_drag(GTK_WINDOW(m_impl->window), static_cast<gint>(press.button),
        static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
    m_impl->press.reset();
    return {};
}

Result<void> Window::set_content_protected(bool enabled)
{
    m_impl->options.content_protected = enabled;
    return Error { "content protection is not supported on X11" };
}

bool Window::is_visible() const
{
    assert(on_gtk_thread());
    return m_impl->window && gtk_widget_get_visible(m_impl->window);
}

bool Window::is_focused() const
{
    assert(on_gtk_thread());
    GtkWidget* window = m_impl->window;
    if (!window || !gtk_widget_get_visible(window))
        return false;
    if (gtk_window_is_active(GTK_WINDOW(window)))
        return true;
    // While a key grab is active (a global shortcut being handled) GTK counts
    // the focus as gone to the grab, though the X input focus stays with the
    // window: ask the server.
    GdkWindow* own = gtk_widget_get_window(window);
    if (!own || !GDK_IS_X11_WINDOW(own))
        return false;
    Display* display = GDK_WINDOW_XDISPLAY(own);
    ::Window toplevel = GDK_WINDOW_XID(own);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // The focus may sit on a window inside the toplevel.
    for (int depth = 0; focus != None && focus != PointerRoot && depth < 8; ++depth) {
        if (focus == toplevel)
            return true;
        ::Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        if (parent == root)
            return false;
        focus = parent;
    }
    return false;
}

void Window::request_close()
{
    assert(on_gtk_thread());
    if (m_impl->window)
        gtk_window_close(GTK_WINDOW(m_impl->window));
}

void Window::destroy()
{
    assert(on_gtk_thread());
    if (m_impl->window)
        gtk_widget_destroy(m_impl->window);
}

void Window::set_close_handler(std::function<CloseAction()> handler)
{
    m_impl->close_handler = std::move(handler);
}

void Window::on_closed(std::function<void()> handler)
{
    m_impl->closed_handlers.push_back(std::move(handler));
}

std::string Window::url() const
{
    return m_impl->committed_url;
}

void Window::reload()
{
    assert(on_gtk_thread());
    if (m_impl->view)
        webkit_web_view_reload(m_impl->view);
}

void Window::evaluate(std::string const& body, std::function<void(Result<nlohmann::json>)> done)
{
    assert(on_gtk_thread());
    if (!m_impl->view) {
        done(Error { "the window is closed" });
        return;
    }
    auto* callback = new std::function<void(Result<nlohmann::json>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(m_impl->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        on_evaluated, callback);
}

void Window::load_html(std::string const& html, std::string const& base_url)
{
    assert(on_gtk_thread());
    if (!m_impl->view)
        return;
    m_impl->host_load = base_url;
    webkit_web_view_load_html(m_impl->view, html.c_str(), base_url.c_str());
}

std::uint32_t current_event_time()
{
    return gtk_get_current_event_time();
}

}
