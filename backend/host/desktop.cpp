/*
 * Shows one titled top-level GTK window and blocks in the main loop until it is destroyed; returns
 * 1 if GTK cannot initialise.
 */
#include "host/desktop.h"

#include <gtk/gtk.h>

namespace kesmor::host {

int run_plain_window(std::string const& title, int* argc, char*** argv)
{
    if (!gtk_init_check(argc, argv))
        return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 720, 120);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

}
