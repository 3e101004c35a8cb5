/*
 * Offers a text on the clipboard by registering callbacks rather than handing the text over: GTK
 * calls the first when a reader asks for the text, and the second to free the copy when ownership
 * ends.
 */
#include "platform/clipboard.h"

#include <gtk/gtk.h>

namespace parlivo::platform {

std::expected<void, std::string> set_gtk_clipboard_text(std::string_view text) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected(CLIPBOARD_SET_FAILED_TEXT);
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);

  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  // Adds the text formats GTK can convert to, so readers may ask for whichever they know.
  gtk_target_list_add_text_targets(list, 0);
  int count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);

  // The clipboard owns the copy until another owner or a newer text replaces it.
  auto* owned = new std::string(text);
  const gboolean taken = gtk_clipboard_set_with_data(
      clipboard, targets, static_cast<guint>(count),
      [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
        const auto& stored = *static_cast<const std::string*>(data);
        gtk_selection_data_set_text(selection, stored.data(), static_cast<gint>(stored.size()));
      },
      [](GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }, owned);
  gtk_target_table_free(targets, count);
  if (!taken) {
    // When the claim fails GTK ignores both callbacks, so the copy must be freed here.
    delete owned;
    return std::unexpected(CLIPBOARD_SET_FAILED_TEXT);
  }
  // A null target list marks every offered format as storable.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

}  // namespace parlivo::platform
