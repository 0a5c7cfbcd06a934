#include "libnotify_notifier.h"

#include "g_ref.h"

#include <libnotify/notify.h>

#include <memory>
#include <mutex>

namespace kesmor::platform {
namespace {

struct NotificationDeleter {
    void operator()(NotifyNotification* n) const { g_object_unref(n); }
};

std::mutex& libnotify_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// libnotify's one bus proxy learns that the notification server was replaced
// (restarted, or another one started) through signals dispatched in the
// context it was made in. That is this context, process-wide like the proxy
// and never freed, drained before every call: notifications keep reaching the
// current server whichever thread calls and whether or not a main loop runs.
GMainContext* libnotify_context()
{
    static GMainContext* context = g_main_context_new();
    return context;
}

// D-Bus strings must be valid UTF-8; outside text may not be.
GCharPtr valid_utf8(std::string const& text)
{
    return GCharPtr(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

bool server_reads_body_markup()
{
    GList* caps = notify_get_server_caps();
    bool found = g_list_find_custom(caps, "body-markup", reinterpret_cast<GCompareFunc>(g_strcmp0)) != nullptr;
    g_list_free_full(caps, g_free);
    return found;
}

Result<void> show_now(std::string const& app_name, Toast const& toast)
{
    while (g_main_context_iteration(libnotify_context(), FALSE)) { }
    if (!notify_is_initted() && !notify_init(app_name.c_str()))
        return Error { "the notification system could not be started" };

    auto title = valid_utf8(toast.title);
    auto body = valid_utf8(toast.body);
    // Servers that read markup in bodies would otherwise take "<b>" or "&amp;"
    // in a body as formatting. The server can change between calls, so its
    // capabilities are asked each time.
    if (server_reads_body_markup())
        body.reset(g_markup_escape_text(body.get(), -1));

    std::unique_ptr<NotifyNotification, NotificationDeleter> notification(
        notify_notification_new(title.get(), body.get(), nullptr));
    GError* error = nullptr;
    if (!notify_notification_show(notification.get(), &error)) {
        Error failure { error ? error->message : "the notification could not be shown" };
        g_clear_error(&error);
        return failure;
    }
    return {};
}

}

LibnotifyNotifier::LibnotifyNotifier(std::string app_name)
    : m_app_name(std::move(app_name))
{
}

Result<void> LibnotifyNotifier::show(Toast const& toast)
{
    std::lock_guard lock(libnotify_mutex());
    g_main_context_push_thread_default(libnotify_context());
    auto shown = show_now(m_app_name, toast);
    g_main_context_pop_thread_default(libnotify_context());
    return shown;
}

}
