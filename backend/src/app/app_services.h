#pragma once

#include "app/host_app_handle.h"
#include "commands/crypto/crypto_commands.h"
#include "commands/mcp/mcp_context.h"
#include "commands/system/system_context.h"
#include "commands/tools/desktop_tool_context.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/tool_result_cache.h"
#include "commands/web/web_context.h"
#include "identity/agent_identity.h"
#include "platform/result.h"
#include "state/database_states.h"
#include "stt/stt_commands.h"

#include <memory>

namespace kesmor::bridge {
class CommandDispatcher;
}
namespace kesmor::host {
class App;
class Reply;
class StateRegistry;
struct Request;
}
namespace kesmor::platform {
class Accessibility;
class ActiveWindow;
class DesktopWindows;
class AppLauncher;
class AudioCapture;
class Clipboard;
class GlobalShortcuts;
class KnownFolders;
class MachineId;
class MailStore;
class Notifier;
class ProcessRunner;
class ProcessTable;
class ScreenCapture;
class Tray;
class UserFolders;
}
namespace kesmor::spotlight {
class ActiveWindowTracker;
class Spotlight;
class WindowSystem;
}

namespace kesmor::app {

struct AppState;

// The objects the program keeps for its whole run behind the commands and the
// desktop controls: the platform forms, the context of every command area,
// the one command dispatcher, and, once the windows exist, the spotlight's
// window logic, the active-window tracker, the tray and the global shortcuts.
//
// Built on the main thread before the loop, from the registered states. setup
// and route run on the GTK thread. Destroy it on the GTK thread after the loop
// has stopped (so that no command waits on the loop any more): the tracker is
// stopped and joined and the tray and the shortcuts are released, then the
// dispatcher waits for the commands under way, then the contexts go.
class AppServices {
public:
    explicit AppServices(host::StateRegistry const& states);
    ~AppServices();
    AppServices(AppServices const&) = delete;
    AppServices& operator=(AppServices const&) = delete;

    // Routes one application command of a page to the dispatcher.
    void route(host::Request request, host::Reply reply);

    // The setup hook: hides "search" and gives it its close handler, starts
    // the tracker, puts up the tray and grabs the shortcuts. Fails when the
    // tray cannot be made.
    Result<void> setup(host::App& app);

private:
    std::shared_ptr<AppState> m_state;
    std::shared_ptr<TicketState> m_tickets;
    std::shared_ptr<MemoryState> m_memory;

    std::unique_ptr<platform::KnownFolders> m_folders;
    std::unique_ptr<platform::MachineId> m_machine;
    std::unique_ptr<platform::ActiveWindow> m_active_window;
    std::unique_ptr<platform::ScreenCapture> m_screen_capture;
    std::unique_ptr<platform::Notifier> m_notifier;
    std::unique_ptr<platform::UserFolders> m_user_folders;
    std::unique_ptr<platform::ProcessRunner> m_process_runner;
    std::unique_ptr<platform::MailStore> m_mail_store;
    std::unique_ptr<platform::DesktopWindows> m_desktop_windows;
    std::unique_ptr<platform::Accessibility> m_accessibility;
    std::unique_ptr<platform::ProcessTable> m_process_table;
    std::unique_ptr<platform::AppLauncher> m_app_launcher;
    std::unique_ptr<platform::Clipboard> m_clipboard;
    std::unique_ptr<platform::AudioCapture> m_audio_capture;
    tools::ToolResultCache m_tool_cache;
    tools::DesktopToolContext m_desktop_tools;

    commands::system::SystemContext m_system;
    crypto::CryptoContext m_crypto;
    identity::IdentityContext m_identity;
    tools::NativeToolContext m_tools;
    web::WebContext m_web;
    mcp::McpContext m_mcp;
    HostAppHandle m_app_handle;
    // Destroyed before the handle its worker sends through.
    stt::SpeechContext m_speech;

    // Made by setup, on the GTK thread.
    std::unique_ptr<spotlight::WindowSystem> m_windows;
    std::unique_ptr<spotlight::Spotlight> m_spotlight;
    std::unique_ptr<platform::Tray> m_tray;
    std::unique_ptr<platform::GlobalShortcuts> m_shortcuts;
    std::unique_ptr<spotlight::ActiveWindowTracker> m_tracker;

    // Destroyed before the contexts it carries (see the destructor).
    std::unique_ptr<bridge::CommandDispatcher> m_dispatcher;
};

}
