#pragma once

#include "platform/result.h"

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::platform {
class KnownFolders;
}

namespace kesmor::host {

// What starts at login.
struct AutostartEntry {
    // The desktop file id, without ".desktop" ("com.kesmor.desktop").
    std::string id;
    // The name the desktop shows for the entry.
    std::string name;
    // The program's real executable, started without arguments.
    std::filesystem::path program;
};

// Start at login through an XDG autostart entry: the file
// $XDG_CONFIG_HOME/autostart/{id}.desktop. Any thread; calls on one service
// are not serialised against each other, but each write is atomic.
class AutostartService {
public:
    // folders is not owned and must outlive the service; the configuration
    // folder is looked up at each call.
    AutostartService(platform::KnownFolders const& folders, AutostartEntry entry);

    // Writes the entry. Fails with "Failed to enable start at login: {reason}".
    Result<void> enable();

    // Removes the entry; no entry is no failure. Fails with
    // "Failed to disable start at login: {reason}".
    Result<void> disable();

    // Whether the entry is there and not switched off (Hidden=true, or
    // X-GNOME-Autostart-enabled=false as the desktop's own settings write it).
    // Fails with "Failed to read start at login: {reason}".
    Result<bool> is_enabled() const;

    // The text of the entry file.
    std::string desktop_entry() const;

private:
    Result<std::filesystem::path> entry_path() const;

    platform::KnownFolders const& m_folders;
    AutostartEntry m_entry;
};

// The program this process runs, with every link resolved.
Result<std::filesystem::path> current_executable();

// The Exec value that runs argv: arguments separated by blanks, each quoted
// when it holds a reserved character, "%" written "%%", and the whole value
// escaped as a desktop-entry string.
std::string desktop_exec_value(std::vector<std::string> const& argv);

// A desktop-entry string value: backslash, line feed, tab and carriage return
// escaped.
std::string escape_desktop_string(std::string_view text);

// enable, disable {} -> null; is_enabled {} -> boolean.
Result<nlohmann::json> call_autostart_command(
    AutostartService& service, std::string_view command, nlohmann::json const& args, std::string_view window);

}
