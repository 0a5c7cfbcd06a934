// A window of the tests' own for the window and input tools: a text entry
// named "Name" holding "Ana", a button "OK", and an area "Area" that only
// takes clicks of the pointer. It writes what happens to it on standard
// output, one line each: "ready", "clicked OK", "pressed Area {x},{y}" (root
// coordinates), "activated {text}" when Return is pressed in the entry, and
// "selected {text}" when the entry's selection changes. With a count, the
// window also holds that many buttons "Button 1", "Button 2", ... in a grid.
//
//   kesmor_test_window TITLE [BUTTONS]

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void say(char const* format, auto... values)
{
    std::printf(format, values...);
    std::printf("\n");
    std::fflush(stdout);
}

void name_accessible(GtkWidget* widget, char const* name, char const* id)
{
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    atk_object_set_name(accessible, name);
    atk_object_set_accessible_id(accessible, id);
}

gboolean on_area_press(GtkWidget*, GdkEventButton* event, gpointer)
{
    say("pressed Area %d,%d", static_cast<int>(event->x_root), static_cast<int>(event->y_root));
    return TRUE;
}

void on_selection(GObject* entry, GParamSpec*, gpointer)
{
    int start = 0, end = 0;
    if (gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end)) {
        char* text = gtk_editable_get_chars(GTK_EDITABLE(entry), start, end);
        say("selected %s", text);
        g_free(text);
    }
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer)
{
    say("ready");
    return FALSE;
}

}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Kesmor test window");
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
    gtk_window_move(GTK_WINDOW(window), 200, 150);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_add(GTK_CONTAINER(window), box);

    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), "Ana");
    name_accessible(entry, "Name", "name-entry");
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry* e, gpointer) { say("activated %s", gtk_entry_get_text(e)); }), nullptr);
    g_signal_connect(entry, "notify::selection-bound", G_CALLBACK(on_selection), nullptr);
    g_signal_connect(entry, "notify::cursor-position", G_CALLBACK(on_selection), nullptr);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);

    GtkWidget* button = gtk_button_new_with_label("OK");
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { say("clicked OK"); }), nullptr);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);

    GtkWidget* area = gtk_event_box_new();
    gtk_widget_set_size_request(area, 300, 120);
    gtk_container_add(GTK_CONTAINER(area), gtk_label_new("Area"));
    name_accessible(area, "Area", "area");
    g_signal_connect(area, "button-press-event", G_CALLBACK(on_area_press), nullptr);
    gtk_box_pack_start(GTK_BOX(box), area, TRUE, TRUE, 0);

    if (int buttons = argc > 2 ? std::atoi(argv[2]) : 0; buttons > 0) {
        GtkWidget* grid = gtk_grid_new();
        for (int i = 0; i < buttons; ++i)
            gtk_grid_attach(GTK_GRID(grid), gtk_button_new_with_label(("Button " + std::to_string(i + 1)).c_str()), i % 20,
                i / 20, 1, 1);
        GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_widget_set_size_request(scrolled, 300, 200);
        gtk_container_add(GTK_CONTAINER(scrolled), grid);
        gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
    }

    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    gtk_main();
    return 0;
}
