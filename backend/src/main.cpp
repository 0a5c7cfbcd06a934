#include "app/run_app.h"
#include "host/drawing_path.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    // The host is built for X11; on a Wayland desktop the program runs under
    // XWayland.
    setenv("GDK_BACKEND", "x11", 1);
    kesmor::host::choose_drawing_path();
    kesmor::app::run_app(argc, argv);
}
