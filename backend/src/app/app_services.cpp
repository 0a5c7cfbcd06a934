/*
 * Builds and wires the long-lived objects behind the application's commands, and takes them down
 * in a fixed order. The constructor makes the platform objects, then the contexts that borrow
 * them, and last the dispatcher that carries pointers to those contexts. setup() adds what needs
 * the running host: spotlight, tracker, tray and shortcuts, tied together by a set of shared
 * actions. Much of this is held by reference or raw pointer, so the declaration order of the
 * members and the order of resets in the destructor both matter.
 */
#include "app/app_services.h"

#include "app/app_state.h"
#include "app/command_route.h"
#include "app/update_check.h"
#include "bridge/command_dispatcher.h"
#include "commands/system/foreground_window_title.h"
#include "host/application.h"
#include "host/bridge.h"
#include "host/event_bus.h"
#include "host/gtk_thread.h"
#include "host/window.h"
#include "platform/accessibility.h"
#include "platform/active_window.h"
#include "platform/desktop_windows.h"
#include "platform/app_launcher.h"
#include "platform/audio_capture.h"
#include "platform/clipboard.h"
#include "platform/global_shortcuts.h"
#include "platform/known_folders.h"
#include "platform/machine_id.h"
#include "platform/mail_store.h"
#include "platform/notifier.h"
#include "platform/process_runner.h"
#include "platform/process_table.h"
#include "platform/screen_capture.h"
#include "platform/system_platform.h"
#include "platform/tray.h"
#include "platform/user_folders.h"
#include "spotlight/active_window_tracker.h"
#include "spotlight/desktop_controls.h"
#include "spotlight/host_window_system.h"
#include "spotlight/spotlight.h"
#include "app_config.h"
#include "value_cipher_config.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace kesmor::app {

namespace {

// The sender the desktop shows with each notification.
constexpr char const* NOTIFICATION_SENDER = "Kesmor";

// Fetches a state that must already be registered and shares its ownership. A missing one is a
// start-up ordering mistake and throws, which aborts the construction of AppServices.
template<typename T>
std::shared_ptr<T> registered(host::StateRegistry const& states)
{
    auto state = states.shared<T>();
    if (!state)
        throw std::logic_error("a managed state is not registered before the command handler");
    return state;
}

}

// Members are initialized in the order the header declares them, whatever the order here. The mail
// store needs the process runner, the user folders need m_folders, and the contexts dereference
// the platform pointers, so those must be declared first. The emit_event closure reaches
// m_app_handle through this before that member exists, so it must not be called during
// construction.
AppServices::AppServices(host::StateRegistry const& states)
    : m_state(registered<AppState>(states))
    , m_tickets(registered<TicketState>(states))
    , m_memory(registered<MemoryState>(states))
    , m_folders(platform::make_known_folders())
    , m_machine(platform::make_machine_id())
    , m_active_window(platform::make_active_window())
    , m_screen_capture(platform::make_screen_capture())
    , m_notifier(platform::make_notifier(NOTIFICATION_SENDER))
    , m_user_folders(platform::make_user_folders(*m_folders))
    , m_process_runner(platform::make_process_runner())
    , m_mail_store(platform::make_mail_store(*m_process_runner, {}))
    , m_desktop_windows(platform::make_desktop_windows())
    , m_accessibility(platform::make_accessibility())
    , m_process_table(platform::make_process_table())
    , m_app_launcher(platform::make_app_launcher())
    , m_clipboard(platform::make_clipboard())
    , m_audio_capture(platform::make_audio_capture())
    , m_desktop_tools { *m_state->last_active_window, *m_active_window, platform::make_input, *m_accessibility,
          *m_desktop_windows, *m_screen_capture }
    , m_system { *m_active_window, *m_screen_capture }
    , m_crypto { *m_folders, *m_machine, config::built_in_value_cipher_config() }
    , m_identity { *m_folders, *m_machine }
    , m_tools { .user_folders = *m_user_folders,
        .cache = m_tool_cache,
        .mail_store = m_mail_store.get(),
        .desktop = &m_desktop_tools,
        .processes = m_process_runner.get(),
        .process_table = m_process_table.get(),
        .notifier = m_notifier.get(),
        .app_launcher = m_app_launcher.get(),
        .clipboard = m_clipboard.get(),
        .run_on_gtk =
            [](auto const& task) {
                // The task returns nothing, so the wrapper reports success once it has run; an
                // error result can come only from the hop to the GTK thread.
                return host::invoke_on_gtk([&]() -> Result<void> {
                    task();
                    return {};
                });
            },
        .emit_event = [this](std::string_view event, nlohmann::json const& payload) { return m_app_handle.emit(event, payload); } }
    , m_web {}
    , m_mcp { *m_folders, config::built_in_config().identifier, *m_process_runner }
    , m_app_handle(m_state)
    , m_speech(*m_audio_capture)
    , m_dispatcher(std::make_unique<bridge::CommandDispatcher>(bridge::CommandContext {
          *m_tickets, *m_memory, m_app_handle, &m_system, &m_crypto, &m_identity, m_notifier.get(), &m_tools, &m_web, &m_mcp, &m_speech }))
{
}

AppServices::~AppServices()
{
    // What the desktop shows of the program goes first, at once. Commands
    // under way are waited for after that: they still use the contexts, and a
    // window hop of theirs fails, the loop having stopped.
    if (m_spotlight)
        m_app_handle.set_spotlight(nullptr);
    m_app_handle.set_events(nullptr);
    m_tracker.reset();
    // The shortcuts and the tray were set up with actions that hold a raw pointer to the
    // spotlight, so they are released while m_spotlight still exists. All these resets are
    // harmless on null, as when setup() never ran or failed midway.
    m_shortcuts.reset();
    m_tray.reset();
    m_dispatcher.reset();
}

void AppServices::route(host::Request request, host::Reply reply)
{
    route_to_dispatcher(*m_dispatcher, std::move(request), std::move(reply));
}

Result<void> AppServices::setup(host::App& app)
{
    // Captures the raw pointer, not this. The spotlight and the tracker each receive the probe, so
    // m_active_window has to outlive both, which its earlier declaration ensures.
    auto probe = [active_window = m_active_window.get()] { return commands::system::get_foreground_window_title(*active_window); };

    // Made before the spotlight, which borrows it, and declared before it too, so that it is
    // destroyed after it.
    m_windows = std::make_unique<spotlight::HostWindowSystem>(app);
    m_spotlight = std::make_unique<spotlight::Spotlight>(*m_windows, *m_state, probe);
    m_spotlight->attach();
    m_tracker = std::make_unique<spotlight::ActiveWindowTracker>(m_state->last_active_window, probe);
    m_app_handle.set_spotlight(m_spotlight.get());
    m_app_handle.set_events(&app.events());

    // The actions shared by the tray and the shortcuts. They capture app by value, so they do not
    // depend on the reference passed to setup().
    spotlight::DesktopActions actions;
    actions.toggle_spotlight = [spotlight = m_spotlight.get()](std::uint32_t event_time) { spotlight->toggle(event_time); };
    // Nobody waits for the meeting toggle; a page that does not listen misses it.
    actions.toggle_meeting = [app] { (void)app.events().emit("toggle-meeting", nullptr); };
    actions.check_for_updates = [app] { start_update_check(app); };
    actions.quit = [app] {
        // Gone from the screen at once, though commands under way are still
        // waited for once the loop has ended.
        for (auto const& label : app.window_labels())
            if (auto window = app.window(label))
                window->hide();
        app.exit(0);
    };

    auto const& config = app.config();
    platform::TraySpec tray;
    tray.id = config.identifier;
    tray.icon_rgba = config.default_icon_rgba;
    tray.icon_width = config.icon_width;
    tray.icon_height = config.icon_height;
    // Without a cache home the icon goes under the application's local data folder, and if that
    // cannot be found either, setup fails. Only the cache path has the identifier added here:
    // <cache>/<identifier>/tray.
    if (auto cache = m_folders->cache_home())
        tray.icon_folder = *cache / config.identifier / "tray";
    else
        tray.icon_folder = KESMOR_TRY(app.app_local_data_folder()) / "tray";
    m_tray = platform::make_tray();
    // A failure returns before the shortcuts are made. The spotlight and tracker created above
    // stay in their members until the destructor releases them.
    KESMOR_TRY(spotlight::show_tray(*m_tray, std::move(tray), actions));

    m_shortcuts = platform::make_global_shortcuts();
    // Unlike the tray call above, no result is read from this one, so setup goes on to report
    // success.
    spotlight::register_shortcuts(*m_shortcuts, actions);
    return {};
}

}
