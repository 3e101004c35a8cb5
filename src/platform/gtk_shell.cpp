#include "platform/shell.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace parlivo::platform {

struct GtkShell::State {
  std::thread::id main_thread;
  std::vector<EventSink> sinks;
  int exit_code = 0;
};

std::expected<std::shared_ptr<GtkShell>, std::string> build_gtk_shell() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("não foi possível abrir a tela (DISPLAY=") + (display ? display : "") + ")");
  }
  std::shared_ptr<GtkShell> shell(new GtkShell());
  shell->state_ = std::make_shared<GtkShell::State>();
  shell->state_->main_thread = std::this_thread::get_id();
  return shell;
}

namespace {

// Queues `task` on the default main context. Unlike g_main_context_invoke, this never runs the
// task on a worker that happens to find the context unowned (before the loop starts).
void queue_on_main_loop(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

void GtkShell::post(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  queue_on_main_loop(std::move(task));
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == state_->main_thread; }

std::expected<void, std::string> GtkShell::emit(std::string_view event, std::string payload_json) {
  post([state = state_, name = std::string(event), payload = std::move(payload_json)] {
    for (const auto& sink : state->sinks) sink(name, payload);
  });
  return {};
}

void GtkShell::add_event_sink(EventSink sink) { state_->sinks.push_back(std::move(sink)); }

int GtkShell::run_loop(std::function<void()> on_start) {
  queue_on_main_loop(std::move(on_start));
  gtk_main();
  return state_->exit_code;
}

void GtkShell::quit(int exit_code) {
  queue_on_main_loop([state = state_, exit_code] {
    state->exit_code = exit_code;
    gtk_main_quit();
  });
}

}  // namespace parlivo::platform
