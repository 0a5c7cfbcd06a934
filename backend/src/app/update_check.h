#pragma once

namespace kesmor::host {
class App;
}

namespace kesmor::app {

// Starts a check for a newer release, as the tray's "Verificar Atualizações"
// asks, and returns at once; the outcome is reported on the console, to the
// windows and as a notification. GTK thread.
void start_update_check(host::App const& app);

}
