#include "host_harness.h"
#include "x_desktop.h"

#include <gtk/gtk.h>

namespace kesmor::testing {
namespace {

using nlohmann::json;

// A small window of the test's own that offers files as a drag source, as a
// file manager does.
class FileSource {
public:
    FileSource(int x, int y, std::vector<std::string> uris)
        : m_uris(std::move(uris))
    {
        m_window = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_move(GTK_WINDOW(m_window), x, y);
        gtk_window_set_default_size(GTK_WINDOW(m_window), SIZE, SIZE);
        auto* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(m_window), box);
        GtkTargetEntry targets[] = { { const_cast<gchar*>("text/uri-list"), 0, 0 } };
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), this);
        gtk_widget_show_all(m_window);
    }
    FileSource(FileSource const&) = delete;
    FileSource& operator=(FileSource const&) = delete;
    ~FileSource() { gtk_widget_destroy(m_window); }

    static constexpr int SIZE = 80;

private:
    static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self)
    {
        std::vector<gchar*> list;
        for (auto& uri : static_cast<FileSource*>(self)->m_uris)
            list.push_back(uri.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
    }

    GtkWidget* m_window;
    std::vector<std::string> m_uris;
};

// The search window, centred on the screen, with a page that records the
// drag events it hears, and a file source in the screen's top left corner.
class FileDrop : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = host.open("search");
        ASSERT_TRUE(host.ready(*window));
        window->center();
        window->present();
        auto listening = host.eval(*window, R"(
            globalThis.__drag = [];
            for (const name of ['enter', 'drop', 'leave'])
                await __KESMOR_HOST__.listen('kesmor://drag-' + name, (e) => __drag.push([name, e.payload]));
            return true;)");
        ASSERT_TRUE(listening.ok()) << listening.error().message;
        host.pump_for(300ms);
    }

    // Presses on the source and moves, in steps, through each point in turn.
    void drag_through(std::vector<std::pair<int, int>> const& points)
    {
        int x = FileSource::SIZE / 2, y = FileSource::SIZE / 2;
        desktop.move_pointer(x, y);
        host.pump_for(100ms);
        desktop.press_button();
        host.pump_for(100ms);
        for (auto [to_x, to_y] : points) {
            for (int step = 1; step <= 20; ++step) {
                desktop.move_pointer(x + (to_x - x) * step / 20, y + (to_y - y) * step / 20);
                host.pump_for(30ms);
            }
            x = to_x;
            y = to_y;
        }
        host.pump_for(200ms);
    }

    // The events heard, once the last is the one awaited.
    json heard_until(std::string const& last)
    {
        json drag;
        EXPECT_TRUE(host.until([&] {
            auto seen = host.eval(*window, "return __drag;");
            drag = seen.ok() ? seen.value() : json();
            return !drag.empty() && drag.back()[0] == last;
        }, 10s)) << drag.dump();
        host.pump_for(300ms);
        auto seen = host.eval(*window, "return __drag;");
        return seen.ok() ? seen.value() : json();
    }

    static std::vector<std::string> names(json const& drag)
    {
        std::vector<std::string> out;
        for (auto const& event : drag)
            out.push_back(event[0]);
        return out;
    }

    TempDir root;
    HostHarness host { root.path() };
    std::shared_ptr<host::Window> window;
    FileSource source { 0, 0, { "file:///tmp/dropped/Relat%C3%B3rio%20final.pdf", "https://example.com/not-a-file" } };
    XDesktop desktop;
};

// The middle of the screen, inside the window.
constexpr std::pair<int, int> IN_WINDOW { 960, 540 };

TEST_F(FileDrop, FilesDroppedOnThePageArriveWithTheirLocalPaths)
{
    drag_through({ IN_WINDOW });
    desktop.release_button();
    auto drag = heard_until("drop");
    // The drop ends the drag: no leave follows it.
    EXPECT_EQ(names(drag), (std::vector<std::string> { "enter", "drop" })) << drag.dump();
    auto const& drop = drag.back()[1];
    EXPECT_EQ(drop["paths"], json({ "/tmp/dropped/Relatório final.pdf" }));
    EXPECT_TRUE(drop["position"].contains("x") && drop["position"].contains("y")) << drop.dump();
}

TEST_F(FileDrop, FilesDraggedAcrossAndAwayEndInALeave)
{
    drag_through({ IN_WINDOW, { 1900, 1060 } });
    desktop.release_button();
    EXPECT_EQ(names(heard_until("leave")), (std::vector<std::string> { "enter", "leave" }));
}

}
}
