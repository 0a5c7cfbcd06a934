#include "appindicator_tray.h"

#include "g_ref.h"
#include "platform/atomic_file.h"
#include "platform/console.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <exception>
#include <string_view>

namespace kesmor::platform {

struct AppindicatorTray::Parts {
    struct Entry {
        Parts* parts;
        std::string id;
    };

    Handler handler;
    // The session bus, connected before the indicator is made (see show).
    GRef<GDBusConnection> bus;
    GRef<AppIndicator> indicator;
    GRef<GtkWidget> menu;
    // A window that is never shown, through which the server's time is read
    // for a pick that came without an input event of this program.
    GRef<GtkWidget> clock;
    std::vector<std::unique_ptr<Entry>> entries;
    std::vector<GtkWidget*> items;  // owned by the menu; items[i] carries entries[i]
};

namespace {

// The notification area reads the icon from a file: an icon theme folder of
// one unthemed icon.
constexpr char const* ICON_NAME = "kesmor-tray";

Result<void> write_icon(TraySpec const& spec)
{
    auto width = spec.icon_width, height = spec.icon_height;
    if (width <= 0 || height <= 0 || spec.icon_rgba.size() != static_cast<std::size_t>(width) * height * 4)
        return Error { "the tray icon is not an RGBA image of its size" };
    GRef<GdkPixbuf> pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(spec.icon_rgba.data(), GDK_COLORSPACE_RGB,
        TRUE, 8, width, height, width * 4, nullptr, nullptr));
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* raw_error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &raw_error, nullptr)) {
        GErrorPtr error(raw_error);
        return Error { std::string("cannot encode the tray icon: ") + (error ? error->message : "unknown error") };
    }
    GCharPtr owned(buffer);
    AtomicWriteOptions options;
    options.file_mode = 0644;
    return write_file_atomically(spec.icon_folder / (std::string(ICON_NAME) + ".png"), std::string_view(buffer, size), options);
}

std::uint32_t pick_time(GtkWidget* clock)
{
    // A pick through the menu of the notification area reaches this program
    // as a message, not as its own input event, so there is no event time.
    // The server's current time stands in: the user did just ask for it.
    guint32 time = gtk_get_current_event_time();
    if (time != GDK_CURRENT_TIME)
        return time;
    GdkWindow* window = gtk_widget_get_window(clock);
    if (window && GDK_IS_X11_WINDOW(window))
        return gdk_x11_get_server_time(window);
    return GDK_CURRENT_TIME;
}

void on_activate(GtkMenuItem*, gpointer data) noexcept
{
    auto* entry = static_cast<AppindicatorTray::Parts::Entry*>(data);
    try {
        entry->parts->handler(entry->id, pick_time(entry->parts->clock.get()));
    } catch (std::exception const& error) {
        console::line("PANIC", "tray entry " + entry->id + " failed: " + error.what());
    } catch (...) {
        console::line("PANIC", "tray entry " + entry->id + " failed: unknown exception");
    }
}

}

AppindicatorTray::AppindicatorTray()
    : m_parts(std::make_unique<Parts>())
{
}

AppindicatorTray::~AppindicatorTray()
{
    // The entries are the signal handlers' data: no pick may arrive after
    // they are gone.
    for (std::size_t i = 0; i < m_parts->items.size(); ++i)
        g_signal_handlers_disconnect_by_data(m_parts->items[i], m_parts->entries[i].get());
    if (m_parts->indicator)
        app_indicator_set_status(m_parts->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    m_parts->indicator = {};
    if (m_parts->menu)
        gtk_widget_destroy(m_parts->menu.get());
    if (m_parts->clock)
        gtk_widget_destroy(m_parts->clock.get());
    // The menu answers a pick before it runs the pick (Sair ends the
    // program), but the answer is only queued: it leaves before we do.
    if (m_parts->bus)
        g_dbus_connection_flush_sync(m_parts->bus.get(), nullptr, nullptr);
}

Result<void> AppindicatorTray::show(TraySpec spec, Handler on_pick)
{
    if (m_parts->indicator)
        return Error { "the tray icon is shown already" };
    KESMOR_TRY(write_icon(spec));
    m_parts->handler = std::move(on_pick);

    m_parts->clock = GRef<GtkWidget>::sink(gtk_invisible_new());
    gtk_widget_add_events(m_parts->clock.get(), GDK_PROPERTY_CHANGE_MASK);
    gtk_widget_realize(m_parts->clock.get());

    m_parts->menu = GRef<GtkWidget>::sink(gtk_menu_new());
    GtkWidget* middle_click = nullptr;
    for (auto const& item : spec.menu) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.caption.c_str());
        auto entry = std::make_unique<Parts::Entry>(Parts::Entry { m_parts.get(), item.id });
        g_signal_connect(widget, "activate", G_CALLBACK(on_activate), entry.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(m_parts->menu.get()), widget);
        m_parts->entries.push_back(std::move(entry));
        m_parts->items.push_back(widget);
        if (item.id == spec.middle_click_item)
            middle_click = widget;
    }
    gtk_widget_show_all(m_parts->menu.get());

    // The indicator gets its session bus connection and looks for the
    // notification area at the same time, each asynchronously, and never
    // registers when the area's answer comes first. With the connection made
    // here first, getting it takes no bus traffic, while the area's answer
    // still takes a round trip on the bus.
    GError* raw_error = nullptr;
    m_parts->bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (GErrorPtr error(raw_error); error)
        console::line("TRAY", std::string("no session bus: ") + error->message);

    std::string folder = spec.icon_folder.string();
    AppIndicator* indicator = app_indicator_new_with_path(
        spec.id.c_str(), ICON_NAME, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    if (!indicator)
        return Error { "the tray icon cannot be made" };
    m_parts->indicator = GRef<AppIndicator>::adopt(indicator);
    app_indicator_set_menu(indicator, GTK_MENU(m_parts->menu.get()));
    if (middle_click)
        app_indicator_set_secondary_activate_target(indicator, middle_click);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

}
