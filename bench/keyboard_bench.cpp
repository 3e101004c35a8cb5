// The two ends of a dictation that meet the desktop: from a key event reaching the listener to
// the start posted for the main thread, and from `paste_text` to the text in a focused entry.
#include "base/log.h"
#include "fake_shell.h"
#include "hotkey/hotkey_listener.h"
#include "paste/paste.h"
#include "platform/gtk_shell.h"
#include "test_support.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <future>

namespace parlivo {
namespace {

void BM_KeyEventToStartPosted(benchmark::State& run) {
  log::init_console(spdlog::level::err);
  test::FakeShell shell;
  hotkey::KeyListenerState state;
  state.hotkey = std::make_shared<hotkey::HotkeyBinding>();
  state.hotkey_observe = std::make_shared<std::atomic<bool>>(false);
  state.callbacks.on_start = [&] { shell.post([] {}); };
  state.callbacks.on_stop = [&] { shell.post([] {}); };
  const platform::InputEvent press{platform::InputKind::KeyDown, platform::KeyIdentity::AltGr};
  const platform::InputEvent release{platform::InputKind::KeyUp, platform::KeyIdentity::AltGr};
  hotkey::on_key_event(state, {platform::InputKind::Move});
  for (auto _ : run) {
    hotkey::on_key_event(state, press);
    hotkey::on_key_event(state, release);
    run.PauseTiming();
    shell.run_posted();
    run.ResumeTiming();
  }
  run.SetLabel("one press (start posted) and one release (stop posted)");
}
BENCHMARK(BM_KeyEventToStartPosted);

// The entry lives in this process, whose main thread runs GTK as Parlivo's does; the keystrokes
// still travel through the X server. Made once for all repetitions, as GTK starts once.
struct Desktop {
  test::VirtualDisplay display;
  std::shared_ptr<platform::GtkShell> shell;
  GtkWidget* entry = nullptr;
  std::string error;

  Desktop() {
    auto built = platform::build_gtk_shell();
    if (!built) {
      error = built.error();
      return;
    }
    shell = *built;
    g_main_context_acquire(nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    const bool focused = test::wait_until([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (GdkWindow* gdk = gtk_widget_get_window(window); gdk && gdk_window_is_viewable(gdk))
        gdk_window_focus(gdk, GDK_CURRENT_TIME);
      return gtk_window_has_toplevel_focus(GTK_WINDOW(window)) && gtk_widget_has_focus(entry);
    }, std::chrono::seconds(20));
    if (!focused) error = "the entry did not get the focus";
  }
};

void BM_PasteIntoFocusedEntry(benchmark::State& run) {
  static Desktop desktop;
  if (!desktop.error.empty()) {
    run.SkipWithError(desktop.error);
    return;
  }
  const std::string text = "Olá, ação ç 😀";
  paste::TextInserter inserter(paste::desktop_backends());
  for (auto _ : run) {
    const auto started = std::chrono::steady_clock::now();
    auto pasted = std::async(std::launch::async, [&] { return inserter.paste_text(*desktop.shell, text); });
    while (text != gtk_entry_get_text(GTK_ENTRY(desktop.entry))) g_main_context_iteration(nullptr, TRUE);
    run.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (!pasted.get()) {
      run.SkipWithError("paste failed");
      break;
    }
    gtk_entry_set_text(GTK_ENTRY(desktop.entry), "");
  }
}
BENCHMARK(BM_PasteIntoFocusedEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

}  // namespace
}  // namespace parlivo
