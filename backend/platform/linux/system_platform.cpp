/*
 * Ties the platform interfaces to their Linux implementations, so that callers name only the
 * interface and own what they get. Nothing is cached here: apart from the input, whose creation
 * may fail and is therefore wrapped in a Result, each call constructs a new object. The mail store
 * needs a process runner and the user folders need the known folders, so callers make those first.
 */
#include "platform/system_platform.h"

#include "appindicator_tray.h"
#include "atspi_accessibility.h"
#include "gio_app_launcher.h"
#include "gtk_text_clipboard.h"
#include "pulse_audio_capture.h"
#include "keybinder_global_shortcuts.h"
#include "machine_id_files.h"
#include "maildir_mail_store.h"
#include "xcb_active_window.h"
#include "xcb_desktop_windows.h"
#include "xcb_screen_capture.h"
#include "xtest_input.h"
#include "gio_url_opener.h"
#include "libnotify_notifier.h"
#include "posix_spawn_runner.h"
#include "proc_process_table.h"
#include "xdg_known_folders.h"
#include "xdg_user_folders.h"

namespace kesmor::platform {

std::unique_ptr<KnownFolders> make_known_folders()
{
    return std::make_unique<XdgKnownFolders>();
}

std::unique_ptr<MachineId> make_machine_id()
{
    return std::make_unique<MachineIdFiles>();
}

std::unique_ptr<ActiveWindow> make_active_window()
{
    return std::make_unique<XcbActiveWindow>();
}

std::unique_ptr<ScreenCapture> make_screen_capture()
{
    return std::make_unique<XcbScreenCapture>();
}

Result<std::unique_ptr<Input>> make_input()
{
    // Declared with the interface's type, so that the value returned is already the one the Result
    // holds.
    std::unique_ptr<Input> input = KESMOR_TRY(XtestInput::create());
    return input;
}

std::unique_ptr<DesktopWindows> make_desktop_windows()
{
    return std::make_unique<XcbDesktopWindows>();
}

std::unique_ptr<Accessibility> make_accessibility(std::filesystem::path helper)
{
    // An empty path selects the helper next to the running program: for /opt/app/kesmor that is
    // /opt/app/kesmor-accessibility.
    if (helper.empty()) {
        std::error_code error;
        // With an error_code this does not throw; an unreadable link gives an empty path, and the
        // helper is then the bare file name.
        auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        helper = program.parent_path() / "kesmor-accessibility";
    }
    return std::make_unique<AtspiAccessibility>(std::move(helper));
}

std::unique_ptr<Notifier> make_notifier(std::string app_name)
{
    return std::make_unique<LibnotifyNotifier>(std::move(app_name));
}

std::unique_ptr<UrlOpener> make_url_opener()
{
    return std::make_unique<GioUrlOpener>();
}

std::unique_ptr<ProcessRunner> make_process_runner()
{
    return std::make_unique<PosixSpawnRunner>();
}

std::unique_ptr<MailStore> make_mail_store(ProcessRunner& runner, MailStoreOptions options)
{
    return std::make_unique<MaildirMailStore>(runner, std::move(options));
}

std::unique_ptr<ProcessTable> make_process_table()
{
    return std::make_unique<ProcProcessTable>();
}

std::unique_ptr<UserFolders> make_user_folders(KnownFolders const& known)
{
    return std::make_unique<XdgUserFolders>(known);
}

std::unique_ptr<GlobalShortcuts> make_global_shortcuts()
{
    return std::make_unique<KeybinderGlobalShortcuts>();
}

std::unique_ptr<Tray> make_tray()
{
    return std::make_unique<AppindicatorTray>();
}

std::unique_ptr<AppLauncher> make_app_launcher()
{
    return std::make_unique<GioAppLauncher>();
}

std::unique_ptr<Clipboard> make_clipboard()
{
    return std::make_unique<GtkTextClipboard>();
}

std::unique_ptr<AudioCapture> make_audio_capture()
{
    // Built with the default devices: the session's server, its default source and the monitor of
    // its default sink.
    return std::make_unique<PulseAudioCapture>();
}

}
