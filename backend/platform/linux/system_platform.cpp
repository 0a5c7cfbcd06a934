#include "platform/system_platform.h"

#include "machine_id_files.h"
#include "xcb_active_window.h"
#include "xcb_screen_capture.h"
#include "xdg_known_folders.h"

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

}
