// Drags files onto a point of the screen as a file manager would: a small
// window of its own in the top left corner offers the URIs as a drag source,
// and the pointer, moved through XTest, presses on it, moves in steps to the
// target and releases there. The end-to-end tests drop files on the
// spotlight with it.
//
//   kesmor_drag_source X Y URI...
//
// Exits 0 once the drag has ended, 1 on bad arguments or without a display.
#include "x_desktop.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int SOURCE_SIZE = 80;
constexpr int STEPS = 25;
constexpr guint STEP_MS = 30;

struct Drag {
    std::vector<std::string> uris;
    int to_x = 0;
    int to_y = 0;
    int step = -2;  // -2: move onto the source, -1: press, 0..STEPS: move, then release
    kesmor::testing::XDesktop desktop;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self)
{
    auto* drag = static_cast<Drag*>(self);
    std::vector<gchar*> list;
    for (auto& uri : drag->uris)
        list.push_back(uri.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

gboolean advance(gpointer self)
{
    auto* drag = static_cast<Drag*>(self);
    int const from = SOURCE_SIZE / 2;
    if (drag->step == -2) {
        drag->desktop.move_pointer(from, from);
    } else if (drag->step == -1) {
        drag->desktop.press_button();
    } else if (drag->step <= STEPS) {
        drag->desktop.move_pointer(from + (drag->to_x - from) * drag->step / STEPS,
            from + (drag->to_y - from) * drag->step / STEPS);
    } else if (drag->step == STEPS + 5) {
        drag->desktop.release_button();
    } else if (drag->step > STEPS + 60) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    ++drag->step;
    return G_SOURCE_CONTINUE;
}

}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc < 4)
        return 1;
    Drag drag;
    if (!drag.desktop.connected())
        return 1;
    drag.to_x = std::atoi(argv[1]);
    drag.to_y = std::atoi(argv[2]);
    for (int i = 3; i < argc; ++i)
        drag.uris.emplace_back(argv[i]);

    auto* window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), SOURCE_SIZE, SOURCE_SIZE);
    auto* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry targets[] = { { const_cast<gchar*>("text/uri-list"), 0, 0 } };
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &drag);
    gtk_widget_show_all(window);

    // The window is mapped before the pointer presses on it.
    g_timeout_add(300, [](gpointer self) -> gboolean {
        g_timeout_add(STEP_MS, advance, self);
        return G_SOURCE_REMOVE;
    }, &drag);
    gtk_main();
    gtk_widget_destroy(window);
    return 0;
}
