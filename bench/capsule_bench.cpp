// The capsule in the real WebKitGTK window under Xvfb:
// 1. latency from show_notice on the main thread to the page's text changed (median, p90);
// 2. CPU share of the hidden capsule after start-up, and of `waveform-data` at the audio side's rate while
//    the capsule shows a recording: this process and its web processes, against the same span
//    without levels; changing levels, and a steady one that leaves nothing to draw; the share of
//    each process in the last span with levels, its sleeps (voluntary context switches) per level
//    event, and the proportional memory (PSS) of them all.
//   scripts/env build/bench/capsule_bench [notices] [seconds per span] [gl]
// With "gl" the shell keeps GDK's OpenGL (an empty GDK_GL), which it turns off otherwise.

#include "audio/capture_callbacks.h"
#include "core/notices.h"

#include "shell_world.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <format>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using parlivo::test::ShellWorld;

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * (values.size() - 1))];
}

// CPU seconds of this process ("ui") and of each of its children, by name.
std::map<std::string, double> family_cpu_seconds() {
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::map<std::string, double> spent;
  spent["ui"] = self.ru_utime.tv_sec + self.ru_utime.tv_usec / 1e6 + self.ru_stime.tv_sec + self.ru_stime.tv_usec / 1e6;
  // The web and network processes of WebKit.
  parlivo::test::for_each_child(getpid(), [&](const std::filesystem::path&, const std::string& name, std::istringstream& fields) {
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // the state, the parent and the fields up to the user time
    unsigned long utime = 0;
    unsigned long stime = 0;
    fields >> utime >> stime;
    spent[name] += (utime + stime) / ticks;
  });
  return spent;
}

// Sleeps of every thread of a process (its voluntary context switches). On a virtual machine the
// wake-up that ends each one costs more than the little work between them, so their count per
// level event says where a level's cost goes better than CPU time on a machine of varying load.
double sleeps_of(const std::filesystem::path& process) {
  double sleeps = 0;
  std::error_code gone;
  for (const auto& thread : std::filesystem::directory_iterator(process / "task", gone)) {
    std::ifstream status(thread.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) sleeps += std::stod(line.substr(line.find(':') + 1));
  }
  return sleeps;
}

// Sleeps of this process ("ui") and of each of its children, by name.
std::map<std::string, double> family_sleeps() {
  std::map<std::string, double> sleeps;
  sleeps["ui"] = sleeps_of("/proc/self");
  parlivo::test::for_each_child(getpid(), [&](const std::filesystem::path& folder, const std::string& name, std::istringstream&) {
    sleeps[name] += sleeps_of(folder);
  });
  return sleeps;
}

double total_of(const std::map<std::string, double>& spent) {
  double total = 0;
  for (const auto& [name, seconds] : spent) total += seconds;
  return total;
}

long smaps_kib(const std::string& pid, std::string_view key) {
  std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') return std::stol(line.substr(key.size() + 1));
  return 0;
}

// Proportional resident memory of this process and of its children.
void print_memory(const char* what) {
  long pss = smaps_kib("self", "Pss");
  std::string parts = std::format("ui {:.1f}", static_cast<double>(pss) / 1024.0);
  parlivo::test::for_each_child(getpid(), [&](const std::filesystem::path& folder, const std::string& name, std::istringstream&) {
    const long kib = smaps_kib(folder.filename().string(), "Pss");
    pss += kib;
    parts += std::format(", {} {:.1f}", name, static_cast<double>(kib) / 1024.0);
  });
  std::printf("%s: PSS %.1f MiB (%s)\n", what, static_cast<double>(pss) / 1024.0, parts.c_str());
}

// Resolves when the transcript's text becomes the awaited one; the answer comes back to the main
// loop, so each figure also holds the reply's way back (an upper bound).
constexpr const char* AWAIT_TEXT =
    "const el = document.getElementById('transcription-text');"
    "if (el.textContent === expected) return true;"
    "return await new Promise((resolve) => {"
    "  const observer = new MutationObserver(() => {"
    "    if (el.textContent === expected) { observer.disconnect(); resolve(true); }"
    "  });"
    "  observer.observe(el, { childList: true, characterData: true, subtree: true });"
    "});";

void notice_latency(ShellWorld& world, int notices) {
  WebKitWebView* view = world.shell->web_view("overlay");
  std::vector<double> latencies;
  for (int i = 0; i < notices; ++i) {
    const std::string text = "Medição número " + std::to_string(i);
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "expected", g_variant_new_string(text.c_str()));
    bool changed = false;
    webkit_web_view_call_async_javascript_function(
        view, AWAIT_TEXT, -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) g_object_unref(value);
          *static_cast<bool*>(data) = true;
        },
        &changed);
    // The observer is in place once the page has run the call's first part.
    world.run_js("overlay", "return null;");
    const auto shown_at = std::chrono::steady_clock::now();
    parlivo::show_notice(world.shell, world.state, parlivo::NoticeState::Recording, text, parlivo::Visibility::Always);
    if (!world.pump_until([&] { return changed; }, 10s)) {
      std::fprintf(stderr, "the page never showed notice %d\n", i);
      return;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shown_at).count());
  }
  std::printf("show_notice to page text changed, %d notices: median %.2f ms, p90 %.2f ms, max %.2f ms\n", notices,
              percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 1.0));
}

// Changing levels redraw the bars at every event; a steady level costs the events alone.
enum class Levels { None, Changing, Steady };

gboolean feed_changing(gpointer data) {
  static unsigned tick = 0;
  ++tick;
  std::string payload = "[";
  for (int i = 0; i < 7; ++i) payload += (i ? "," : "") + std::to_string(0.08 + 0.92 * ((tick * 7 + i * 3) % 13) / 12.0);
  static_cast<void>(static_cast<parlivo::platform::GtkShell*>(data)->emit("waveform-data", payload + "]"));
  return G_SOURCE_CONTINUE;
}

gboolean feed_steady(gpointer data) {
  static_cast<void>(static_cast<parlivo::platform::GtkShell*>(data)->emit("waveform-data", "[0.5,0.5,0.5,0.5,0.5,0.5,0.5]"));
  return G_SOURCE_CONTINUE;
}

// Runs the main loop for `span`, asleep between its events as the program's loop is: a loop
// woken every few milliseconds to look at the clock adds its own cost to every span.
void run_loop_for(std::chrono::milliseconds span) {
  bool over = false;
  const auto end = [](gpointer data) -> gboolean {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
  };
  g_timeout_add(static_cast<guint>(span.count()), end, &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

// What a span cost each process ("ui", "WebKitWebProcess", ...).
struct SpanCost {
  std::map<std::string, double> shares;  // of a core
  std::map<std::string, double> sleeps;  // per level interval
};

// `later` minus `earlier` by name, divided by `per`.
std::map<std::string, double> change_of(std::map<std::string, double> later, const std::map<std::string, double>& earlier, double per) {
  for (auto& [name, value] : later) {
    const auto was = earlier.find(name);
    value = (value - (was == earlier.end() ? 0 : was->second)) / per;
  }
  return later;
}

SpanCost span_cost(ShellWorld& world, std::chrono::seconds span, Levels levels) {
  guint feeder = 0;
  const auto interval = static_cast<guint>(parlivo::audio::LEVEL_EMIT_INTERVAL.count());
  if (levels != Levels::None) feeder = g_timeout_add(interval, levels == Levels::Changing ? feed_changing : feed_steady, world.shell.get());
  const auto slept = family_sleeps();
  const auto spent = family_cpu_seconds();
  const auto started = std::chrono::steady_clock::now();
  run_loop_for(span);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  SpanCost cost{.shares = change_of(family_cpu_seconds(), spent, wall),
                .sleeps = change_of(family_sleeps(), slept, wall * 1000 / interval)};
  if (feeder) g_source_remove(feeder);
  return cost;
}

double busy_share(ShellWorld& world, std::chrono::seconds span, Levels levels) { return total_of(span_cost(world, span, levels).shares); }

std::string by_process(const std::map<std::string, double>& values, std::string_view unit) {
  std::string parts;
  for (const auto& [name, value] : values) parts += std::format("{}{} {:.2f}{}", parts.empty() ? "" : ", ", name, value, unit);
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  const int notices = argc > 1 ? std::stoi(argv[1]) : 50;
  const auto span = std::chrono::seconds(argc > 2 ? std::stoi(argv[2]) : 10);
  if (argc > 3 && std::string_view(argv[3]) == "gl") g_setenv("GDK_GL", "", TRUE);
  ShellWorld world;
  if (!world.wait_page_ready("overlay")) {
    std::fprintf(stderr, "the capsule page did not load\n");
    return 1;
  }
  // As at start-up: the page loaded in the recording look (its halo ripples), the window never
  // shown; then the same in the idle look, which has no animation.
  const double hidden_recording = busy_share(world, span, Levels::None);
  static_cast<void>(world.shell->emit("overlay-state", R"({"state":"idle","text":""})"));
  const double hidden_idle = busy_share(world, span, Levels::None);
  std::printf("capsule hidden (page visibility %s), UI and web processes: recording look %.2f %% of a core, idle look "
              "%.2f %%\n",
              world.run_js("overlay", "return document.visibilityState;").json.c_str(), hidden_recording * 100,
              hidden_idle * 100);
  notice_latency(world, notices);

  parlivo::show_notice(world.shell, world.state, parlivo::NoticeState::Recording, "Ouvindo sua voz...",
                       parlivo::Visibility::Always);
  constexpr int ROUNDS = 3;
  std::vector<double> idle;
  std::vector<double> fed;
  std::vector<double> cost;
  std::vector<double> steady_cost;
  SpanCost fed_cost;
  SpanCost steady_fed_cost;
  for (int round = 0; round < ROUNDS; ++round) {
    idle.push_back(busy_share(world, span, Levels::None));
    fed_cost = span_cost(world, span, Levels::Changing);
    fed.push_back(total_of(fed_cost.shares));
    cost.push_back(fed.back() - idle.back());
    steady_fed_cost = span_cost(world, span, Levels::Steady);
    steady_cost.push_back(total_of(steady_fed_cost.shares) - idle.back());
  }
  std::printf("capsule recording, UI and web processes, %d rounds of %lld s: idle median %.2f %% of a core, with "
              "waveform-data every %lld ms %.2f %%; the levels cost %.2f %%, a steady level %.2f %% (medians of the rounds)\n",
              ROUNDS, static_cast<long long>(span.count()), percentile(idle, 0.5) * 100,
              static_cast<long long>(parlivo::audio::LEVEL_EMIT_INTERVAL.count()), percentile(fed, 0.5) * 100, percentile(cost, 0.5) * 100, percentile(steady_cost, 0.5) * 100);
  std::map<std::string, double> percents = fed_cost.shares;
  for (auto& [name, share] : percents) share *= 100;
  std::printf("last span with changing levels, by process: %s\n", by_process(percents, " %").c_str());
  std::printf("sleeps per level event in the last spans, by process: changing levels %s; steady level %s\n",
              by_process(fed_cost.sleeps, "").c_str(), by_process(steady_fed_cost.sleeps, "").c_str());
  print_memory("capsule recording");
  return 0;
}
