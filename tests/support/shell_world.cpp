#include "shell_world.h"

#include "hotkey/hotkey_listener.h"
#include "platform/page_bridge.h"
#include "presentation/app_context.h"
#include "presentation/page_notifier.h"
#include "presentation/page_requests.h"

// Before X11's headers, whose macros (None) it cannot take.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <filesystem>
#include <format>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <unistd.h>

namespace parlivo::test {
namespace {

using json = nlohmann::ordered_json;

platform::PageSource world_pages(std::map<std::string, std::string> extra, std::optional<std::string> policy) {
  platform::PageSource app = asset_page_source(assets::embedded_assets());
  return [app, extra = std::move(extra), policy = std::move(policy)](std::string_view path) -> std::expected<platform::PageFile, std::string> {
    if (auto found = extra.find(std::string(path)); found != extra.end()) {
      platform::PageFile file{.body = found->second, .content_type = std::string(assets::content_type_for(path))};
      if (policy) file.content_security_policy = *policy;
      return file;
    }
    return app(path);
  };
}

// GTK opens its display once per process, so the worlds of a process share one X server and
// session bus. A test program keeps them from the first world that needs them to the end of its
// last test, when GoogleTest tears its environments down; ended in static destruction, the
// server would go down under threads that still log (a key listener losing it) into loggers
// already gone. A program without tests (a benchmark, the screenshot tools) ends them with its
// world.
class ProcessDisplay : public testing::Environment {
 public:
  void SetUp() override { testing_ = true; }
  void TearDown() override {
    kept_.reset();
    testing_ = false;
  }

  std::shared_ptr<VirtualDisplay> get() {
    if (std::shared_ptr<VirtualDisplay> running = current_.lock()) return running;
    auto made = std::make_shared<VirtualDisplay>();
    current_ = made;
    if (testing_) kept_ = made;
    return made;
  }

 private:
  bool testing_ = false;
  std::weak_ptr<VirtualDisplay> current_;
  std::shared_ptr<VirtualDisplay> kept_;
};

// Registered before `main`, so GoogleTest sets it up before the first test; it owns it.
ProcessDisplay* const process_display = static_cast<ProcessDisplay*>(testing::AddGlobalTestEnvironment(new ProcessDisplay));

// Asks whether the openbox with process `pid` manages the display DISPLAY names, without
// mapping a window of its own. openbox writes its id on the root (_OPENBOX_PID) once it
// redirects the root's children, but only answers them once its start-up is over: a window
// mapped before that is never managed, so never focused. An EWMH window manager answers a
// frame-extents request for an unmapped window by setting _NET_FRAME_EXTENTS on it; a request
// sent during the start-up is lost, so each look sends one again. The root's check window would
// prove nothing: a new openbox on an earlier one's recycled client slot recreates the window id
// that the earlier one left in _NET_SUPPORTING_WM_CHECK.
// In the process, so the wait starts no processes of its own beside a window manager that is
// starting on a loaded machine.
class WindowManagerProbe {
 public:
  WindowManagerProbe() : display_(XOpenDisplay(nullptr)) {
    if (display_) probe_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  }
  ~WindowManagerProbe() {
    if (!display_) return;
    XDestroyWindow(display_, probe_);
    XCloseDisplay(display_);
  }
  WindowManagerProbe(const WindowManagerProbe&) = delete;
  WindowManagerProbe& operator=(const WindowManagerProbe&) = delete;

  bool managing(int pid) {
    if (!display_ || cardinal(DefaultRootWindow(display_), "_OPENBOX_PID", 1) != std::vector<long>{pid}) return false;
    if (cardinal(probe_, "_NET_FRAME_EXTENTS", 4).size() == 4) return true;
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe_;
    request.xclient.message_type = XInternAtom(display_, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display_);
    return false;
  }

 private:
  std::vector<long> cardinal(Window window, const char* name, long length) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, length, False, XA_CARDINAL, &type, &format, &count,
                           &left, &data) == Success &&
        type == XA_CARDINAL && format == 32) {
      // Format 32 properties come as longs on the client side.
      const long* longs = reinterpret_cast<const long*>(data);
      values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
  }

  Display* display_;
  Window probe_ = None;
};

// What the kernel says of a process that does not get on: its state and where it sleeps.
std::string process_state(int pid) {
  const std::string status = read_file(std::format("/proc/{}/status", pid));
  const auto state = status.find("State:");
  const std::string line = state == std::string::npos ? "" : status.substr(state, status.find('\n', state) - state);
  return std::format("{}, waiting in {}", line, read_file(std::format("/proc/{}/wchan", pid)));
}

}  // namespace

std::map<int, std::string> webkit_processes() {
  std::map<int, std::string> running;
  for_each_child(getpid(), [&](const std::filesystem::path& folder, const std::string& name, std::istringstream& fields) {
    std::string state;
    fields >> state;
    if (state != "Z" && name.starts_with("WebKit")) running.emplace(std::stoi(folder.filename().string()), name);
  });
  return running;
}

// The stop of the key listeners that report to the world's shell. The program's listeners run
// until its display goes; a world's end with its shell, so that none watches the keys for a
// later world. One stop per shell.
struct ShellWorld::ListenerStop {
  std::mutex mutex;
  std::stop_source source;
  int running = 0;

  std::stop_token start() {
    std::scoped_lock lock(mutex);
    ++running;
    return source.get_token();
  }
  void ended() {
    std::scoped_lock lock(mutex);
    --running;
  }
  bool none_running() {
    std::scoped_lock lock(mutex);
    return running == 0;
  }
};

ShellWorld::ShellWorld(Options options) : options_(std::move(options)), listener_stop_(std::make_shared<ListenerStop>()) {
  if (options_.own_display) display = process_display->get();
  if (options_.window_manager) {
    window_manager_.emplace(std::vector<std::string>{"openbox", "--sm-disable"});
    WindowManagerProbe probe;
    bool managing = false;
    wait_until([&] { return (managing = probe.managing(window_manager_->pid())) || !window_manager_->running(); });
    if (!managing) {
      const std::string how = window_manager_->running() ? "still running: " + process_state(window_manager_->pid())
                                                         : std::format("ended with status {}", window_manager_->wait().value_or(-1));
      // openbox writes its own messages on standard output.
      throw std::runtime_error(
          std::format("openbox did not start ({}): {}{}", how, window_manager_->stdout_text(), window_manager_->stderr_text()));
    }
  }
  webkit_before_ = webkit_processes();
  state = make_app_state(options_.config, make_speech_engine(options_.config, folders.models()), audio::AudioService{});
  auto services = std::make_shared<DictationServices>(*state->services);
  services->run_listener = [stop = listener_stop_](std::shared_ptr<hotkey::HotkeyBinding> binding, SharedFlag observe,
                                                   hotkey::HotkeyCallbacks callbacks) {
    hotkey::run_hotkey_listener(std::move(binding), std::move(observe), std::move(callbacks), hotkey::x11_input_source(stop->start()));
    stop->ended();
  };
  state->services = std::move(services);
  presenter = wire_desktop_presenter(state);
  build_shell();
}

void ShellWorld::build_shell() {
  const AppContext context = build_app_context(assets::embedded_assets());
  platform::ShellConfig config{
      .default_window_icon = context.default_window_icon,
      .web_data_dir = folders.data() / "webview",
      .pages = world_pages(options_.pages, options_.content_security_policy),
      .on_page_request = page_request_handler(state),
      .startup_windows = {},
      .setup_windows = context.setup_windows,
  };
  if (options_.startup_windows) config.startup_windows.push_back(context.capsule_window);
  auto built = platform::build_gtk_shell(std::move(config));
  if (!built) throw std::runtime_error("shell: " + built.error());
  shell = *built;
  wire_page_notifier(state, shell);
  shell->open_startup_windows();
}

void ShellWorld::end_shell() {
  {
    std::scoped_lock lock(listener_stop_->mutex);
    listener_stop_->source.request_stop();
  }
  // The shell ends here, on the main thread, once its key listeners have let go of it and the
  // main loop has run what they posted; closed, as the main loop's timers may still hold it.
  if (!pump_until([&] { return listener_stop_->none_running(); })) ADD_FAILURE() << "a key listener did not end";
  shell->close();
  shell.reset();
  pump();
  std::scoped_lock lock(listener_stop_->mutex);
  listener_stop_->source = std::stop_source();
}

void ShellWorld::relaunch() {
  end_shell();
  build_shell();
}

ShellWorld::~ShellWorld() {
  end_shell();
  end_web_processes();
  if (window_manager_) window_manager_->terminate();
}

// An ended shell's web process can stay for minutes on a loaded machine, blocked on a call that
// nothing answers any more, and its network process waits with it (once still running after five
// minutes), both at work in the world's folders while the next world runs. What they had yet to
// write goes with those folders, so they are ended outright; not at a relaunch, whose next shell
// reads what they wrote.
void ShellWorld::end_web_processes() {
  const auto started_here = [&] {
    std::map<int, std::string> running = webkit_processes();
    std::erase_if(running, [&](const auto& process) { return webkit_before_.contains(process.first); });
    return running;
  };
  for (const auto& process : started_here()) kill(process.first, SIGKILL);
  if (pump_until([&] { return started_here().empty(); })) return;
  std::string left;
  for (const auto& [pid, name] : started_here()) left += std::format(" {} {} ({});", name, pid, process_state(pid));
  ADD_FAILURE() << "the world's WebKit processes did not end:" << left;
}

void ShellWorld::pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool ShellWorld::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The loop sleeps until an event comes, as the program's does; the tick wakes it to look at
  // `done` and the clock.
  const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = false;
  while (!(held = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  pump();
  return held || done();
}

void ShellWorld::open_page(const std::string& label, const std::string& page) {
  auto opened = shell->open_window({.label = label, .page = page, .title = label, .width = 640, .height = 480});
  if (!opened) throw std::runtime_error(opened.error());
}

bool ShellWorld::wait_page_ready(const std::string& label) {
  WebKitWebView* view = shell->web_view(label);
  if (!view) return false;
  // A view whose first load has not begun yet (its web process still starting, on a loaded
  // machine) is not loading either, and its address is empty.
  if (!pump_until([&] {
        const char* uri = webkit_web_view_get_uri(view);
        return !webkit_web_view_is_loading(view) && uri && *uri;
      }))
    return false;
  const std::string uri = webkit_web_view_get_uri(view);
  if (!platform::is_app_uri(uri)) return true;
  return run_js(label, "return typeof window.parlivo === 'object';").json == "true";
}

commands::CommandAnswer ShellWorld::run_js(const std::string& label, const std::string& body) {
  WebKitWebView* view = shell->web_view(label);
  if (!view) return {false, "no window " + label};
  struct Outcome {
    bool done = false;
    commands::CommandAnswer answer;
  };
  auto outcome = std::make_shared<Outcome>();
  auto* keep = new std::shared_ptr<Outcome>(outcome);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome& out = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          out.answer = {false, error ? error->message : "unknown error"};
          if (error) g_error_free(error);
        } else {
          char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          out.answer = {true, text ? text : "null"};
          g_free(text);
          g_object_unref(value);
        }
        out.done = true;
      },
      keep);
  if (!pump_until([&] { return outcome->done; })) return {false, "script did not finish"};
  return outcome->answer;
}

commands::CommandAnswer ShellWorld::invoke(const std::string& label, const std::string& command, const std::string& args_json) {
  const std::string body = "try { return { ok: true, value: await window.parlivo.invoke(" + json(command).dump() + ", " + args_json +
                           ") }; } catch (error) { return { ok: false, value: error }; }";
  commands::CommandAnswer ran = run_js(label, body);
  if (!ran.ok) return ran;
  json outcome = json::parse(ran.json, nullptr, false);
  if (!outcome.is_object()) return {false, ran.json};
  return {outcome["ok"].get<bool>(), outcome.contains("value") ? outcome["value"].dump() : "null"};
}

unsigned long ShellWorld::x_window(const std::string& label) {
  GtkWidget* window = shell->window_widget(label);
  GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
  return gdk ? GDK_WINDOW_XID(gdk) : 0;
}

std::shared_ptr<cairo_surface_t> ShellWorld::snapshot(const std::string& label) {
  WebKitWebView* view = shell->web_view(label);
  if (!view) return nullptr;
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  };
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> held(static_cast<std::shared_ptr<Shot>*>(data));
        (*held)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        (*held)->done = true;
      },
      new std::shared_ptr<Shot>(shot));
  if (!pump_until([&] { return shot->done; }) || !shot->surface) return nullptr;
  return {shot->surface, cairo_surface_destroy};
}

}  // namespace parlivo::test
