#pragma once

#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kesmor::platform {

// One entry of the tray icon's menu.
struct TrayItem {
    std::string id;  // handed to the handler when the entry is picked
    std::string caption;  // shown as it is; no mnemonic
};

// What the icon in the notification area looks like and offers.
struct TraySpec {
    // Names the icon towards the desktop's notification area.
    std::string id;
    // RGBA rows, icon_width * icon_height * 4 bytes.
    std::vector<std::uint8_t> icon_rgba;
    int icon_width = 0;
    int icon_height = 0;
    // Where the icon may be written as a file for the notification area to
    // read; created when missing.
    std::filesystem::path icon_folder;
    // The menu, top to bottom; every entry enabled.
    std::vector<TrayItem> menu;
    // The id of the entry that a click of the middle button on the icon
    // picks (the notification area has no double click); empty for none.
    std::string middle_click_item;
};

// The program's icon in the desktop's notification area, with its menu. A
// click on the icon opens the menu. GTK thread, every member; the handler
// runs there too.
class Tray {
public:
    // event_time is the window system's timestamp of the pick, to be handed
    // to a window that should take the focus because of it.
    using Handler = std::function<void(std::string const& item_id, std::uint32_t event_time)>;

    virtual ~Tray() = default;

    // Puts the icon up. Fails when the icon or the menu cannot be made. Called
    // once.
    virtual Result<void> show(TraySpec spec, Handler on_pick) = 0;
};

}
