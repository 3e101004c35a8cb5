// What the real program costs while nobody touches it, under a private Xvfb with openbox and a
// sound server: CPU of the program and its WebKit processes (ticks from /proc/PID/stat, each span
// after a settling wait) with the settings window open, with every window hidden while the warm
// stream is open and after it closed, and with the onboarding window open; the busiest threads of
// each span and the wake-ups a second (voluntary context switches) of the threads that wake most;
// and the proportional resident memory (PSS) of the same processes while hidden.
//   scripts/env build/bench/idle_bench [seconds to settle] [seconds per span] [gl] [source]
// With "gl" the program runs with GDK's OpenGL (an empty GDK_GL), which it turns off otherwise.
// The microphone is the monitor of a sink that a player keeps rendering in 20 ms blocks, which the
// server passes on block by block however long a fragment the stream asks for; with "source" it
// is a null source instead, which paces its deliveries by its streams' latency as a sound card does.
#include "audio/audio_worker.h"
#include "road_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <unistd.h>

namespace parlivo {
namespace {

using namespace std::chrono_literals;

struct ProcStat {
  int parent = 0;
  unsigned long ticks = 0;  // user + system
};

std::optional<ProcStat> read_stat(const std::filesystem::path& stat_file) {
  std::ifstream stat(stat_file);
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string state;
  ProcStat found;
  fields >> state >> found.parent;
  std::string skip;
  for (int i = 0; i < 9; ++i) fields >> skip;
  unsigned long utime = 0;
  unsigned long stime = 0;
  fields >> utime >> stime;
  found.ticks = utime + stime;
  return found;
}

std::string comm_of(const std::filesystem::path& dir) {
  std::ifstream comm(dir / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The program and every process below it.
std::vector<int> family_of(int root) {
  std::map<int, int> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    if (auto stat = read_stat(entry.path() / "stat")) parents[std::stoi(name)] = stat->parent;
  }
  std::vector<int> family{root};
  for (size_t i = 0; i < family.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == family[i]) family.push_back(pid);
  return family;
}

// A thread's times it went to sleep of its own accord: each is followed by a wake-up.
unsigned long voluntary_switches(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stoul(line.substr(24));
  return 0;
}

struct ThreadUse {
  unsigned long ticks = 0;
  unsigned long switches = 0;
};

// Use per thread, keyed "process/thread"; threads that never named themselves carry the
// process's name, so the main thread is told apart from them.
std::map<std::string, ThreadUse> thread_use(const std::vector<int>& family) {
  std::map<std::string, ThreadUse> use;
  for (int pid : family) {
    const std::filesystem::path dir = "/proc/" + std::to_string(pid);
    const std::string process = comm_of(dir);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(dir / "task", error)) {
      const auto stat = read_stat(task.path() / "stat");
      if (!stat) continue;
      const std::string thread = comm_of(task.path());
      const bool main = task.path().filename() == std::to_string(pid);
      ThreadUse& of = use[process + "/" + (main ? "main" : thread == process ? "unnamed" : thread)];
      of.ticks += stat->ticks;
      of.switches += voluntary_switches(task.path());
    }
  }
  return use;
}

// The five largest of `counts` as "name figure unit, ...", each count divided by `per`.
std::string largest(std::vector<std::pair<unsigned long, std::string>> counts, double per, const char* unit) {
  std::ranges::sort(counts, std::greater{});
  std::string top;
  for (size_t i = 0; i < counts.size() && i < 5; ++i)
    top += std::format("{}{} {:.2f}{}", i ? ", " : "", counts[i].second, static_cast<double>(counts[i].first) / per, unit);
  return top.empty() ? "none" : top;
}

void cpu_span(int program, const std::string& what, std::chrono::seconds span) {
  const double per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto family = family_of(program);
  const auto before = thread_use(family);
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  const auto after = thread_use(family);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::vector<std::pair<unsigned long, std::string>> busy, waking;
  unsigned long total = 0, wakeups = 0;
  for (const auto& [name, use] : after) {
    const auto was = before.find(name);
    const ThreadUse base = was == before.end() ? ThreadUse{} : was->second;
    const unsigned long spent = use.ticks - std::min(use.ticks, base.ticks);
    const unsigned long woke = use.switches - std::min(use.switches, base.switches);
    total += spent;
    wakeups += woke;
    if (spent) busy.emplace_back(spent, name);
    if (woke) waking.emplace_back(woke, name);
  }
  std::printf("%s: %.2f %% of a core over %.0f s (%zu processes; busiest: %s); %.1f wake-ups a second (most: %s)\n",
              what.c_str(), 100.0 * static_cast<double>(total) / per_second / wall, wall, family.size(),
              largest(busy, per_second * wall / 100.0, " %").c_str(), static_cast<double>(wakeups) / wall,
              largest(waking, wall, "/s").c_str());
  std::fflush(stdout);
}

long smaps_kib(int pid, const std::string& key) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return 0;
}

void memory(int program, const std::string& what) {
  long pss = 0;
  long rss = 0;
  std::string parts;
  for (int pid : family_of(program)) {
    const long kib = smaps_kib(pid, "Pss");
    pss += kib;
    rss += smaps_kib(pid, "Rss");
    parts += std::format("{}{} {:.1f}", parts.empty() ? "" : ", ", comm_of("/proc/" + std::to_string(pid)), static_cast<double>(kib) / 1024.0);
  }
  std::printf("%s: PSS %.1f MiB (%s), RSS %.1f MiB\n", what.c_str(), static_cast<double>(pss) / 1024.0, parts.c_str(), static_cast<double>(rss) / 1024.0);
  std::fflush(stdout);
}

bool window_shown(const std::string& title) {
  test::Child search({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
  return search.wait() == 0;
}

// The top-level window of that name, searched from the root down.
Window find_window(Display* x, Window under, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(x, under, &name) && name) {
    const bool same = title == name;
    XFree(name);
    if (same) return under;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = find_window(x, children[i], title);
  if (children) XFree(children);
  return found;
}

// Closes the window as its title bar's close button would: the program hides it.
bool close_window(const std::string& title) {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  const Window window = find_window(x, DefaultRootWindow(x), title);
  if (window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &event);
    XFlush(x);
  }
  XCloseDisplay(x);
  return window && test::wait_until([&] { return !window_shown(title); });
}

struct Spans {
  std::chrono::seconds settle;
  std::chrono::seconds span;
  bool gdk_gl = false;
};

std::vector<std::string> program_env(const test::TempDir& data, const Spans& spans) {
  std::vector<std::string> env{"PARLIVO_DATA_DIR=" + data.path().string(), "HOME=" + data.path().string(), "NO_AT_BRIDGE=1",
                               "SPDLOG_LEVEL=info"};
  if (spans.gdk_gl) env.emplace_back("GDK_GL=");
  return env;
}

bool warm_stream_closed(test::Child& program) {
  if (test::wait_until([&] { return program.stderr_text().find("stream fechado") != std::string::npos; })) return true;
  std::fprintf(stderr, "the warm stream never closed\n");
  return false;
}

int configured_program(const Spans& spans) {
  test::TempDir data;
  if (!test::write_ctc_data_folder(data.path())) return 1;
  test::Child program({PARLIVO_BINARY}, program_env(data, spans));
  const auto started = std::chrono::steady_clock::now();
  if (!test::wait_until([&] { return window_shown("Parlivo Settings"); })) {
    std::fprintf(stderr, "the settings window never showed:\n%s", program.stderr_text().c_str());
    return 1;
  }
  std::this_thread::sleep_for(spans.settle);
  if (std::chrono::steady_clock::now() - started + spans.span < audio::WARM_STREAM_IDLE)
    cpu_span(program.pid(), "settings window open, untouched, warm stream open", spans.span);
  if (!warm_stream_closed(program)) return 1;
  std::this_thread::sleep_for(spans.settle);
  cpu_span(program.pid(), "settings window open, untouched, warm stream closed", spans.span);
  memory(program.pid(), "settings window open");
  if (!close_window("Parlivo Settings")) {
    std::fprintf(stderr, "the settings window did not hide\n");
    return 1;
  }
  std::this_thread::sleep_for(spans.settle);
  cpu_span(program.pid(), "every window hidden, warm stream closed", spans.span);
  memory(program.pid(), "every window hidden");
  program.terminate();
  return 0;
}

int onboarding_program(const Spans& spans) {
  test::TempDir data;
  test::Child program({PARLIVO_BINARY}, program_env(data, spans));
  if (!test::wait_until([&] { return window_shown("Parlivo"); })) {
    std::fprintf(stderr, "the onboarding window never showed:\n%s", program.stderr_text().c_str());
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(spans.settle);
  if (std::chrono::steady_clock::now() - started + spans.span < audio::WARM_STREAM_IDLE)
    cpu_span(program.pid(), "onboarding window open, untouched, warm stream open", spans.span);
  if (!warm_stream_closed(program)) return 1;
  std::this_thread::sleep_for(spans.settle);
  cpu_span(program.pid(), "onboarding window open, untouched, warm stream closed", spans.span);
  memory(program.pid(), "onboarding window open");
  program.terminate();
  return 0;
}

}  // namespace
}  // namespace parlivo

int main(int argc, char** argv) {
  const std::vector<std::string_view> words(argv + std::min(argc, 3), argv + argc);
  const parlivo::Spans spans{.settle = std::chrono::seconds(argc > 1 ? std::stoi(argv[1]) : 15),
                             .span = std::chrono::seconds(argc > 2 ? std::stoi(argv[2]) : 40),
                             .gdk_gl = std::ranges::contains(words, "gl")};
  const bool null_source = std::ranges::contains(words, "source");
  parlivo::test::VirtualDisplay display;
  parlivo::test::Child window_manager({"openbox", "--sm-disable"});
  parlivo::test::PulseServer microphone;
  if (null_source && (parlivo::test::run_command({"pactl", "load-module", "module-null-source", "source_name=room"}) != 0 ||
                      parlivo::test::run_command({"pactl", "set-default-source", "room"}) != 0)) {
    std::fprintf(stderr, "the null source could not be made the default\n");
    return 1;
  }
  std::printf("GDK's OpenGL %s; microphone: %s; %lld s to settle, spans of %lld s\n", spans.gdk_gl ? "on" : "off",
              null_source ? "a null source" : "the monitor of a sink playing 20 ms blocks",
              static_cast<long long>(spans.settle.count()), static_cast<long long>(spans.span.count()));
  if (const int failed = parlivo::configured_program(spans)) return failed;
  return parlivo::onboarding_program(spans);
}
