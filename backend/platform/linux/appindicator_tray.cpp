#include "appindicator_tray.h"

#include "g_ref.h"
#include "platform/atomic_file.h"
#include "platform/console.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <exception>
#include <string>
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
    // What the indicator is made of, kept to make it again (see
    // check_registered).
    std::string id;
    std::string icon_folder;
    GtkWidget* middle_click = nullptr;  // owned by the menu
    guint registration_check = 0;
    // Cancels a look at the notification area still under way.
    GRef<GCancellable> checking = GRef<GCancellable>::adopt(g_cancellable_new());
    int remakes = 0;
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

// Where no StatusNotifierWatcher is on the session bus, the indicator shows
// an X system-tray icon instead, made by its class's fallback. The library's
// own fallback renames that icon right after making it; GTK renames a shown
// icon by unrealizing its window and realizing a new one, and when a tray has
// already embedded and sized the first window, the new window's first map
// thaws updates that were never frozen for it: a Gdk-CRITICAL at every start
// beside such a tray (and its middle click asks the icon, which is no widget,
// for a widget's size: another critical at each one). This subclass makes the
// icon without renaming it and otherwise gives it what the library's does: the
// icon, the menu on a click, the secondary target on a middle click, hidden
// while passive.
struct KesmorTrayIndicator {
    AppIndicator parent;
};

struct KesmorTrayIndicatorClass {
    AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(KesmorTrayIndicator, kesmor_tray_indicator, APP_INDICATOR_TYPE)

void follow_status(AppIndicator* indicator, gchar const*, gpointer icon) noexcept
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(GTK_STATUS_ICON(icon), app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void pop_up_menu(AppIndicator* indicator) noexcept
{
    // The click that asked for it is the current event: the menu opens at the
    // pointer and takes the grab from it.
    if (GtkMenu* menu = app_indicator_get_menu(indicator))
        gtk_menu_popup_at_pointer(menu, nullptr);
}

void on_icon_activate(GtkStatusIcon*, gpointer indicator) noexcept
{
    pop_up_menu(APP_INDICATOR(indicator));
}

void on_icon_menu(GtkStatusIcon*, guint, guint, gpointer indicator) noexcept
{
    pop_up_menu(APP_INDICATOR(indicator));
}

gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* event, gpointer indicator) noexcept
{
    if (event->button != GDK_BUTTON_MIDDLE)
        return FALSE;
    GtkWidget* target = app_indicator_get_secondary_activate_target(APP_INDICATOR(indicator));
    if (target && gtk_widget_get_visible(target) && gtk_widget_get_sensitive(target))
        gtk_widget_activate(target);
    return TRUE;
}

GtkStatusIcon* make_status_icon(AppIndicator* indicator) noexcept
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon = gtk_status_icon_new();
    // The icon file that write_icon wrote into the indicator's theme folder.
    GCharPtr file(g_strdup_printf("%s/%s.png", app_indicator_get_icon_theme_path(indicator), app_indicator_get_icon(indicator)));
    gtk_status_icon_set_from_file(icon, file.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon, "activate", G_CALLBACK(on_icon_activate), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_icon_menu), indicator);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_icon_release), indicator);
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(follow_status), icon);
    follow_status(indicator, nullptr, icon);
    return icon;
}

// The indicator hands back the reference make_status_icon gave it.
void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) noexcept
{
    auto owned = GRef<GtkStatusIcon>::adopt(icon);
    g_signal_handlers_disconnect_by_data(indicator, icon);
    g_signal_handlers_disconnect_by_data(icon, indicator);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void kesmor_tray_indicator_class_init(KesmorTrayIndicatorClass* type_class)
{
    type_class->parent_class.fallback = make_status_icon;
    type_class->parent_class.unfallback = drop_status_icon;
}

void kesmor_tray_indicator_init(KesmorTrayIndicator*) { }

// As app_indicator_new_with_path makes it, of the subclass above, with the
// menu and its middle-click entry, shown.
bool make_indicator(AppindicatorTray::Parts& parts)
{
    // The indicator exports itself at a path made of its id. One that never
    // reached the notification area may stay alive, and exported, after it
    // is let go (the library keeps it for an answer that never comes), so an
    // indicator made again takes an id of its own.
    std::string id = parts.remakes == 0 ? parts.id : parts.id + "-" + std::to_string(parts.remakes + 1);
    AppIndicator* indicator = APP_INDICATOR(g_object_new(kesmor_tray_indicator_get_type(), "id", id.c_str(),
        "category", "ApplicationStatus", "icon-name", ICON_NAME, "icon-theme-path", parts.icon_folder.c_str(), nullptr));
    if (!indicator)
        return false;
    parts.indicator = GRef<AppIndicator>::adopt(indicator);
    app_indicator_set_menu(indicator, GTK_MENU(parts.menu.get()));
    if (parts.middle_click)
        app_indicator_set_secondary_activate_target(indicator, parts.middle_click);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
}

// How long a notification area on the bus is given to take the icon, and how
// many times the icon is made again when it has not.
constexpr guint REGISTRATION_WAIT_SECONDS = 4;
constexpr int MOST_REMAKES = 3;

enum class Registration { Taken, NotTaken, NoArea, Unknown };

// Whether the notification area's answer lists an item of this program.
Registration registration(GDBusConnection* bus, GVariant* reply, GError const* error)
{
    if (!reply) {
        bool gone = error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
        return gone ? Registration::NoArea : Registration::Unknown;
    }
    GVariant* items = nullptr;
    g_variant_get(reply, "(v)", &items);
    if (!g_variant_is_of_type(items, G_VARIANT_TYPE("as"))) {
        g_variant_unref(items);
        return Registration::Unknown;
    }
    // An item is listed by its bus name, with or without its object path.
    std::string_view self = g_dbus_connection_get_unique_name(bus);
    bool taken = false;
    GVariantIter iter;
    g_variant_iter_init(&iter, items);
    gchar const* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item))
        taken = taken || std::string_view(item).starts_with(self);
    g_variant_unref(items);
    return taken ? Registration::Taken : Registration::NotTaken;
}

gboolean check_registered(gpointer data) noexcept;

// What the area answered: the icon stays, or is made again and looked for
// once more after the same wait. A check cancelled with the tray touches
// nothing of it.
void on_registration(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
    GErrorPtr error(raw_error);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    auto& parts = *static_cast<AppindicatorTray::Parts*>(data);
    auto state = registration(parts.bus.get(), reply, error.get());
    if (reply)
        g_variant_unref(reply);
    if (state == Registration::Taken || state == Registration::NoArea || parts.remakes >= MOST_REMAKES)
        return;
    ++parts.remakes;
    if (state == Registration::NotTaken) {
        console::line("TRAY", "the notification area has not taken the icon; making it again");
        app_indicator_set_status(parts.indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
        parts.indicator = {};
        if (!make_indicator(parts))
            return;
    }
    parts.registration_check = g_timeout_add_seconds(REGISTRATION_WAIT_SECONDS, check_registered, &parts);
}

// The indicator looks for the notification area and gets its bus connection
// at the same time; when the area's answer comes first it never registers
// (and says so with a GLib-GIO critical about a proxy made without a
// connection), and an area that refused the registration is not asked again
// until it comes back on the bus. An area on the bus that does not list the
// icon after a while gets a new indicator; one that comes later is found by
// the indicator itself, and without any the X system-tray icon stands in.
// The area is asked without waiting for it on the GTK thread.
gboolean check_registered(gpointer data) noexcept
{
    auto& parts = *static_cast<AppindicatorTray::Parts*>(data);
    parts.registration_check = 0;
    if (!parts.bus)
        return G_SOURCE_REMOVE;
    g_dbus_connection_call(parts.bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, parts.checking.get(), on_registration, &parts);
    return G_SOURCE_REMOVE;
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
    if (m_parts->registration_check)
        g_source_remove(m_parts->registration_check);
    g_cancellable_cancel(m_parts->checking.get());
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

    m_parts->id = spec.id;
    m_parts->icon_folder = spec.icon_folder.string();
    m_parts->middle_click = middle_click;
    if (!make_indicator(*m_parts))
        return Error { "the tray icon cannot be made" };
    m_parts->registration_check = g_timeout_add_seconds(REGISTRATION_WAIT_SECONDS, check_registered, m_parts.get());
    return {};
}

}
