#include "db/open_database.h"
#include "host/desktop.h"
#include "platform/console.h"
#include "platform/known_folders.h"
#include "platform/system_platform.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    using namespace kesmor;
    setenv("GDK_BACKEND", "x11", 1);

    auto folders = platform::make_known_folders();
    auto database = db::open_database(*folders);
    if (!database.ok()) {
        console::line("PANIC", "Failed to initialize database: " + database.error().message);
        return 101;
    }
    return host::run_plain_window("Kesmor", &argc, &argv);
}
