// Reading a window of 500 buttons through the accessibility tree on the real
// display (make bench runs inside the private desktop, with its
// accessibility bus): the window read by the program's helper process, its
// lines sent back as JSON, against the same walk made with libatspi directly
// in this process (names, roles and ids of the same elements).
#include "platform/accessibility.h"
#include "platform/system_platform.h"

#include <atspi/atspi.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

using namespace kesmor;

constexpr char const* TITLE = "Kesmor benchmark window";
constexpr std::uint64_t LIMIT = 600;

// The window with its 500 buttons, in a process of its own for the whole run.
class BenchWindow {
public:
    BenchWindow()
    {
        char const* argv[] = { KESMOR_BENCH_WINDOW, TITLE, "500", nullptr };
        posix_spawn(&m_pid, KESMOR_BENCH_WINDOW, nullptr, nullptr, const_cast<char**>(argv), environ);
    }
    ~BenchWindow()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

BenchWindow& window()
{
    static BenchWindow window;
    return window;
}

platform::Accessibility& helper()
{
    static auto accessibility = platform::make_accessibility(KESMOR_ACCESSIBILITY_HELPER);
    return *accessibility;
}

// Until the window is in the tree with all its buttons.
bool window_ready()
{
    window();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        auto lines = helper().read_window(TITLE, LIMIT);
        if (lines.ok() && lines.value() && lines.value()->size() > 500)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Target: within 1.5 times BM_ReadWindow_Baseline.
void BM_ReadWindow(benchmark::State& state)
{
    if (!window_ready()) {
        state.SkipWithError("the window did not appear in the accessibility tree");
        return;
    }
    std::size_t read = 0;
    for (auto _ : state) {
        auto lines = helper().read_window(TITLE, LIMIT);
        read = lines.ok() && lines.value() ? lines.value()->size() : 0;
        benchmark::DoNotOptimize(lines);
    }
    state.counters["elements"] = double(read);
}
BENCHMARK(BM_ReadWindow)->Unit(benchmark::kMillisecond);

struct Walk {
    std::size_t lines = 0;

    void visit(AtspiAccessible* element, int depth)
    {
        if (lines >= LIMIT || depth > 8)
            return;
        if (gchar* name = atspi_accessible_get_name(element, nullptr)) {
            if (*name) {
                ++lines;
                benchmark::DoNotOptimize(atspi_accessible_get_role(element, nullptr));
                g_free(atspi_accessible_get_accessible_id(element, nullptr));
            }
            g_free(name);
        }
        gint count = atspi_accessible_get_child_count(element, nullptr);
        for (gint i = 0; i < count && lines < LIMIT; ++i)
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, nullptr)) {
                visit(child, depth + 1);
                g_object_unref(child);
            }
    }
};

// One walk of the window inside libatspi's own loop, which is where libatspi
// keeps and uses its cache of each application, as the helper does.
std::size_t walk_window()
{
    std::size_t read = 0;
    auto walk = [&] {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        Walk walk;
        for (gint a = 0; a < atspi_accessible_get_child_count(desktop, nullptr); ++a) {
            AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, a, nullptr);
            if (!application)
                continue;
            for (gint w = 0; w < atspi_accessible_get_child_count(application, nullptr); ++w) {
                AtspiAccessible* top = atspi_accessible_get_child_at_index(application, w, nullptr);
                gchar* name = top ? atspi_accessible_get_name(top, nullptr) : nullptr;
                if (name && std::strstr(name, "benchmark"))
                    walk.visit(top, 0);
                g_free(name);
                if (top)
                    g_object_unref(top);
            }
            g_object_unref(application);
        }
        g_object_unref(desktop);
        read = walk.lines;
    };
    g_idle_add_once([](gpointer data) {
        (*static_cast<decltype(walk)*>(data))();
        atspi_event_quit();
    }, &walk);
    atspi_event_main();
    return read;
}

void BM_ReadWindow_Baseline(benchmark::State& state)
{
    if (!window_ready() || atspi_init() > 1) {
        state.SkipWithError("no accessibility tree");
        return;
    }
    walk_window();  // the first meeting with each application fills its cache
    std::size_t read = 0;
    for (auto _ : state)
        read = walk_window();
    state.counters["elements"] = double(read);
}
BENCHMARK(BM_ReadWindow_Baseline)->Unit(benchmark::kMillisecond);

}
