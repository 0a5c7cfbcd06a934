#pragma once

namespace kesmor::app {

// The program's start-up: prints the banner, installs the panic report, opens
// the database, assembles the application (host services, managed state, the
// command handler and the setup hook), builds the built-in context on a
// thread with an 8 MiB stack, removes what a killed run left behind
// (sweep_leftovers) before the first window, and runs the event loop on the calling thread
// until the application exits. Every fatal failure prints one "[PANIC] " line
// and ends the process with status 101; quitting ends it with status 0. Does
// not return.
//
// arguments: the program's command line; "--automation" lets WebKit's
// WebDriver drive the program.
[[noreturn]] void run_app(int argc, char** argv);

}
