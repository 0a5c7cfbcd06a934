// The spotlight summoned by Ctrl+Space: the time from the key event (typed
// through XTest) to the spotlight being mapped and holding the focus, and,
// inside that, to the capture of the previously focused window's title,
// which comes after the toggle's fixed wait. The program's own application,
// built in this process. Needs a display (make bench runs inside the private
// desktop).
//
// Beside it the same toggle done bare: a GTK window of its own, the key
// grabbed on the root window and read by a GDK event filter, and on each
// press the same wait, the title read through xcb, the window centred and
// presented with the key's time. It runs first, before the program holds the
// grab.

#include "host/gtk_thread.h"
#include "host/window.h"
#include "in_process_program.h"
#include "platform/console.h"
#include "x_desktop.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace kesmor;
using Clock = std::chrono::steady_clock;

// Iterates the GLib loop until done() holds, waking at least every 10 ms;
// false at the limit.
bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        guint timer = g_timeout_add(
            10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_remove(timer);
    }
    return true;
}

class BareToggle {
public:
    BareToggle()
    {
        gtk_init(nullptr, nullptr);
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(m_window), 720, 500);
        m_display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        m_root = gdk_get_default_root_window();
        m_key = XKeysymToKeycode(m_display, XK_space);
        XGrabKey(m_display, m_key, ControlMask, GDK_WINDOW_XID(m_root), False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        gdk_window_add_filter(m_root, on_event, this);
    }

    ~BareToggle()
    {
        gdk_window_remove_filter(m_root, on_event, this);
        XUngrabKey(m_display, m_key, ControlMask, GDK_WINDOW_XID(m_root));
        XSync(m_display, False);
        gtk_widget_destroy(m_window);
        pump_until([] { return false; }, 50ms);
    }

    bool visible() const { return gtk_widget_get_visible(m_window); }

    // GTK's own answer, or, while a key grab holds GTK's focus, the server's
    // (GDK gives the focus to a window inside the toplevel).
    bool focused() const
    {
        if (!visible())
            return false;
        if (gtk_window_is_active(GTK_WINDOW(m_window)))
            return true;
        GdkWindow* own = gtk_widget_get_window(m_window);
        if (!own)
            return false;
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        for (int depth = 0; focus != None && focus != PointerRoot && depth < 8; ++depth) {
            if (focus == GDK_WINDOW_XID(own))
                return true;
            ::Window root = None, parent = None, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_display, focus, &root, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            focus = parent;
        }
        return false;
    }

    std::string const& title() const { return m_title; }

private:
    static GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer data) noexcept
    {
        auto* self = static_cast<BareToggle*>(data);
        auto const* event = static_cast<XEvent const*>(native);
        if (event->type != KeyPress || event->xkey.keycode != self->m_key)
            return GDK_FILTER_CONTINUE;
        self->toggle(static_cast<guint32>(event->xkey.time));
        return GDK_FILTER_REMOVE;
    }

    void toggle(guint32 time)
    {
        if (focused()) {
            gtk_widget_hide(m_window);
            return;
        }
        m_time = time;
        g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
                static_cast<BareToggle*>(data)->show();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void show()
    {
        auto active = m_x.active_window();
        m_title = active ? m_x.title(*active) : std::string();
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
        gtk_window_move(GTK_WINDOW(m_window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
        gtk_widget_show(m_window);
        gtk_window_present_with_time(GTK_WINDOW(m_window), m_time);
    }

    testing::XDesktop m_x;
    GtkWidget* m_window;
    Display* m_display;
    GdkWindow* m_root;
    KeyCode m_key;
    guint32 m_time = 0;
    std::string m_title;
};

// Registered before the program's own row, so that it runs while no program
// holds Ctrl+Space.
void CtrlSpaceToFocusedSpotlight_Baseline(benchmark::State& state)
{
    testing::XDesktop x;
    BareToggle bare;
    for (auto _ : state) {
        auto pressed = Clock::now();
        x.chord({ testing::KEYSYM_CONTROL_L, testing::KEYSYM_SPACE });
        if (!pump_until([&] { return bare.focused(); }, 10s)) {
            state.SkipWithError("the bare window did not take the focus");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - pressed).count());
        x.chord({ testing::KEYSYM_CONTROL_L, testing::KEYSYM_SPACE });
        pump_until([&] { return !bare.visible(); }, 10s);
        pump_until([] { return false; }, 50ms);
    }
}
BENCHMARK(CtrlSpaceToFocusedSpotlight_Baseline)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

struct Bench {
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("kesmor-bench-spotlight-" + std::to_string(getpid()));
    testing::XDesktop x;
    std::optional<testing::InProcessProgram> program;
    std::shared_ptr<host::Window> search;
    std::atomic<Clock::rep> captured { 0 };

    Bench()
    {
        // Console lines are timed, not printed.
        console::set_sink([this](console::Stream, std::string_view text) {
            if (text.starts_with("[DEBUG] Capturing active window"))
                captured = Clock::now().time_since_epoch().count();
        });
        program.emplace(root);
        if (!program->started().ok())
            throw std::runtime_error(program->started().error().message);
        search = program->window("search");
        program->ready(*search);
    }

    ~Bench()
    {
        program.reset();
        console::set_sink({});
        std::filesystem::remove_all(root);
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

void CtrlSpaceToFocusedSpotlight(benchmark::State& state)
{
    auto& b = bench();
    double capture_ms = 0;
    for (auto _ : state) {
        b.captured = 0;
        auto pressed = Clock::now();
        b.x.chord({ testing::KEYSYM_CONTROL_L, testing::KEYSYM_SPACE });
        if (!b.program->until([&] { return b.search->is_focused(); }, 10s)) {
            state.SkipWithError("the spotlight did not take the focus");
            break;
        }
        auto shown = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(shown - pressed).count());
        capture_ms += std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(b.captured.load())) - pressed).count();

        // Hidden again by a second press, outside the measurement. The next
        // press waits until the window manager has placed the focus again: a
        // key pressed while the desktop has no focus never reaches the
        // shortcut.
        b.x.chord({ testing::KEYSYM_CONTROL_L, testing::KEYSYM_SPACE });
        if (!b.program->until([&] { return !b.search->is_visible() && b.x.focus_settled(); }, 10s)) {
            state.SkipWithError(b.search->is_visible() ? "the spotlight did not hide" : "the desktop did not place the focus after the spotlight hid");
            break;
        }
    }
    state.counters["to_capture_ms"] = capture_ms / static_cast<double>(state.iterations());
}
BENCHMARK(CtrlSpaceToFocusedSpotlight)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}
