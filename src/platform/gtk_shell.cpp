#include "platform/gtk_shell.h"

#include "base/log.h"
#include "platform/gdk_display_layout.h"
#include "platform/page_bridge.h"
#include "platform/page_extension.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <format>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace parlivo::platform {

std::string_view setup_window_label(SetupWindow which) {
  return which == SetupWindow::Settings ? SETTINGS_WINDOW : ONBOARDING_WINDOW;
}

WindowSpec setup_window_spec(SetupWindow which) {
  if (which == SetupWindow::Settings)
    return {.label = std::string(SETTINGS_WINDOW), .page = "settings.html", .title = "Parlivo Settings", .width = 740, .height = 660};
  return {.label = std::string(ONBOARDING_WINDOW),
          .page = "onboarding.html",
          .title = "Parlivo",
          .width = 520,
          .height = 760,
          .resizable = false,
          .minimizable_and_maximizable = false};
}

namespace {

using Task = std::function<void()>;

// A window with its web view. `generation` counts the pages it has shown, so an answer meant
// for an earlier page is dropped. `extension_ready`: the page's web process has the events
// module, which then takes its events.
struct PageWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  uint64_t generation = 0;
  // The generation whose web process ended and was reloaded, if one was.
  std::optional<uint64_t> reloaded_generation;
  bool extension_ready = false;
  GtkShell* shell = nullptr;
};

}  // namespace

struct GtkShell::State {
  std::thread::id main_thread;
  ShellConfig config;
  std::string token = make_bridge_token();
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<PageWindow>, std::less<>> windows;
  int exit_code = 0;
};

namespace {

gboolean run_task_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// Queues `task` on the default main context. Unlike g_main_context_invoke, this never runs the
// task on a worker that happens to find the context unowned (before the loop starts).
void queue_on_main_loop(Task task) { g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new Task(std::move(task)), delete_task); }

// One pool for the process, never freed: its workers may still run when the shell is gone.
GThreadPool* blocking_pool() {
  static GThreadPool* pool = [] {
    constexpr int MOST_WORKERS = 64;
    return g_thread_pool_new(
        [](gpointer data, gpointer) {
          (*static_cast<Task*>(data))();
          delete static_cast<Task*>(data);
        },
        nullptr, MOST_WORKERS, FALSE, nullptr);
  }();
  return pool;
}

std::unexpected<std::string> no_window(std::string_view label) {
  return std::unexpected("janela inexistente: " + std::string(label));
}

// A close request hides the window, so its page keeps its state.
gboolean hide_instead_of_close(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

// The app's scheme: files of the page source, with the content security policy.
void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto* source = static_cast<const PageSource*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::expected<PageFile, std::string> file = std::unexpected("página fora da origem do aplicativo");
  if (is_app_uri(uri) && *source) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    file = (*source)(path);
  }
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: %s", uri.c_str(), file.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(file->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", file->content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebContext* make_web_context(const ShellConfig& config) {
  WebKitWebsiteDataManager* data = nullptr;
  if (!config.web_data_dir.empty()) {
    const std::string base = config.web_data_dir.string();
    const std::string cache = (config.web_data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  }
  WebKitWebContext* context = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  if (data) g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(APP_SCHEME).c_str(), serve_app_page,
                                         const_cast<PageSource*>(&config.pages), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(APP_SCHEME).c_str());
  return context;
}

// Has every web process of the context load the events module, given the token that names the
// pages' delivery object. Without it, events reach the pages as scripts run from here, each with
// a reply.
void load_page_extension(WebKitWebContext* context, const std::string& token) {
  auto folder = install_page_extension();
  if (!folder) {
    log::core().warn("eventos das páginas por script: {}", folder.error());
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(token.c_str()));
}

bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

// Pages of the app's origin may load; every other navigation, and every new window, is refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const auto* page = static_cast<PageWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) return FALSE;
  log::core().warn("janela {}: navegação recusada para {}", page->label, target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const auto* page = static_cast<PageWindow*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  log::core().warn("janela {}: nova janela recusada para {}", page->label, uri ? uri : "");
  return nullptr;
}

// A page's alert or confirmation asks in a dialog over its own window, titled like it and with
// the program's own button texts; WebKit's would be titled "JavaScript - <page address>" and
// speak the locale's language. The pages ask no prompts, which WebKit keeps.
gboolean ask_over_window(WebKitWebView*, WebKitScriptDialog* asked, gpointer data) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(asked);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
  auto* window = GTK_WINDOW(static_cast<PageWindow*>(data)->window);
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* dialog = gtk_message_dialog_new(window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             webkit_script_dialog_get_message(asked));
  gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(window));
  if (!alert) gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancelar", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer answered) {
                     auto* script_dialog = static_cast<WebKitScriptDialog*>(answered);
                     if (webkit_script_dialog_get_dialog_type(script_dialog) != WEBKIT_SCRIPT_DIALOG_ALERT)
                       webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(shown));
                   }),
                   asked);
  // However the dialog ends (answered, or destroyed with its window), the page's script goes on.
  g_signal_connect_data(
      dialog, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer answered) { webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(answered)); }),
      webkit_script_dialog_ref(asked),
      [](gpointer answered, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(answered)); }, G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
  return TRUE;
}

void count_page(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<PageWindow*>(data)->generation;
}

// Null when the pixels do not fill the image.
GdkPixbuf* pixbuf_of(const RgbaImage& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != size_t{icon.width} * icon.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

void run_in_page(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// No answer is asked for, so the web process sends none.
void send_event_to_page(WebKitWebView* view, const std::string& event, const std::string& payload) {
  GVariant* parameters = g_variant_new("(ss)", event.c_str(), payload.c_str());
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(std::string(EVENT_MESSAGE).c_str(), parameters), nullptr, nullptr,
                                       nullptr);
}

gboolean note_extension_ready(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (webkit_user_message_get_name(message) != EXTENSION_READY_MESSAGE) return FALSE;
  static_cast<PageWindow*>(data)->extension_ready = true;
  return TRUE;
}

// A page whose web process crashed or ran out of memory stays blank until it loads again, so
// it is reloaded in a new process, which says again whether it has the module. Once per load
// that got as far as committing: a page that fails again at once is left as it is.
void restart_page(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* page = static_cast<PageWindow*>(data);
  page->extension_ready = false;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "excedeu o limite de memória" : "falhou";
  if (page->reloaded_generation == page->generation) {
    log::core().error("janela {}: o processo da página {} de novo; a página não é recarregada", page->label, why);
    return;
  }
  log::core().warn("janela {}: o processo da página {}; recarregando", page->label, why);
  page->reloaded_generation = page->generation;
  webkit_web_view_reload(view);
}

}  // namespace

// A message from a page's script: accepted only from the top frame of an app page (the only
// place the script and its token exist), then handed to the request handler.
struct PageMessageRoute {
  static void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* page = static_cast<PageWindow*>(data);
    GtkShell& shell = *page->shell;
    const std::shared_ptr<GtkShell::State>& state = shell.state_;
    const char* current = webkit_web_view_get_uri(page->view);
    const std::string uri = current ? current : "";
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    std::expected<PageMessage, std::string> message = std::unexpected("mensagem não textual");
    if (!is_app_uri(uri)) message = std::unexpected("origem " + uri);
    else if (text) message = read_page_message(text, state->token);
    g_free(text);
    if (!message) {
      log::core().warn("janela {}: pedido de comando recusado: {}", page->label, message.error());
      return;
    }
    PageReply reply = [weak = std::weak_ptr<GtkShell>(shell.weak_from_this()), label = page->label, generation = page->generation,
                       id = message->id](PageAnswer answer) {
      std::shared_ptr<GtkShell> owner = weak.lock();
      if (!owner) return;
      owner->post([weak, label, generation, id, answer = std::move(answer)] {
        std::shared_ptr<GtkShell> alive = weak.lock();
        if (!alive) return;
        auto found = alive->state_->windows.find(label);
        if (found == alive->state_->windows.end() || found->second->generation != generation) return;
        run_in_page(found->second->view, answer_script(alive->state_->token, id, answer.ok, answer.json));
      });
    };
    PageRequest request = std::move(message->request);
    request.window_label = page->label;
    const std::string name = request.name;
    const bool handled = state->config.on_page_request && state->config.on_page_request(shell.shared_from_this(), std::move(request), reply);
    if (!handled) reply({false, nlohmann::ordered_json(command_not_found_text(name)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)});
  }
};

std::expected<std::shared_ptr<GtkShell>, std::string> build_gtk_shell(ShellConfig config) {
  // With GDK's OpenGL on a software renderer, WebKit composites on it: measured idle, the web
  // process holds some 210 MB more and the capsule's levels cost more CPU, not less
  // (bench/idle_bench, bench/capsule_bench with "gl"). A GDK_GL of the user's own is left as it is.
  g_setenv("GDK_GL", "disable", FALSE);
  // WebKit's memory pressure monitor wakes every few seconds to read the system's memory, to
  // purge caches that the app's few small pages never fill.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  // The key listener, the paste keystroke and the windows' placement are X11's: a Wayland
  // session's windows go through its X server too.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const std::string named = display && *display ? std::format("DISPLAY={}", display) : "DISPLAY não definido";
    return std::unexpected(std::format("o Parlivo precisa de uma sessão X11; não foi possível abrir a tela X ({})", named));
  }
  if (wayland_session())
    log::core().error("O Parlivo precisa de uma sessão X11: nesta sessão Wayland, a tecla de ditado e a colagem só funcionam em "
                      "aplicativos X11.");
  std::shared_ptr<GtkShell> shell(new GtkShell());
  shell->state_ = std::make_shared<GtkShell::State>();
  shell->state_->main_thread = std::this_thread::get_id();
  shell->state_->config = std::move(config);
  shell->state_->web_context = make_web_context(shell->state_->config);
  load_page_extension(shell->state_->web_context, shell->state_->token);
  return shell;
}

GtkShell::~GtkShell() {
  if (state_) close();
}

void GtkShell::close() {
  for (auto& [label, page] : state_->windows) gtk_widget_destroy(page->window);
  state_->windows.clear();
  if (state_->web_context) g_object_unref(std::exchange(state_->web_context, nullptr));
}

void GtkShell::post(Task task) {
  if (on_main_thread()) {
    task();
    return;
  }
  queue_on_main_loop(std::move(task));
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == state_->main_thread; }

void GtkShell::post_after(std::chrono::milliseconds delay, Task task) {
  const auto interval = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0));
  g_timeout_add_full(G_PRIORITY_DEFAULT, interval, run_task_once, new Task(std::move(task)), delete_task);
}

void GtkShell::spawn_blocking(Task task) { g_thread_pool_push(blocking_pool(), new Task(std::move(task)), nullptr); }

std::expected<void, std::string> GtkShell::emit(std::string_view event, std::string payload_json) {
  if (!nlohmann::ordered_json::accept(payload_json)) return std::unexpected(std::format("evento {}: conteúdo não é JSON", event));
  post([weak = weak_from_this(), event = std::string(event), payload = std::move(payload_json)] {
    std::shared_ptr<GtkShell> shell = weak.lock();
    if (!shell) return;
    std::string script;
    for (auto& [label, page] : shell->state_->windows) {
      if (page->extension_ready) {
        send_event_to_page(page->view, event, payload);
        continue;
      }
      if (script.empty()) script = event_script(shell->state_->token, event, payload);
      run_in_page(page->view, script);
    }
  });
  return {};
}

void GtkShell::request_exit(int exit_code) {
  queue_on_main_loop([state = state_, exit_code] {
    state->exit_code = exit_code;
    gtk_main_quit();
  });
}

int GtkShell::run_loop(Task on_start) {
  queue_on_main_loop([this, on_start = std::move(on_start)] {
    open_startup_windows();
    on_start();
  });
  gtk_main();
  return state_->exit_code;
}

void GtkShell::open_startup_windows() {
  for (const WindowSpec& spec : state_->config.startup_windows)
    if (auto opened = open_window(spec); !opened) log::core().error("window: falha ao criar {}: {}", spec.label, opened.error());
}

std::expected<void, std::string> GtkShell::open_window(const WindowSpec& spec) {
  if (window_exists(spec.label)) return std::unexpected("já existe uma janela " + spec.label);
  if (!state_->web_context) return std::unexpected("as janelas foram encerradas");
  auto page = std::make_unique<PageWindow>();
  page->label = spec.label;
  page->shell = this;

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

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script_text = page_api_script(state_->token);
  const std::string app_pages = std::string(APP_ORIGIN) + "/*";
  const char* allow[] = {app_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string signal = "script-message-received::" + std::string(MESSAGE_HANDLER);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(PageMessageRoute::received), page.get());
  webkit_user_content_manager_register_script_message_handler(content, std::string(MESSAGE_HANDLER).c_str());

  // The pages play no media, draw no WebGL and never go back a page: what would serve those
  // stays unloaded and unkept.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls",
      FALSE, "allow-universal-access-from-file-urls", FALSE, "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache",
      FALSE, "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "enable-media-stream", FALSE, "enable-mediasource",
      FALSE, "enable-encrypted-media", FALSE, "enable-webrtc", FALSE, "enable-html5-database", FALSE, nullptr);
  // Every window's pages are the app's own: one web process serves them all, so a window made
  // later does not wait for a process of its own.
  WebKitWebView* related = state_->windows.empty() ? nullptr : state_->windows.begin()->second->view;
  auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                                                      "settings", settings, nullptr))
                       : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state_->web_context, "user-content-manager",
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
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), page.get());
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), page.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(count_page), page.get());
  g_signal_connect(view, "script-dialog", G_CALLBACK(ask_over_window), page.get());
  g_signal_connect(view, "user-message-received", G_CALLBACK(note_extension_ready), page.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(restart_page), page.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  page->window = window;
  page->view = view;
  if (state_->config.default_window_icon)
    if (GdkPixbuf* pixbuf = pixbuf_of(*state_->config.default_window_icon)) {
      gtk_window_set_icon(gtk_window, pixbuf);
      g_object_unref(pixbuf);
    }
  // The X window exists from now on, unmapped, so the first show does not wait for it.
  gtk_widget_realize(window);
  if (!spec.minimizable_and_maximizable && spec.decorated) {
    // Window managers take the allowed actions and buttons from these hints.
    GdkWindow* gdk = gtk_widget_get_window(window);
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
    gdk_window_set_decorations(gdk, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
  }
  webkit_web_view_load_uri(view, app_page_uri(spec.page).c_str());
  state_->windows.emplace(spec.label, std::move(page));
  return {};
}

GtkWidget* GtkShell::window_widget(std::string_view label) {
  auto found = state_->windows.find(label);
  return found == state_->windows.end() ? nullptr : found->second->window;
}

WebKitWebView* GtkShell::web_view(std::string_view label) {
  auto found = state_->windows.find(label);
  return found == state_->windows.end() ? nullptr : found->second->view;
}

bool GtkShell::events_by_message(std::string_view label) {
  auto found = state_->windows.find(label);
  return found != state_->windows.end() && found->second->extension_ready;
}

bool GtkShell::window_exists(std::string_view label) { return window_widget(label) != nullptr; }

bool GtkShell::window_visible(std::string_view label) {
  GtkWidget* window = window_widget(label);
  return window && gtk_widget_get_visible(window);
}

std::expected<void, std::string> GtkShell::show_window_inactive(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  // Read when the window maps: the window manager is told not to give it the focus.
  const gboolean focus_on_map = gtk_window_get_focus_on_map(GTK_WINDOW(window));
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  gtk_widget_show(window);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), focus_on_map);
  return {};
}

std::expected<void, std::string> GtkShell::present_window(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  gtk_widget_show(window);
  gtk_window_deiconify(GTK_WINDOW(window));
  // A fresh server time: window managers refuse to focus on a request older than the user's
  // last action elsewhere.
  GdkWindow* gdk = gtk_widget_get_window(window);
  const guint32 now = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window), now);
  return {};
}

std::expected<void, std::string> GtkShell::hide_window(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  gtk_widget_hide(window);
  return {};
}

std::expected<void, std::string> GtkShell::center_window(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::unexpected("nenhum monitor");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

std::expected<void, std::string> GtkShell::move_window(std::string_view label, int x, int y) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  gtk_window_move(GTK_WINDOW(window), x, y);
  return {};
}

std::expected<void, std::string> GtkShell::resize_window(std::string_view label, int width, int height) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  gtk_window_resize(GTK_WINDOW(window), width, height);
  return {};
}

std::expected<void, std::string> GtkShell::set_window_icon(std::string_view label, const RgbaImage& icon) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  GdkPixbuf* pixbuf = pixbuf_of(icon);
  if (!pixbuf) return std::unexpected("ícone inválido");
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
  g_object_unref(pixbuf);
  return {};
}

bool GtkShell::ensure_setup_window(SetupWindow which) {
  const WindowSpec spec = setup_window_spec(which);
  if (window_exists(spec.label)) return true;
  auto opened = open_window(spec);
  if (!opened) log::core().error("window: falha ao criar {}: {}", spec.label, opened.error());
  return opened.has_value() || window_exists(spec.label);
}

std::optional<RgbaImage> GtkShell::default_window_icon() { return state_->config.default_window_icon; }

std::expected<bool, std::string> GtkShell::window_focused(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  return gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
}

DisplayLayout GtkShell::display_layout(std::string_view label) { return read_display_layout(window_widget(label)); }

}  // namespace parlivo::platform
