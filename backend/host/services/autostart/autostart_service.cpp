/*
 * Turns start at login on and off by writing or deleting one desktop file, and reads that file
 * back to tell whether it is in force. The file is the only state: nothing is cached, so a change
 * made by the desktop's own settings shows at the next query. Enabling builds the text in two
 * layers, first quoting the program for Exec and then escaping the value as a desktop string. The
 * command function at the end maps page commands to these methods and their results to JSON.
 */
#include "services/autostart/autostart_service.h"

#include "services/service_arguments.h"

#include "platform/atomic_file.h"
#include "platform/known_folders.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace kesmor::host {
namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#`()";

// Quotes go around the whole argument when it is empty or holds a reserved character. An empty one
// becomes "" and so still counts as an argument.
std::string quote_exec_argument(std::string_view argument)
{
    std::string out;
    bool quoted = argument.empty() || argument.find_first_of(RESERVED) != std::string_view::npos;
    if (quoted)
        out.push_back('"');
    for (char c : argument) {
        // A single "%" would start a field code in Exec, so it is doubled whether or not the
        // argument is quoted: "50%" becomes 50%% without quotes.
        if (c == '%') {
            out += "%%";
            continue;
        }
        // These four keep a special meaning inside double quotes, so each gets a backslash there.
        // An argument that holds one is already quoted, since all four are in RESERVED.
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out.push_back('\\');
        out.push_back(c);
    }
    if (quoted)
        out.push_back('"');
    return out;
}

std::string_view trim(std::string_view text)
{
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    // getline leaves the carriage return of a CRLF line in place; dropping it here lets
    // "Hidden=true" match in such a file too.
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}

AutostartService::AutostartService(platform::KnownFolders const& folders, AutostartEntry entry)
    : m_folders(folders)
    , m_entry(std::move(entry))
{
}

Result<std::filesystem::path> AutostartService::entry_path() const
{
    auto config = m_folders.config_home();
    if (!config)
        return Error { "the user's configuration folder is unknown" };
    return *config / "autostart" / (m_entry.id + ".desktop");
}

std::string AutostartService::desktop_entry() const
{
    // The program goes in as a list of one argument, so blanks in its path are quoted and do not
    // split it.
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.5\n"
                       "Name={}\n"
                       "Exec={}\n"
                       "Terminal=false\n"
                       "StartupNotify=false\n",
        escape_desktop_string(m_entry.name), desktop_exec_value({ m_entry.program.string() }));
}

Result<void> AutostartService::enable()
{
    auto path = entry_path();
    if (!path.ok())
        return Error { fmt::format("Failed to enable start at login: {}", path.error().message) };
    // An entry already there is replaced whole, which also drops a Hidden=true that had switched
    // it off.
    auto written
        = platform::write_file_atomically(path.value(), desktop_entry(), { .file_mode = 0644, .folder_mode = 0755 });
    if (!written.ok())
        return Error { fmt::format("Failed to enable start at login: {}", written.error().message) };
    return {};
}

Result<void> AutostartService::disable()
{
    auto path = entry_path();
    if (!path.ok())
        return Error { fmt::format("Failed to disable start at login: {}", path.error().message) };
    // ENOENT means there was no entry to remove, which is the state asked for, so disabling twice
    // succeeds.
    if (::unlink(path.value().c_str()) != 0 && errno != ENOENT)
        return Error { fmt::format("Failed to disable start at login: {}", std::strerror(errno)) };
    return {};
}

Result<bool> AutostartService::is_enabled() const
{
    auto path = entry_path();
    if (!path.ok())
        return Error { fmt::format("Failed to read start at login: {}", path.error().message) };
    std::error_code error;
    auto status = std::filesystem::status(path.value(), error);
    // Tested before error, because a missing file can set error as well; no entry means "not
    // enabled", not a failure.
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (error)
        return Error { fmt::format("Failed to read start at login: {}", error.message()) };
    std::ifstream in(path.value());
    if (!in)
        return Error { fmt::format("Failed to read start at login: {} cannot be read", path.value().string()) };
    // Keys count only inside [Desktop Entry]. The same key in another group, such as a desktop
    // action, does not switch the entry off.
    bool in_entry_group = false;
    std::string line;
    while (std::getline(in, line)) {
        auto text = trim(line);
        if (text.starts_with('[')) {
            in_entry_group = text == "[Desktop Entry]";
            continue;
        }
        auto equals = text.find('=');
        if (!in_entry_group || equals == std::string_view::npos)
            continue;
        // Blanks around the equals sign are dropped, so "Hidden = true" gives the key "Hidden" and
        // the value "true".
        auto key = trim(text.substr(0, equals));
        auto value = trim(text.substr(equals + 1));
        // One switch that is off decides at once. A file with neither switch reaches the end and
        // counts as enabled.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    return true;
}

Result<std::filesystem::path> current_executable()
{
    std::error_code error;
    // The kernel keeps this link pointing at the file being run, so the answer does not depend on
    // argv[0], PATH or the working folder.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Error { fmt::format("Failed to find the program's executable: {}", error.message()) };
    return path;
}

// For the program /opt/a b$c, quoting gives "/opt/a b\$c" and the string escape then gives "/opt/a
// b\\$c". A reader undoes the two layers in the opposite order.
std::string desktop_exec_value(std::vector<std::string> const& argv)
{
    std::string value;
    for (auto const& argument : argv) {
        if (!value.empty())
            value.push_back(' ');
        value += quote_exec_argument(argument);
    }
    // The string escapes are read before the quoting, so they go on last.
    return escape_desktop_string(value);
}

// Works in one pass over the input, so the backslashes it adds are not escaped again. Other
// characters, quotes included, go through unchanged.
std::string escape_desktop_string(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

Result<nlohmann::json> call_autostart_command(
    AutostartService& service, std::string_view command, nlohmann::json const&, std::string_view)
{
    if (command == "enable") {
        KESMOR_TRY(service.enable());
        return nlohmann::json(nullptr);
    }
    if (command == "disable") {
        KESMOR_TRY(service.disable());
        return nlohmann::json(nullptr);
    }
    if (command == "is_enabled")
        return nlohmann::json(KESMOR_TRY(service.is_enabled()));
    return Error { arguments::command_not_found("autostart", command) };
}

}
