#pragma once

#include "platform/tray.h"

#include <memory>
#include <vector>

namespace kesmor::platform {

// The tray icon as a StatusNotifierItem, made through libayatana-appindicator:
// the desktop's notification area shows the icon and opens the menu on a
// click, and a middle click picks the menu entry named for it. Where no
// notification area speaks that protocol, an X system-tray icon stands in
// (made by this form, not by the library). GTK thread, every member.
class AppindicatorTray final : public Tray {
public:
    AppindicatorTray();
    ~AppindicatorTray() override;
    AppindicatorTray(AppindicatorTray const&) = delete;
    AppindicatorTray& operator=(AppindicatorTray const&) = delete;

    Result<void> show(TraySpec spec, Handler on_pick) override;

    struct Parts;

private:
    std::unique_ptr<Parts> m_parts;
};

}
