#include "keybinder_global_shortcuts.h"

#include "platform/console.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <cassert>
#include <exception>

namespace kesmor::platform {

struct KeybinderGlobalShortcuts::Binding {
    std::string accelerator;
    Handler handler;
};

namespace {

void on_key(char const*, void* data) noexcept
{
    auto* binding = static_cast<KeybinderGlobalShortcuts::Binding*>(data);
    try {
        binding->handler(keybinder_get_current_event_time());
    } catch (std::exception const& error) {
        console::line("PANIC", binding->accelerator + " handler failed: " + error.what());
    } catch (...) {
        console::line("PANIC", binding->accelerator + " handler failed: unknown exception");
    }
}

// keybinder reports a refused grab only as a warning of its own on standard
// error. While it binds, such warnings are taken here instead: the caller
// prints its own line with the reason.
void count_warning(char const*, GLogLevelFlags, char const*, gpointer data) noexcept
{
    ++*static_cast<int*>(data);
}

// keybinder answers a change of the keyboard map by releasing every grab and
// then grabbing each again, over several round trips to the X server. A key
// pressed in between reaches the focused window instead of the program. Such a
// change comes with the first key from a keyboard other than the last one used
// (a second keyboard, or synthetic input), so the Control of a Ctrl+M from it
// starts the regrab and its M could fall into the gap. The server is held from
// before keybinder's handler until after it: input from others waits for the
// new grabs.
void hold_server(GdkKeymap*, gpointer) noexcept
{
    gdk_x11_display_grab(gdk_display_get_default());
}

void release_server(GdkKeymap*, gpointer) noexcept
{
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_ungrab(display);
    gdk_display_flush(display);
}

}

KeybinderGlobalShortcuts::KeybinderGlobalShortcuts()
{
    // keybinder keeps one process-wide key table; initialising it twice would
    // install its event filter twice.
    static bool const initialised = [] {
        GdkDisplay* display = gdk_display_get_default();
        GdkKeymap* keymap = GDK_IS_X11_DISPLAY(display) ? gdk_keymap_get_for_display(display) : nullptr;
        // Handlers run in the order they were connected, the "after" ones last.
        if (keymap)
            g_signal_connect(keymap, "keys-changed", G_CALLBACK(hold_server), nullptr);
        keybinder_init();
        if (keymap)
            g_signal_connect_after(keymap, "keys-changed", G_CALLBACK(release_server), nullptr);
        return true;
    }();
    (void)initialised;
}

KeybinderGlobalShortcuts::~KeybinderGlobalShortcuts()
{
    remove_all();
}

Result<void> KeybinderGlobalShortcuts::add(std::string const& accelerator, Handler on_press)
{
    guint key = 0;
    GdkModifierType modifiers {};
    gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
    if (key == 0)
        return Error { "`" + accelerator + "` is not a key combination" };

    auto binding = std::make_unique<Binding>(Binding { accelerator, std::move(on_press) });
    int refusals = 0;
    guint handler = g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING), count_warning, &refusals);
    bool bound = keybinder_bind(accelerator.c_str(), on_key, binding.get());
    g_log_remove_handler(nullptr, handler);
    if (!bound) {
        if (refusals > 0)
            return Error { "the X server refused to grab " + accelerator + ": another program holds it" };
        return Error { "the keyboard has no key for " + accelerator };
    }
    m_bindings.push_back(std::move(binding));
    return {};
}

void KeybinderGlobalShortcuts::remove_all()
{
    for (auto const& binding : m_bindings)
        keybinder_unbind(binding->accelerator.c_str(), on_key);
    m_bindings.clear();
}

}
