/*
 * Routes each plugin call from a page to the code that carries it out, and picks the thread it
 * runs on. The command table is asked first; an unlisted command is rejected before it reaches a
 * service. Store, notification, updater and desktop work goes to four workers, while the rest is
 * answered directly on the GTK thread. One shared HostServices object stands behind the router
 * handlers and the start, page-gone and link callbacks. It must be started before store commands,
 * or those that need the application, can succeed.
 */
#include "services/host_services.h"

#include "services/app/app_service.h"
#include "services/autostart/autostart_service.h"
#include "services/event/event_service.h"
#include "services/notification/notification_service.h"
#include "services/path/path_service.h"
#include "services/process/process_service.h"
#include "services/serial_worker.h"
#include "services/service_arguments.h"
#include "services/shell/shell_service.h"
#include "services/store/store_commands.h"
#include "services/store/store_service.h"
#include "services/updater/updater_service.h"
#include "services/webview/webview_service.h"
#include "services/window/window_service.h"

#include "host/gtk_thread.h"
#include "platform/console.h"
#include "platform/known_folders.h"
#include "platform/notifier.h"
#include "platform/url_opener.h"
#include "platform/user_folders.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cassert>
#include <map>

namespace kesmor::host {
namespace {

using nlohmann::json;

// "global-shortcut", "image", "menu" and "tray" have no row in answered(), so their calls are all
// rejected. They are registered so that the call still reaches HostServices::call and gets its
// error there.
constexpr std::string_view SERVICE_NAMES[] = {
    "store",
    "autostart",
    "global-shortcut",
    "notification",
    "shell",
    "process",
    "updater",
    "event",
    "window",
    "app",
    "path",
    "resources",
    "webview",
    "image",
    "menu",
    "tray",
};

// What each service carries out. The rest of what the pages are granted is
// answered with the uniform error of HostServiceParts::unsupported.
std::map<std::string_view, std::vector<std::string_view>> const& answered()
{
    // Built once, at the first call. A command left out here is rejected even if its service
    // function handles it, so a new command needs an entry here as well as its code.
    static std::map<std::string_view, std::vector<std::string_view>> const table = {
        { "store",
            { "clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
                "save", "set", "values" } },
        { "resources", { "close" } },
        { "autostart", { "disable", "enable", "is_enabled" } },
        { "notification", { "is_permission_granted", "notify", "request_permission" } },
        { "shell", { "open" } },
        { "process", { "exit", "restart" } },
        { "updater", { "check" } },
        { "event", { "emit", "emit_to", "listen", "unlisten" } },
        { "window",
            { "available_monitors", "center", "close", "current_monitor", "cursor_position", "get_all_windows", "hide",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
                "outer_size", "primary_monitor", "scale_factor", "set_content_protected", "set_focus", "show",
                "start_dragging", "theme", "title" } },
        { "app", { "identifier", "name", "shell_version", "version" } },
        { "path",
            { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory" } },
        { "webview", { "internal_toggle_devtools" } },
    };
    return table;
}

// Settles the reply once, with either the value or the error's message text.
void answer(Reply& reply, Result<json> result)
{
    if (result.ok())
        reply.resolve(std::move(result).value());
    else
        reply.reject(result.release_error().message);
}

// Hands a call to a worker; jobs are copyable functions, so the call and its
// one reply travel in a shared cell.
template<typename Body>
void post_call(SerialWorker& worker, ServiceCall call, Reply reply, Body body)
{
    // The job's copies share this one cell, so the references given to body stay valid while the
    // job exists.
    auto held = std::make_shared<std::pair<ServiceCall, Reply>>(std::move(call), std::move(reply));
    worker.post([held = std::move(held), body = std::move(body)] { body(held->first, held->second); });
}

}

std::span<std::string_view const> host_service_names()
{
    return SERVICE_NAMES;
}

bool host_service_answers(std::string_view service, std::string_view command)
{
    auto found = answered().find(service);
    return found != answered().end()
        && std::find(found->second.begin(), found->second.end(), command) != found->second.end();
}

Result<void> install_host_services(AppBuilder& builder, HostServiceParts parts)
{
    // Each callback registered below holds a share of this object, so it lives as long as the last
    // of them.
    auto services = std::make_shared<HostServices>(std::move(parts));
    for (auto name : SERVICE_NAMES)
        KESMOR_TRY(builder.router().add_service(std::string(name),
            [services](ServiceCall call, Reply reply) { services->call(std::move(call), std::move(reply)); }));
    // Set only after all the names have been registered; a name already taken ends the
    // installation before this point.
    builder.on_start([services](App const& app) { services->start(app); });
    builder.on_page_gone([services](std::string const& label) { services->page_gone(label); });
    builder.set_link_opener([services](std::string const& url) { services->open_link(url); });
    return {};
}

// The order matters. The program path is settled first, because the default relaunch, the
// start-at-login entry and the path service are all given it. The folders come before the services
// built on them, and the workers, whose jobs use those services, come last.
HostServices::HostServices(HostServiceParts parts)
    : m_parts(std::move(parts))
{
    assert(m_parts.folders && m_parts.notifier && m_parts.url_opener && m_parts.make_user_folders);
    if (m_parts.program.empty())
        if (auto program = current_executable(); program.ok())
            m_parts.program = program.value();
    // The lambda keeps its own copy of the path and reads the arguments only when a restart is
    // asked for.
    if (!m_parts.relaunch)
        m_parts.relaunch = [program = m_parts.program] { return start_detached(program, current_arguments()); };
    m_user_folders = m_parts.make_user_folders(*m_parts.folders);
    // The service keeps a reference to the folders, which m_parts owns for as long as this object
    // lives.
    m_autostart = std::make_unique<AutostartService>(
        *m_parts.folders, AutostartEntry { m_parts.autostart_id, m_parts.autostart_name, m_parts.program });
    m_notification = std::make_unique<NotificationService>(*m_parts.notifier);
    m_shell = std::make_unique<ShellService>(*m_parts.url_opener);
    m_path = std::make_unique<PathService>(
        *m_parts.folders, *m_user_folders, m_parts.app.identifier, m_parts.program);
    // One worker for each kind of work, so that a slow update check or notification does not hold
    // up settings calls.
    m_store_worker = std::make_unique<SerialWorker>("host-store");
    m_notify_worker = std::make_unique<SerialWorker>("host-notify");
    m_desktop_worker = std::make_unique<SerialWorker>("host-desktop");
    m_update_worker = std::make_unique<SerialWorker>("host-update");
}

// Resetting them by hand makes this hold whatever order the members are declared in.
HostServices::~HostServices()
{
    // The workers finish their queues first: their jobs use the services.
    m_store_worker.reset();
    m_notify_worker.reset();
    m_desktop_worker.reset();
    m_update_worker.reset();
}

void HostServices::start(App const& app)
{
    assert(on_gtk_thread());
    // A weak handle, so the services do not keep the application alive; on_gtk locks it for each
    // call that needs it.
    m_app = app.weak();
    auto folder = app.app_local_data_folder();
    // An unknown data folder does not stop the start. Its error is kept, and each later store call
    // is rejected with that message.
    if (folder.ok())
        m_store = std::make_unique<StoreService>(folder.value());
    else
        m_store_failure = folder.release_error();
}

void HostServices::page_gone(std::string const& window)
{
    // Behind whatever the old page still had queued, so that nothing it asked
    // for outlives it.
    m_store_worker->post([this, window] {
        // There is no store when the data folder was unknown, and then no handle to release.
        if (m_store)
            m_store->close_window(window);
    });
}

void HostServices::open_link(std::string const& url)
{
    // The job takes its own copy of the URL, since the caller's string may be gone when it runs.
    // No page waits for this answer, so a failure is only written to the console.
    m_desktop_worker->post([this, url] {
        auto opened = m_shell->open(url);
        if (!opened.ok())
            console::line("MAIN", opened.error().message);
    });
}

// Each path either settles the reply here or passes it on with the call, so the page gets one
// answer. Nothing that may block belongs on this thread, because it also runs the windows.
void HostServices::call(ServiceCall call, Reply reply)
{
    assert(on_gtk_thread());
    auto full = fmt::format("plugin:{}|{}", call.service, call.command);
    if (!host_service_answers(call.service, call.command)) {
        // The full name, such as "plugin:menu|new", is what the hook receives. Without a hook, or
        // when it has nothing to say, the page gets the ordinary command-not-found error.
        auto unsupported = m_parts.unsupported ? m_parts.unsupported(full) : std::nullopt;
        reply.reject(unsupported ? *unsupported : arguments::command_not_found(call.service, call.command));
        return;
    }
    // This refers into call, which the post_call branches move away. Each of them must therefore
    // return without reading service again.
    auto const& service = call.service;
    // "resources" shares the store's worker because its close command acts on the same m_store. A
    // close thus stays behind the store calls queued before it.
    if (service == "store" || service == "resources") {
        post_call(*m_store_worker, std::move(call), std::move(reply), [this](ServiceCall& call, Reply& reply) {
            // Checked when the job runs, not when it is queued. The stored failure, if there is
            // one, tells the page why there is no store.
            if (!m_store) {
                reply.reject(m_store_failure ? m_store_failure->message : "the settings store has not started");
                return;
            }
            auto const& window = call.caller.window;
            answer(reply,
                call.service == "store" ? call_store_command(*m_store, call.command, call.args, window)
                                        : call_resources_command(*m_store, call.command, call.args, window));
        });
        return;
    }
    // Only notify goes to the worker; the two permission commands fall through to on_gtk.
    if (service == "notification" && call.command == "notify") {
        post_call(*m_notify_worker, std::move(call), std::move(reply), [this](ServiceCall& call, Reply& reply) {
            answer(reply, call_notification_command(*m_notification, call.command, call.args, call.caller.window));
        });
        return;
    }
    if (service == "updater") {
        // A check waits on the network for as long as it takes.
        post_call(*m_update_worker, std::move(call), std::move(reply), [this](ServiceCall& call, Reply& reply) {
            answer(reply, call_updater_command(call.command, m_parts.check_for_update));
        });
        return;
    }
    // These two share a worker with open_link, so a link being opened can delay a start-at-login
    // command behind it.
    if (service == "autostart" || service == "shell") {
        post_call(*m_desktop_worker, std::move(call), std::move(reply), [this](ServiceCall& call, Reply& reply) {
            auto const& window = call.caller.window;
            answer(reply,
                call.service == "shell" ? call_shell_command(*m_shell, call.command, call.args, window)
                                        : call_autostart_command(*m_autostart, call.command, call.args, window));
        });
        return;
    }
    // No branch above has moved from call or reply here, so both are still whole and can be passed
    // by reference.
    on_gtk(call, reply);
}

// Answers before it returns. Notification permissions, app facts and paths come first because they
// need no running application; the services after the lock do.
void HostServices::on_gtk(ServiceCall& call, Reply& reply)
{
    auto const& service = call.service;
    auto const& command = call.command;
    if (service == "notification") {
        answer(reply, call_notification_command(*m_notification, command, call.args, call.caller.window));
        return;
    }
    if (service == "app") {
        answer(reply, call_app_command(m_parts.app, command));
        return;
    }
    if (service == "path") {
        answer(reply, call_path_command(*m_path, command, call.args));
        return;
    }
    // The locked handle keeps the application alive until this call is answered. The lock fails
    // before start has run, and also once the application is gone.
    auto app = m_app.lock();
    if (!app) {
        reply.reject("the application has not started");
        return;
    }
    if (service == "event") {
        answer(reply, call_event_command(app->events(), command, call.args, call.caller.window));
    } else if (service == "window") {
        answer(reply, call_window_command(*app, command, call.args, call.caller.window));
    } else if (service == "webview") {
        answer(reply, call_webview_command(*app, m_parts.developer_tools, command, call.caller.window));
    } else if (service == "process") {
        // The exit function holds its own copy of the application handle, so it does not depend on
        // the local one.
        ProcessControl control { [app = *app](int status) { app.exit(status); }, m_parts.relaunch };
        answer(reply, call_process_command(control, command, call.args));
    } else {
        // Reached only if answered() lists a service that no branch handles; the page then still
        // gets an answer instead of waiting.
        reply.reject(arguments::command_not_found(service, command));
    }
}

}
