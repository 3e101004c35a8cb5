// How the shell makes a window: a GTK toplevel of the size, title and kind it was given, a web
// view holding the page channel and the page's lifecycle, the default icon, and the X window
// realized before the page loads. Also the windows made at start and the settings and onboarding
// windows made on first use, from the window descriptions the configuration hands down.

#include "platform/gtk_shell_state.h"

#include "base/log.h"
#include "platform/page_channel.h"
#include "platform/page_lifecycle.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace parlivo::platform {
namespace {

// A close request hides the window, so its page keeps its state.
gboolean hide_instead_of_close(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

GtkWidget* make_toplevel(const WindowSpec& spec) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, spec.title.c_str());
  gtk_window_set_default_size(gtk_window, spec.width, spec.height);
  gtk_window_set_resizable(gtk_window, spec.resizable);
  gtk_window_set_decorated(gtk_window, spec.decorated);
  // Dialog windows get no minimise or maximise button from the window manager.
  if (!spec.minimizable_and_maximizable) gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_keep_above(gtk_window, spec.always_on_top);
  if (spec.all_workspaces) gtk_window_stick(gtk_window);
  gtk_window_set_skip_taskbar_hint(gtk_window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, spec.skip_taskbar);
  gtk_window_set_accept_focus(gtk_window, spec.focusable);
  gtk_window_set_focus_on_map(gtk_window, spec.focusable);
  if (spec.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  if (spec.hide_on_close) g_signal_connect(window, "delete-event", G_CALLBACK(hide_instead_of_close), nullptr);
  return window;
}

// The pages play no media, draw no WebGL and never go back a page: what would serve those
// stays unloaded and unkept.
WebKitSettings* page_settings() {
  return webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls",
      FALSE, "allow-universal-access-from-file-urls", FALSE, "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache",
      FALSE, "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "enable-media-stream", FALSE, "enable-mediasource",
      FALSE, "enable-encrypted-media", FALSE, "enable-webrtc", FALSE, "enable-html5-database", FALSE, nullptr);
}

// A view of `context`, or sharing the web process of `related`; takes the reference of `content`.
WebKitWebView* make_web_view(WebKitWebContext* context, WebKitWebView* related, WebKitUserContentManager* content,
                             const WindowSpec& spec) {
  WebKitSettings* settings = page_settings();
  auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                                                      "settings", settings, nullptr))
                       : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                      content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (spec.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // Dropped files would navigate the view to them.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), spec.width, spec.height);
  return view;
}

void set_default_icon(GtkWidget* window, const std::optional<RgbaImage>& icon) {
  if (!icon) return;
  if (GdkPixbuf* pixbuf = pixbuf_of(*icon)) {
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
}

// The X window exists from now on, unmapped, so the first show does not wait for it.
void realize_hidden(GtkWidget* window, const WindowSpec& spec) {
  gtk_widget_realize(window);
  if (!spec.minimizable_and_maximizable && spec.decorated) {
    // Window managers take the allowed actions and buttons from these hints.
    GdkWindow* gdk = gtk_widget_get_window(window);
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
    gdk_window_set_decorations(gdk, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
  }
}

}  // namespace

GdkPixbuf* pixbuf_of(const RgbaImage& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != size_t{icon.width} * icon.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

std::expected<void, std::string> GtkShell::open_window(const WindowSpec& spec) {
  if (window_exists(spec.label)) return std::unexpected("já existe uma janela " + spec.label);
  if (!state_->web_context) return std::unexpected("as janelas foram encerradas");
  auto page = std::make_unique<PageWindow>();
  page->label = spec.label;
  page->shell = this;
  page->window = make_toplevel(spec);
  // Every window's pages are the app's own: one web process serves them all, so a window made
  // later does not wait for a process of its own.
  WebKitWebView* related = state_->windows.empty() ? nullptr : state_->windows.begin()->second->view;
  page->view = make_web_view(state_->web_context, related, make_page_content(state_->token, page.get()), spec);
  connect_page_lifecycle(page->view, page.get());
  connect_page_channel(page->view, page.get());
  gtk_container_add(GTK_CONTAINER(page->window), GTK_WIDGET(page->view));
  gtk_widget_show(GTK_WIDGET(page->view));
  set_default_icon(page->window, state_->config.default_window_icon);
  realize_hidden(page->window, spec);
  webkit_web_view_load_uri(page->view, app_page_uri(spec.page).c_str());
  state_->windows.emplace(spec.label, std::move(page));
  return {};
}

void GtkShell::open_startup_windows() {
  for (const WindowSpec& spec : state_->config.startup_windows)
    if (auto opened = open_window(spec); !opened) log::core().error("window: falha ao criar {}: {}", spec.label, opened.error());
}

bool GtkShell::ensure_setup_window(SetupWindow which) {
  const SetupWindowSpecs& specs = state_->config.setup_windows;
  const WindowSpec& spec = which == SetupWindow::Settings ? specs.settings : specs.onboarding;
  const std::string_view label = setup_window_label(which);
  if (window_exists(label)) return true;
  if (spec.label != label) {
    log::core().error("window: falha ao criar {}: a configuração do shell não descreve essa janela", label);
    return false;
  }
  auto opened = open_window(spec);
  if (!opened) log::core().error("window: falha ao criar {}: {}", spec.label, opened.error());
  return opened.has_value() || window_exists(spec.label);
}

}  // namespace parlivo::platform
