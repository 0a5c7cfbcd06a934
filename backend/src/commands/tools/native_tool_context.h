#pragma once

#include "commands/tools/event_emitter.h"
#include "platform/result.h"

#include <functional>

namespace kesmor::platform {
class MailStore;
class AppLauncher;
class Clipboard;
class Notifier;
class ProcessRunner;
class ProcessTable;
class UserFolders;
}

namespace kesmor::tools {

class ToolResultCache;
struct DesktopToolContext;

// Runs a task on the GTK thread and waits until it has run: the host's
// invoke_on_gtk in the program, the task in place in unit tests. Fails, the
// task un-run, once the window system has stopped.
using RunOnGtk = std::function<Result<void>(std::function<void()> const& task)>;

// What the native tools reach beyond their arguments. Start-up builds one for
// the process from the platform's forms and one ToolResultCache, all of which
// outlive every call; tests build it from fakes. Borrows everything.
struct NativeToolContext {
    platform::UserFolders const& user_folders;
    ToolResultCache& cache;
    platform::MailStore* mail_store = nullptr;  // the e-mail tools fail without one
    // The window, input and screenshot tools answer that they are not
    // available here without it.
    DesktopToolContext* desktop = nullptr;

    // Null in tests that do not use them; a tool whose part is absent
    // answers that it is not available.
    platform::ProcessRunner* processes = nullptr;
    platform::ProcessTable* process_table = nullptr;
    platform::Notifier* notifier = nullptr;
    // GTK thread only, reached through run_on_gtk.
    platform::AppLauncher* app_launcher = nullptr;
    platform::Clipboard* clipboard = nullptr;
    RunOnGtk run_on_gtk;
    // Where render_chart sends its event; it fails to emit without one.
    EventEmitter emit_event;
};

}
