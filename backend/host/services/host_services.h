#pragma once

#include "host/application.h"
#include "host/bridge_router.h"
#include "host/host_services.h"
#include "platform/result.h"

#include <memory>
#include <optional>
#include <string>

namespace kesmor::host {

class AutostartService;
class NotificationService;
class PathService;
class SerialWorker;
class ShellService;
class StoreService;

// Every host service of the pages ("plugin:<service>|<command>"). Commands
// that need the window system run on the GTK thread as they arrive; those that
// touch the disk or the session bus run on threads of their own, one per
// concern, each in arrival order: the settings store (and its resource
// handles), notifications, and the other desktop services (start at login,
// opening links). Admission has happened before a call gets here.
class HostServices {
public:
    explicit HostServices(HostServiceParts parts);
    ~HostServices();
    HostServices(HostServices const&) = delete;
    HostServices& operator=(HostServices const&) = delete;

    // One admitted call; answers through the reply. GTK thread.
    void call(ServiceCall call, Reply reply);

    // Takes the running application. GTK thread, once, before any call.
    void start(App const& app);

    // Releases the store handles of the page of window. GTK thread.
    void page_gone(std::string const& window);

    // Opens a link that leaves the app when the shell service allows it; a
    // failure is a console line. Any thread.
    void open_link(std::string const& url);

private:
    void on_gtk(ServiceCall& call, Reply& reply);

    HostServiceParts m_parts;
    std::unique_ptr<platform::UserFolders> m_user_folders;
    std::unique_ptr<AutostartService> m_autostart;
    std::unique_ptr<NotificationService> m_notification;
    std::unique_ptr<ShellService> m_shell;
    std::unique_ptr<PathService> m_path;
    WeakApp m_app;
    // Made when the application starts, from its data folder; read on the
    // store worker only after that.
    std::unique_ptr<StoreService> m_store;
    std::optional<Error> m_store_failure;
    // Declared last: they end, running what is queued, while everything their
    // jobs use still exists.
    std::unique_ptr<SerialWorker> m_store_worker;
    std::unique_ptr<SerialWorker> m_notify_worker;
    std::unique_ptr<SerialWorker> m_desktop_worker;
    std::unique_ptr<SerialWorker> m_update_worker;
};

}
