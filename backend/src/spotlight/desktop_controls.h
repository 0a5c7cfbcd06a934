#pragma once

#include "platform/result.h"
#include "platform/tray.h"

#include <cstdint>
#include <functional>

namespace kesmor::platform {
class GlobalShortcuts;
}

// The ways the user reaches the program from anywhere on the desktop: the
// tray icon with its menu and the two global shortcuts.
namespace kesmor::spotlight {

// The tray menu's entries.
inline constexpr char const* TRAY_SEARCH = "search";
inline constexpr char const* TRAY_CHECK_UPDATE = "check_update";
inline constexpr char const* TRAY_QUIT = "quit";

inline constexpr char const* SPOTLIGHT_SHORTCUT = "<Control>space";
inline constexpr char const* MEETING_SHORTCUT = "<Control>m";

// What the controls set off. GTK thread.
struct DesktopActions {
    // event_time: the timestamp of the key press or the pick.
    std::function<void(std::uint32_t event_time)> toggle_spotlight;
    std::function<void()> toggle_meeting;
    std::function<void()> check_for_updates;
    std::function<void()> quit;
};

// Puts up the tray icon with the menu "Pesquisar", "Verificar Atualizações",
// "Sair"; a middle click on the icon toggles the spotlight as "Pesquisar"
// does. The TraySpec gives the icon; its menu is filled here. Fails when the
// icon cannot be made.
Result<void> show_tray(platform::Tray& tray, platform::TraySpec spec, DesktopActions const& actions);

// Grabs Ctrl+Space (toggles the spotlight) and Ctrl+M (toggles the meeting).
// A combination that cannot be grabbed only prints a warning line; the other
// one still works.
void register_shortcuts(platform::GlobalShortcuts& shortcuts, DesktopActions const& actions);

}
