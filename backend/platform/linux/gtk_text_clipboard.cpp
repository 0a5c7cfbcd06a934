#include "gtk_text_clipboard.h"

#include <gtk/gtk.h>

#include <memory>

namespace kesmor::platform {
namespace {

using TextDone = std::function<void(std::optional<std::string>)>;

GtkClipboard* clipboard()
{
    GdkDisplay* display = gdk_display_get_default();
    return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

void on_text(GtkClipboard*, gchar const* text, gpointer data) noexcept
{
    std::unique_ptr<TextDone> done(static_cast<TextDone*>(data));
    try {
        (*done)(text ? std::optional<std::string>(text) : std::nullopt);
    } catch (...) {
        // Nothing may unwind into GTK; the waiting side gives up on its own.
    }
}

// The owner's side: GTK asks for the text each time another program pastes,
// and clears it when someone else takes the clipboard.
void give_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) noexcept
{
    auto const* text = static_cast<std::string const*>(data);
    gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void forget_text(GtkClipboard*, gpointer data) noexcept
{
    delete static_cast<std::string*>(data);
}

}

void GtkTextClipboard::request_text(TextDone done)
{
    auto* board = clipboard();
    if (!board) {
        done(std::nullopt);
        return;
    }
    // Asynchronous: the loop goes on while the clipboard's owner answers.
    gtk_clipboard_request_text(board, on_text, new TextDone(std::move(done)));
}

Result<void> GtkTextClipboard::set_text(std::string const& text)
{
    auto* board = clipboard();
    if (!board)
        return Error { "no display" };

    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);

    auto* owned = new std::string(text);
    bool taken = gtk_clipboard_set_with_data(board, targets, static_cast<guint>(count), give_text, forget_text, owned);
    gtk_target_table_free(targets, count);
    if (!taken) {
        // GTK keeps nothing of a refused offer.
        delete owned;
        return Error { "the clipboard could not be taken" };
    }
    // Handed to a clipboard manager, when the desktop runs one, so that the
    // text outlives this program.
    gtk_clipboard_set_can_store(board, nullptr, 0);
    gtk_clipboard_store(board);
    return {};
}

}
