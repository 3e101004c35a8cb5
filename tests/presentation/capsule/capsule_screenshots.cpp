// Writes a picture of the real capsule in each state, as placed on a 1280 x 800 Xvfb screen with
// openbox, into the folder given as argument. Without a compositor the transparent corners are
// black.
//   scripts/env build/tests/presentation/capsule/capsule_screenshots /tmp/shots

#include "core/notices.h"
#include "presentation/page_events.h"

#include "shell_world.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using parlivo::test::ShellWorld;

// Copies the capsule's rectangle from the root window instead of the capsule's own window, so the
// picture shows what is on the screen at that spot. The window has to be realized and mapped
// first. Answers false when the copy or the write fails.
bool save_capsule(GtkWidget* window, const std::filesystem::path& file) {
  int x = 0;
  int y = 0;
  gdk_window_get_root_origin(gtk_widget_get_window(window), &x, &y);
  const int width = gtk_widget_get_allocated_width(window);
  const int height = gtk_widget_get_allocated_height(window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
  if (!shot) return false;
  const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

// Lets time pass while the main loop keeps running. A plain sleep would stop GTK's event handling
// in this process, and the animations waited for here need it.
void wait(ShellWorld& world, std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  world.pump_until([&] { return std::chrono::steady_clock::now() >= until; });
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage ends with 2, a page that does not load or a picture that cannot be saved with 1,
  // and a full set with 0.
  if (argc != 2) {
    std::fprintf(stderr, "usage: capsule_screenshots <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  ShellWorld::Options options;
  options.window_manager = true;
  ShellWorld world(options);
  if (!world.wait_page_ready("overlay")) return 1;
  auto& app = world.shell;
  auto& state = world.state;
  // The payload is JSON text already, so callers write the quotes and brackets themselves. The
  // result of sending is dropped.
  const auto emit = [&](parlivo::PageEvent event, const char* payload) {
    static_cast<void>(app->emit(parlivo::event_name(event), payload));
  };

  struct Shot {
    const char* name;
    std::function<void()> show;
  };
  // The shots run in this order in one window, so each starts from what the one before left on the
  // page. The functions hold references to locals of main and must not outlive it.
  const Shot shots[] = {
      {"real-capsule-recording",
       [&] {
         // The notice puts the capsule into its recording state first; the preview text and the
         // seven bar levels follow as separate page events.
         parlivo::show_notice(app, state, parlivo::NoticeState::Recording, "Ouvindo sua voz...", parlivo::Visibility::Always);
         emit(parlivo::PageEvent::TranscriptionChunk, R"({"text":"Reunião às três com a equipe de produto"})");
         emit(parlivo::PageEvent::WaveformData, "[0.3,0.6,0.9,0.5,0.8,0.4,0.2]");
       }},
      {"real-capsule-transcribing", [&] { parlivo::show_notice(app, state, parlivo::NoticeState::Transcribing, "Transcrevendo...", parlivo::Visibility::Always); }},
      {"real-capsule-success-pasted",
       [&] { parlivo::show_notice(app, state, parlivo::NoticeState::Success, "Reunião às três com a equipe de produto.", parlivo::Visibility::Always, parlivo::Delivery::Pasted); }},
      {"real-capsule-success-copied",
       [&] { parlivo::show_notice(app, state, parlivo::NoticeState::Success, "Texto só na área de transferência.", parlivo::Visibility::Always, parlivo::Delivery::Copied); }},
      {"real-capsule-success-long",
       [&] {
         std::string text;
         // The size counts UTF-8 bytes, where an accented letter takes two. The sentence has 148
         // bytes, so the loop stops after three copies with 444 bytes, which is 393 characters.
         while (text.size() < 400)
           text += "Ação, coração e informação: é preciso revisar a programação da reunião às três horas, já que a "
                   "equipe de produção não está pronta; ";
         parlivo::show_notice(app, state, parlivo::NoticeState::Success, text, parlivo::Visibility::Always, parlivo::Delivery::Pasted);
       }},
      {"real-capsule-error",
       [&] { parlivo::show_notice(app, state, parlivo::NoticeState::Attention, "Não ouvi nada. Fale mais perto do microfone.", parlivo::Visibility::Always); }},
  };
  GtkWidget* window = app->window_widget("overlay");
  bool first = true;
  for (const Shot& shot : shots) {
    shot.show();
    // The window has to be mapped before its place on the screen can be read and copied. From the
    // second shot on it is normally mapped already, and the wait below covers the change of state.
    world.pump_until([&] { return gtk_widget_get_mapped(window); });
    // Past the entry animation and the bars' easing; the first frame after the first map takes
    // longer with software rendering.
    wait(world, std::chrono::milliseconds(first ? 3000 : 900));
    first = false;
    const auto file = folder / (std::string(shot.name) + ".png");
    // The first failure ends the run; pictures written before it stay in the folder.
    if (!save_capsule(window, file)) return 1;
    std::printf("%s\n", file.c_str());
  }
  return 0;
}
