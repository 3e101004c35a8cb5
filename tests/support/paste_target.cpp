// A window with a focused text entry: the application that receives pasted text in the
// keyboard tests. It writes "ready" once it has the keyboard focus, "text:<entry text>" after
// every change of the entry and "key:<key name>" for every key press it receives.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

void say(const char* kind, const char* value) {
  std::printf("%s%s\n", kind, value);
  std::fflush(stdout);
}

struct Target {
  GtkWidget* window;
  GtkWidget* entry;
  bool ready = false;
};

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Target target{gtk_window_new(GTK_WINDOW_TOPLEVEL), gtk_entry_new()};
  gtk_container_add(GTK_CONTAINER(target.window), target.entry);
  g_signal_connect(target.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(target.entry, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer) {
                     say("text:", gtk_entry_get_text(GTK_ENTRY(editable)));
                   }), nullptr);
  g_signal_connect(target.window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) {
                     const char* name = gdk_keyval_name(event->keyval);
                     say("key:", name ? name : "?");
                     return FALSE;
                   }), nullptr);
  gtk_widget_show_all(target.window);
  gtk_widget_grab_focus(target.entry);

  // Without a window manager the window takes the focus itself, once it is mapped.
  g_timeout_add(20, +[](gpointer data) -> gboolean {
    auto& self = *static_cast<Target*>(data);
    if (gtk_window_has_toplevel_focus(GTK_WINDOW(self.window)) && gtk_widget_has_focus(self.entry)) {
      say("ready", "");
      return G_SOURCE_REMOVE;
    }
    if (GdkWindow* window = gtk_widget_get_window(self.window); window && gdk_window_is_viewable(window))
      gdk_window_focus(window, GDK_CURRENT_TIME);
    return G_SOURCE_CONTINUE;
  }, &target);
  gtk_main();
  return 0;
}
