// kesmor-web-extension: loaded by WebKit into each web process of the
// program's web context, from the folder beside the program (the host names
// it). When the page dispatches "kesmor-release-memory" on its window (it
// has let go of much of what it drew: a conversation it replaced), the
// process gives back what it holds for nothing: it does what WebKit does
// under memory pressure (collects the scripts' garbage at once, drops the
// caches of styles, fonts and decoded resources and the compiled code) and
// hands the memory its allocator keeps free back to the system. Left alone,
// the collector frees the old conversation's objects only as the page
// allocates again, and the allocator keeps what was freed for later,
// fragmented among what stays: a page that draws less from then on would
// hold both to the end.
#include "web_extension_names.h"

#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

namespace {

// WebKit's release under memory pressure is not part of its public
// interface: its two functions are looked up by their linkage names when the
// extension loads, and a WebKit without them gets the allocator's hand-back
// alone. The mangled names hold the parameter types (two bool-sized enums),
// so a WebKit whose functions take anything else is never called.
using PressureHandler = void* (*)();
using ReleaseMemory = void (*)(void* handler, bool critical, bool synchronous);

PressureHandler s_pressure_handler = nullptr;
ReleaseMemory s_release_memory = nullptr;

void look_up_release() noexcept
{
    s_pressure_handler = reinterpret_cast<PressureHandler>(
        dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
    s_release_memory = reinterpret_cast<ReleaseMemory>(
        dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
    if (!s_pressure_handler || !s_release_memory) {
        s_pressure_handler = nullptr;
        s_release_memory = nullptr;
    }
}

void release() noexcept
{
    if (s_release_memory)
        s_release_memory(s_pressure_handler(), true, true);
    malloc_trim(0);
}

// The drawing lets go of the textures and caches of what is no longer shown
// a few seconds after it is gone: the memory is handed back at once and
// again after this long.
constexpr unsigned AGAIN_AFTER_SECONDS = 5;

guint s_again = 0;

gboolean release_again(gpointer) noexcept
{
    s_again = 0;
    release();
    return G_SOURCE_REMOVE;
}

void on_release_requested(gpointer) noexcept
{
    release();
    // A request before the second hand-back is served by it.
    if (s_again == 0)
        s_again = g_timeout_add_seconds(AGAIN_AFTER_SECONDS, release_again, nullptr);
}

// Each new window object of a page's main frame gets the listener. The page
// hears "kesmor-memory-released" once the first hand-back is done.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) noexcept
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    gchar* source = g_strdup_printf(
        "(release) => addEventListener('%s', () => { release(); dispatchEvent(new Event('%s')); })",
        kesmor::host::RELEASE_MEMORY_EVENT, kesmor::host::MEMORY_RELEASED_EVENT);
    JSCValue* install = jsc_context_evaluate(context, source, -1);
    JSCValue* release = jsc_value_new_function(
        context, nullptr, G_CALLBACK(on_release_requested), nullptr, nullptr, G_TYPE_NONE, 0);
    JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, release, G_TYPE_NONE);
    g_clear_object(&result);
    g_object_unref(release);
    g_object_unref(install);
    g_free(source);
    g_object_unref(context);
}
}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*)
{
    look_up_release();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
