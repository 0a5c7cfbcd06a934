#pragma once

#include "platform/result.h"

#include <filesystem>
#include <memory>
#include <string>

namespace kesmor::platform {

class Accessibility;
class ActiveWindow;
class DesktopWindows;
class AppLauncher;
class AudioCapture;
class Clipboard;
class GlobalShortcuts;
class Input;
class KnownFolders;
class MachineId;
class MailStore;
struct MailStoreOptions;
class ScreenCapture;
class Tray;
class Notifier;
class ProcessRunner;
class ProcessTable;
class UrlOpener;
class UserFolders;

// Builds the forms of the platform interfaces for the system the program runs
// on. Start-up calls these; unit tests build fakes instead.
std::unique_ptr<KnownFolders> make_known_folders();
std::unique_ptr<MachineId> make_machine_id();
std::unique_ptr<ActiveWindow> make_active_window();
std::unique_ptr<ScreenCapture> make_screen_capture();

// Input simulation on a connection of its own, for one call; an InputFactory.
Result<std::unique_ptr<Input>> make_input();

std::unique_ptr<DesktopWindows> make_desktop_windows();

// The accessibility tree, read by the helper program at helper; by default
// the one installed beside the running program.
std::unique_ptr<Accessibility> make_accessibility(std::filesystem::path helper = {});

// app_name is the sender that the desktop shows with each notification.
std::unique_ptr<Notifier> make_notifier(std::string app_name);

std::unique_ptr<UrlOpener> make_url_opener();

// Any thread; one runner serves every caller.
std::unique_ptr<ProcessRunner> make_process_runner();
std::unique_ptr<ProcessTable> make_process_table();

// The user's mail, sent through the runner, which must outlive it.
std::unique_ptr<MailStore> make_mail_store(ProcessRunner& runner, MailStoreOptions options);

// These work with the window system: GTK thread, after it started.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts();
std::unique_ptr<Tray> make_tray();
std::unique_ptr<AppLauncher> make_app_launcher();
std::unique_ptr<Clipboard> make_clipboard();

// The session's sound server; any thread.
std::unique_ptr<AudioCapture> make_audio_capture();

// The user's folders, found through the known folders, which must outlive the
// result.
std::unique_ptr<UserFolders> make_user_folders(KnownFolders const& known);

}
