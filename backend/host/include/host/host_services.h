#pragma once

// The host services that the pages call as "plugin:<service>|<command>":
// settings store, start at login, notifications, shell, process, updater,
// events, windows, app facts, paths and the web inspector.

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesmor::platform {
class KnownFolders;
class Notifier;
class UrlOpener;
class UserFolders;
}

namespace kesmor::host {

class AppBuilder;

// What the "app" service tells the pages about the program.
struct AppFacts {
    std::string name;  // "Kesmor"
    std::string version;  // "0.1.0"
    std::string identifier;  // "com.kesmor.desktop"
    // The desktop host is built with the program, so it shares its version.
    std::string host_version;
};

// Whether the pages may open the web inspector: only in builds for debugging.
enum class DeveloperTools {
    Allowed,
    Refused,
};

// What the host services are built from. The services own the platform forms.
struct HostServiceParts {
    // Folders of the start-at-login entry and of the path service.
    std::unique_ptr<platform::KnownFolders> folders;
    // The user's own folders, made from the known folders, which they read.
    std::function<std::unique_ptr<platform::UserFolders>(platform::KnownFolders const&)> make_user_folders;
    // The one notifier of the process; the application's own commands may
    // share it.
    std::shared_ptr<platform::Notifier> notifier;
    std::unique_ptr<platform::UrlOpener> url_opener;
    AppFacts app;
    // The start-at-login entry: its desktop file id, the name shown for it,
    // and the program it starts (without arguments). The program is also the
    // path service's "executable"; unset, it is this process's executable.
    std::string autostart_id;
    std::string autostart_name;
    std::filesystem::path program;
    // Starts a new instance of the program, for process restart; unset, the
    // program starts again with this process's arguments.
    std::function<Result<void>()> relaunch;
    DeveloperTools developer_tools = DeveloperTools::Refused;
    // Answers plugin:updater|check: null, the newer release, or the error
    // text. It may block for the whole check; it runs on a worker of its own.
    // Unset, the check answers that it is not available.
    std::function<Result<nlohmann::json>()> check_for_update;
    // For a granted command that no service carries out, the error it is
    // answered with; nothing for every other command. Receives the full name
    // ("plugin:menu|new").
    std::function<std::optional<std::string>(std::string_view command)> unsupported;
};

// Builds the host services and registers them on the builder: their handlers
// on the router (in the order of host_service_names), their start (which
// takes the running application and its data folder), the release of a
// window's store handles when its page goes away, and the opener of links
// that leave the app, by the shell service's rule. Fails when a service name
// is taken. Main thread, before the builder builds.
Result<void> install_host_services(AppBuilder& builder, HostServiceParts parts);

// The services registered, in order: the settings store, start at login,
// global shortcuts, notifications, shell, process, updater, then event,
// window, app, path, resources, webview, image, menu and tray. Services that
// carry out none of their commands are there so that each granted command
// gets its uniform error.
std::span<std::string_view const> host_service_names();

// Whether the service carries out the command.
bool host_service_answers(std::string_view service, std::string_view command);

}
