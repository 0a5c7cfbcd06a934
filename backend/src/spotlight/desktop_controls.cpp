/*
 * Connects the tray menu and the global shortcuts to the callbacks in DesktopActions.
 */
#include "spotlight/desktop_controls.h"

#include "platform/console.h"
#include "platform/global_shortcuts.h"

namespace kesmor::spotlight {

Result<void> show_tray(platform::Tray& tray, platform::TraySpec spec, DesktopActions const& actions)
{
    // Replaces any menu the caller put into the spec.
    spec.menu = {
        { TRAY_SEARCH, "Pesquisar" },
        { TRAY_CHECK_UPDATE, "Verificar Atualizações" },
        { TRAY_QUIT, "Sair" },
    };
    spec.middle_click_item = TRAY_SEARCH;
    // The actions are captured by copy because the handler outlives this call, and the caller's
    // object may be gone by then.
    return tray.show(std::move(spec), [actions](std::string const& id, std::uint32_t event_time) {
        if (id == TRAY_SEARCH)
            actions.toggle_spotlight(event_time);
        else if (id == TRAY_CHECK_UPDATE)
            actions.check_for_updates();
        else if (id == TRAY_QUIT)
            actions.quit();
    });
}

void register_shortcuts(platform::GlobalShortcuts& shortcuts, DesktopActions const& actions)
{
    // A failure is printed and not returned, so the second shortcut is still tried. The event time
    // is passed on here, while the meeting handler ignores it.
    auto spotlight = shortcuts.add(SPOTLIGHT_SHORTCUT, [actions](std::uint32_t event_time) { actions.toggle_spotlight(event_time); });
    if (!spotlight.ok())
        console::write(console::Stream::Err,
            "Warning: Could not register global shortcut (may already be registered): " + spotlight.error().message);
    auto meeting = shortcuts.add(MEETING_SHORTCUT, [actions](std::uint32_t) { actions.toggle_meeting(); });
    if (!meeting.ok())
        console::write(console::Stream::Err, "Warning: Could not register Ctrl+M shortcut: " + meeting.error().message);
}

}
