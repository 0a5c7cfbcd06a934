/*
 * Turns a name into a running application by trying ways in a fixed order, and the first that
 * matches decides. A desktop entry that is found but fails to start ends the attempt with its
 * error; the later ways are not tried. Entries go to GIO and plain programs to g_spawn_async, and
 * both pass reset_signals as the child setup.
 */
#include "gio_app_launcher.h"

#include "g_ref.h"
#include "program_search.h"

#include <gdk/gdk.h>
#include <gio/gdesktopappinfo.h>

#include <csignal>
#include <cstdlib>

namespace kesmor::platform {
namespace {

// Runs in the new child between fork and exec: only async-signal-safe calls.
// This program ignores SIGPIPE, and an ignored signal would stay ignored in
// the application.
void reset_signals(gpointer) noexcept
{
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // sigaction refuses SIGKILL and SIGSTOP, so its result is ignored and the loop goes on.
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &action, nullptr);
    // The signal mask also survives exec, so a signal blocked here would stay blocked in the
    // application.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Without the stdin flag GLib would give the child /dev/null as its standard input.
constexpr auto SPAWN_FLAGS = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN);

GRef<GDesktopAppInfo> entry_by_id(std::string const& name)
{
    // A name such as "editor" is looked up as it stands, then as "editor.desktop"; one that
    // already has the suffix is looked up once.
    auto entry = GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new(name.c_str()));
    if (!entry && !name.ends_with(".desktop"))
        entry = GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new((name + ".desktop").c_str()));
    return entry;
}

// The name must be valid UTF-8, as g_utf8_casefold requires; launch checks that first. The whole
// name must match, and the first match in GIO's order wins.
GRef<GDesktopAppInfo> entry_by_name(std::string const& name)
{
    GCharPtr wanted(g_utf8_casefold(name.c_str(), -1));
    GObjectListPtr all(g_app_info_get_all());
    for (GList* item = all.get(); item; item = item->next) {
        if (!G_IS_DESKTOP_APP_INFO(item->data))
            continue;
        auto* info = G_APP_INFO(item->data);
        char const* shown = g_app_info_get_name(info);
        if (!shown)
            continue;
        GCharPtr folded(g_utf8_casefold(shown, -1));
        // The list drops its references on return, so the match needs one of its own.
        if (g_strcmp0(folded.get(), wanted.get()) == 0)
            return GRef<GDesktopAppInfo>::retain(G_DESKTOP_APP_INFO(info));
    }
    return {};
}

GRef<GAppLaunchContext> launch_context()
{
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the empty reference becomes a null context, and the entry is launched
    // without one.
    if (!display)
        return {};
    return GRef<GAppLaunchContext>::adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
}

Result<void> launch_entry(GDesktopAppInfo* entry)
{
    auto context = launch_context();
    GError* raw = nullptr;
    bool started = g_desktop_app_info_launch_uris_as_manager(
        entry, nullptr, context.get(), SPAWN_FLAGS, reset_signals, nullptr, nullptr, nullptr, &raw);
    GErrorPtr error(raw);
    if (!started)
        return Error { error_text(error.get()) };
    return {};
}

// The program is started with its name as its only argument; nothing in the
// name is read as a command line.
Result<void> launch_program(std::string const& program, std::string const& name)
{
    std::string file = program;
    // With G_SPAWN_FILE_AND_ARGV_ZERO the first element is the file to run and the second its
    // argv[0]: "foo" found as /usr/bin/foo runs that file under the name "foo".
    char* argv[] = { file.data(), const_cast<char*>(name.c_str()), nullptr };
    GError* raw = nullptr;
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_FILE_AND_ARGV_ZERO | G_SPAWN_CHILD_INHERITS_STDIN);
    bool started = g_spawn_async(nullptr, argv, nullptr, flags, reset_signals, nullptr, nullptr, &raw);
    GErrorPtr error(raw);
    if (!started)
        return Error { error_text(error.get()) };
    return {};
}

}

Result<void> GioAppLauncher::launch(std::string const& name)
{
    if (name.find('/') != std::string::npos)
        return launch_program(name, name);
    // Bytes that are not UTF-8 skip the desktop entries but can still name a program on PATH.
    if (g_utf8_validate(name.c_str(), -1, nullptr)) {
        if (auto entry = entry_by_id(name))
            return launch_entry(entry.get());
        if (auto entry = entry_by_name(name))
            return launch_entry(entry.get());
    }
    char const* path = std::getenv("PATH");
    auto program = find_program(name, path ? std::string(path) : default_search_path());
    if (!program.ok())
        return Error { "no application or program is named " + name };
    return launch_program(program.value(), name);
}

}
