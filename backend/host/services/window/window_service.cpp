/*
 * Answers window commands from a page by turning them into calls on a Window or reads of its GTK
 * widget. A call first picks its target by label, then tries the actions, then the two queries
 * Window answers itself, and at last hands the rest to a helper that reads GTK directly. That
 * helper reports "not mine" apart from "failed", which lets the caller tell an unknown command
 * from a closed window. GDK's coordinates are multiplied by an integer scale factor on their way
 * into JSON. No state is kept between calls.
 */
#include "services/window/window_service.h"

#include "services/service_arguments.h"

#include "host/application.h"
#include "host/gtk_thread.h"
#include "host/window.h"
#include "window_impl.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cassert>

namespace kesmor::host {
namespace {

using nlohmann::json;

// Each inner pair starts with a string, so nlohmann::json builds an object from the nested braces
// and not an array of arrays.
json point(int x, int y)
{
    return { { "x", x }, { "y", y } };
}

json extent(int width, int height)
{
    return { { "width", width }, { "height", height } };
}

json monitor_json(GdkMonitor* monitor)
{
    // Callers pass on whatever GDK gave them, so a missing monitor becomes JSON null here and they
    // need no check of their own.
    if (!monitor)
        return nullptr;
    // GDK 3 measures in application pixels; the monitor's own factor turns them into physical
    // ones. A geometry of 1920 by 1080 at scale 2 is reported as 3840 by 2160.
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    char const* model = gdk_monitor_get_model(monitor);
    // The model may be null, and a json string must not be built from a null pointer, hence the
    // explicit choice for the name.
    return {
        { "name", model ? json(model) : json(nullptr) },
        { "position", point(geometry.x * scale, geometry.y * scale) },
        { "size", extent(geometry.width * scale, geometry.height * scale) },
        { "workArea",
            { { "position", point(work.x * scale, work.y * scale) },
                { "size", extent(work.width * scale, work.height * scale) } } },
        { "scaleFactor", scale },
    };
}

// Falls back to the first monitor because a display need not have one marked as primary. The
// result is still null when there is no monitor at all.
GdkMonitor* primary_monitor(GdkDisplay* display)
{
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

json all_monitors(GdkDisplay* display)
{
    json monitors = json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return monitors;
}

// The monitor whose area, in physical pixels, holds the point.
GdkMonitor* monitor_at(GdkDisplay* display, double x, double y)
{
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle g;
        gdk_monitor_get_geometry(monitor, &g);
        // The right and bottom edges are exclusive, so neighbours never both claim a point: with
        // two monitors 1920 wide side by side at scale 1, x = 1920 fails the first test and
        // belongs to the second.
        if (x >= g.x * scale && x < (g.x + g.width) * scale && y >= g.y * scale && y < (g.y + g.height) * scale)
            return monitor;
    }
    return nullptr;
}

bool has_state(GtkWidget* window, GdkWindowState state)
{
    // A widget has no GdkWindow until it is realised; every state then counts as unset.
    GdkWindow* gdk = gtk_widget_get_window(window);
    return gdk && (gdk_window_get_state(gdk) & state) != 0;
}

std::string theme()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return "light";
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    // g_object_get hands out a copy of the string, which the caller must free. The pointer stays
    // usable below because the owner lives until the function returns.
    platform::GCharPtr owned(name);
    std::string theme_name = name ? name : "";
    for (auto& c : theme_name)
        c = static_cast<char>(g_ascii_tolower(c));
    // Either the preference or the theme's name is enough. The name is lowered first, so
    // "Adwaita-Dark" matches as "adwaita-dark"; only the suffix counts, so "Darkly" stays light.
    bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
    return dark ? "dark" : "light";
}

// The queries that read the GTK window itself.
std::optional<Result<json>> query(Window& target, std::string_view command, json const& args)
{
    auto& impl = target.impl();
    GtkWidget* widget = impl.window;
    // The destroy handler clears this pointer while the Window object may live on, so it must be
    // tested before any GTK call below.
    if (!widget)
        return Result<json>(Error { fmt::format("The window {} is closed", target.label()) });
    GtkWindow* window = GTK_WINDOW(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    int scale = gtk_widget_get_scale_factor(widget);

    if (command == "is_fullscreen")
        return json(has_state(widget, GDK_WINDOW_STATE_FULLSCREEN));
    if (command == "is_minimized")
        return json(has_state(widget, GDK_WINDOW_STATE_ICONIFIED));
    if (command == "is_maximized")
        return json(static_cast<bool>(gtk_window_is_maximized(window)));
    if (command == "is_decorated")
        return json(static_cast<bool>(gtk_window_get_decorated(window)));
    if (command == "is_resizable" || command == "is_maximizable")
        return json(static_cast<bool>(gtk_window_get_resizable(window)));
    if (command == "is_minimizable")
        return json(gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL);
    if (command == "is_closable")
        return json(static_cast<bool>(gtk_window_get_deletable(window)));
    if (command == "is_enabled")
        return json(static_cast<bool>(gtk_widget_get_sensitive(widget)));
    // Read from the options the window was made with, not from what the window manager currently
    // does.
    if (command == "is_always_on_top")
        return json(impl.options.always_on_top);
    if (command == "title") {
        char const* title = gtk_window_get_title(window);
        return json(title ? title : "");
    }
    if (command == "theme")
        return json(theme());
    if (command == "scale_factor")
        return json(scale);
    if (command == "inner_position" || command == "outer_position") {
        int x = 0, y = 0;
        // Before the window is realised there is no GdkWindow to ask, so both commands get GTK's
        // own idea of the position.
        if (!gdk) {
            gtk_window_get_position(window, &x, &y);
        } else if (command == "inner_position") {
            // The origin is where the content begins, the frame extents include the window
            // manager's border. With a 30 pixel title bar and a frame at y = 100, inner gives 130
            // and outer 100, before scaling.
            gdk_window_get_origin(gdk, &x, &y);
        } else {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            x = frame.x;
            y = frame.y;
        }
        return point(x * scale, y * scale);
    }
    if (command == "inner_size" || command == "outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        // GTK's size leaves out the window manager's frame; an unrealised window has no frame yet,
        // so its outer size equals the inner one.
        if (gdk && command == "outer_size") {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            width = frame.width;
            height = frame.height;
        }
        return extent(width * scale, height * scale);
    }
    if (command == "cursor_position") {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        // Without a pointer device the answer stays at 0, 0 and is not an error.
        if (pointer)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        return point(x * scale, y * scale);
    }
    // An unrealised window is on no monitor yet, so the primary one stands in.
    if (command == "current_monitor")
        return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : primary_monitor(display));
    if (command == "primary_monitor")
        return monitor_json(primary_monitor(display));
    if (command == "available_monitors")
        return all_monitors(display);
    if (command == "monitor_from_point") {
        auto x = arguments::required_number(args, command, "x");
        // An argument error is wrapped as a Result, so it arrives as an answer; an empty optional
        // would be reported as an unknown command.
        if (!x.ok())
            return Result<json>(x.release_error());
        auto y = arguments::required_number(args, command, "y");
        if (!y.ok())
            return Result<json>(y.release_error());
        return monitor_json(monitor_at(display, x.value(), y.value()));
    }
    return std::nullopt;
}

}

Result<json> call_window_command(App const& app, std::string_view command, json const& args, std::string_view window)
{
    assert(on_gtk_thread());
    // Comes before the label is read, since it concerns no single window.
    if (command == "get_all_windows")
        return json(app.window_labels());
    auto label = KESMOR_TRY(arguments::optional_string(args, command, "label")).value_or(std::string(window));
    auto target = app.window(label);
    // The window is looked up before the command is recognised, so an unknown command with an
    // unknown label reports the label.
    if (!target)
        return Error { fmt::format("There is no window labelled {}", label) };

    if (command == "show") {
        target->show();
        return json(nullptr);
    }
    if (command == "hide") {
        target->hide();
        return json(nullptr);
    }
    if (command == "set_focus") {
        // The time is 0 when no GTK event is being handled; present then looks for X11's last user
        // time, as window managers may refuse focus to a request without a timestamp.
        target->present(current_event_time());
        return json(nullptr);
    }
    if (command == "center") {
        target->center();
        return json(nullptr);
    }
    if (command == "close") {
        // Takes the delete-event path, where the close handler may cancel. The null answer means
        // the request was made, not that the window has closed.
        target->request_close();
        return json(nullptr);
    }
    if (command == "start_dragging") {
        // Dragging uses up the recorded button press, so a second call fails until the button is
        // pressed again.
        KESMOR_TRY(target->start_dragging());
        return json(nullptr);
    }
    if (command == "internal_toggle_maximize") {
        // A double press on a drag region of a window the user cannot resize
        // does nothing, as on a title bar.
        if (target->impl().window && gtk_window_get_resizable(GTK_WINDOW(target->impl().window)))
            target->toggle_maximize();
        return json(nullptr);
    }
    if (command == "set_content_protected") {
        auto value = KESMOR_TRY(arguments::required_bool(args, command, "value"));
        KESMOR_TRY(target->set_content_protected(value));
        return json(nullptr);
    }
    // Window answers these two itself and gives false once closed, where the queries below fail
    // instead.
    if (command == "is_visible")
        return json(target->is_visible());
    if (command == "is_focused")
        return json(target->is_focused());
    // The optional is filled for a failed query too, so its error is returned here and does not
    // fall through to "command not found".
    if (auto answer = query(*target, command, args))
        return std::move(*answer);
    return Error { arguments::command_not_found("window", command) };
}

}
