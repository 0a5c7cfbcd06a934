#include "keybinder_global_shortcuts.h"

#include "platform/console.h"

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

}

KeybinderGlobalShortcuts::KeybinderGlobalShortcuts()
{
    // keybinder keeps one process-wide key table; initialising it twice would
    // install its event filter twice.
    static bool const initialised = [] {
        keybinder_init();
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
