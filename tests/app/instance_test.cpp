// One instance per user: the claim in the runtime folder on its own, then two starts of the
// real program on one desktop, where the second hands over to the first and ends, and what the
// one instance clears from the data folder at start.

#include "core/config.h"
#include "platform/sole_instance.h"
#include "test_support.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <future>
#include <sstream>

// Last: its macros (Bool, None, Status) would break the headers above.
#include <X11/Xlib.h>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::TempDir;
namespace fs = std::filesystem;

constexpr auto READY_LINE = "Parlivo configurado com sucesso e ativo em segundo plano.";
constexpr auto HANDED_OVER = "O Parlivo já está em execução; a janela de configurações dele foi aberta.";
constexpr auto ASKED = "Outra execução do Parlivo pediu a janela de configurações.";
// The onboarding window, which a start opens while onboarding is pending.
constexpr auto WIZARD_SIZE = "520x760";

std::string command_output(std::vector<std::string> argv) {
  Child child(std::move(argv));
  if (child.wait() != 0) return "";
  return child.stdout_text();
}

std::vector<std::string> visible_windows(int pid) {
  std::vector<std::string> ids;
  std::istringstream lines(command_output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), ""}));
  for (std::string id; std::getline(lines, id);) ids.push_back(id);
  return ids;
}

bool shows_wizard(int pid) {
  for (const std::string& id : visible_windows(pid)) {
    if (command_output({"xdotool", "getwindowgeometry", id}).find("Geometry: " + std::string(WIZARD_SIZE)) !=
        std::string::npos)
      return true;
  }
  return false;
}

// Asks every visible window of the process to close, as a window manager's close button does.
void close_windows(int pid) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  for (const std::string& id : visible_windows(pid)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(id);
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  }
  XCloseDisplay(display);
}

// A save of `config` killed part-way, as a full disk's SIGXFSZ ends it: its temporary file stays.
void kill_a_save(const fs::path& file) {
  const pid_t child = fork();
  if (child == 0) {
    rlimit small{.rlim_cur = 64, .rlim_max = RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &small);
    signal(SIGXFSZ, SIG_DFL);
    (void)save_app_config_to(AppConfig{}, file);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

using platform::InstanceRole;

// A connected socket to `path`, or -1.
int connect_to(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void pump_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A claim made on another thread while this one runs the main loop, as the serving side needs.
platform::InstanceClaim claim_while_serving(const fs::path& folder) {
  auto claimed = std::async(std::launch::async, [&] { return platform::claim_sole_instance(folder, test::kPatience); });
  test::wait_until([&] {
    pump_main_loop();
    return claimed.wait_for(0s) == std::future_status::ready;
  });
  return claimed.get();
}

class SoleInstanceClaim : public testing::Test {
 protected:
  TempDir runtime;
  fs::path folder = runtime / "parlivo";
  int activations = 0;
};

TEST_F(SoleInstanceClaim, FirstClaimHoldsTheLockInAPrivateFolder) {
  auto claim = platform::claim_sole_instance(folder, 0ms);
  ASSERT_EQ(claim.role, InstanceRole::Sole) << claim.error;
  EXPECT_TRUE(claim.instance.has_value());
  EXPECT_EQ(claim.error, "");
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The lock is taken: another descriptor of the file cannot have it.
  const int other = open((folder / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

TEST_F(SoleInstanceClaim, FilesOfAnEndedRunAreTakenOver) {
  fs::create_directories(folder);
  test::write_file(folder / "instance.lock", "old");
  // A socket file whose listener has gone, as a killed run leaves it.
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (folder / "instance.sock").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(stale);

  auto first = platform::claim_sole_instance(folder, test::kPatience);
  ASSERT_EQ(first.role, InstanceRole::Sole) << first.error;
  EXPECT_EQ(first.error, "");
  first.instance->serve([this] { ++activations; });
  auto second = claim_while_serving(folder);
  EXPECT_EQ(second.role, InstanceRole::OtherActivated) << second.error;
  EXPECT_EQ(activations, 1);
}

TEST_F(SoleInstanceClaim, LaterClaimsAreAnsweredUntilTheHolderEnds) {
  auto first = platform::claim_sole_instance(folder, 0ms);
  ASSERT_EQ(first.role, InstanceRole::Sole) << first.error;
  first.instance->serve([this] { ++activations; });
  for (int round = 1; round <= 2; ++round) {
    auto later = claim_while_serving(folder);
    EXPECT_EQ(later.role, InstanceRole::OtherActivated) << later.error;
    EXPECT_FALSE(later.instance.has_value());
    EXPECT_EQ(activations, round);
  }
  first.instance.reset();
  auto after = platform::claim_sole_instance(folder, 0ms);
  EXPECT_EQ(after.role, InstanceRole::Sole) << after.error;
}

TEST_F(SoleInstanceClaim, HolderThatDoesNotServeLeavesTheClaimUnanswered) {
  auto first = platform::claim_sole_instance(folder, 0ms);
  ASSERT_EQ(first.role, InstanceRole::Sole) << first.error;
  // Nothing runs the main loop: the request waits in the socket until the patience ends.
  auto later = platform::claim_sole_instance(folder, 200ms);
  EXPECT_EQ(later.role, InstanceRole::OtherSilent);
  EXPECT_EQ(later.error, "a instância em execução não respondeu em " + (folder / "instance.sock").string());
}

TEST_F(SoleInstanceClaim, StrangeRequestsAreDroppedAndServingGoesOn) {
  auto first = platform::claim_sole_instance(folder, 0ms);
  ASSERT_EQ(first.role, InstanceRole::Sole) << first.error;
  first.instance->serve([this] { ++activations; });
  const std::vector<std::string> requests = {"hello\n", "activate\nactivate\n", "activatE\n", std::string(200, 'a'),
                                             "activate"};
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    const int peer = connect_to(folder / "instance.sock");
    ASSERT_GE(peer, 0);
    ASSERT_EQ(send(peer, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    if (request == "activate") shutdown(peer, SHUT_WR);  // cut short: the line never ends
    // Closed without an answer: the end of the stream, or a reset when bytes were left unread.
    char answer[8];
    ssize_t got = -1;
    EXPECT_TRUE(test::wait_until([&] {
      pump_main_loop();
      got = recv(peer, answer, sizeof answer, MSG_DONTWAIT);
      return got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }));
    EXPECT_LE(got, 0);
    close(peer);
  }
  EXPECT_EQ(activations, 0);
  auto later = claim_while_serving(folder);
  EXPECT_EQ(later.role, InstanceRole::OtherActivated) << later.error;
  EXPECT_EQ(activations, 1);
}

TEST_F(SoleInstanceClaim, UnusableFolderLeavesItUnchecked) {
  test::write_file(runtime / "a-file", "x");
  auto claim = platform::claim_sole_instance(runtime / "a-file/parlivo", 0ms);
  EXPECT_EQ(claim.role, InstanceRole::Unchecked);
  EXPECT_FALSE(claim.instance.has_value());
  EXPECT_NE(claim.error.find("Criar " + (runtime / "a-file/parlivo").string() + ": Not a directory (os error 20)"),
            std::string::npos)
      << claim.error;
}

class OneInstance : public testing::Test {
 protected:
  Child start(const TempDir& folder) {
    return Child({PARLIVO_BINARY}, {"PARLIVO_DATA_DIR=" + folder.path().string(), "HOME=" + folder.path().string(),
                                    "NO_AT_BRIDGE=1", "SPDLOG_LEVEL=info"});
  }

  static bool logged(Child& child, std::string_view line) {
    return test::wait_until([&] { return child.stderr_text().find(line) != std::string::npos || !child.running(); }) &&
           child.stderr_text().find(line) != std::string::npos;
  }

  test::VirtualDisplay display;  // with the runtime folder that the starts share
  TempDir data;
};

TEST_F(OneInstance, SecondStartBringsUpTheFirstsWindowAndEnds) {
  Child first = start(data);
  ASSERT_TRUE(logged(first, READY_LINE)) << first.stderr_text();
  ASSERT_TRUE(test::wait_until([&] { return shows_wizard(first.pid()); })) << first.stderr_text();
  close_windows(first.pid());
  ASSERT_TRUE(test::wait_until([&] { return !shows_wizard(first.pid()); })) << first.stderr_text();

  // Another data folder too: one instance per user, whatever folder a start names.
  TempDir other;
  Child second = start(other);
  EXPECT_EQ(second.wait(), std::optional<int>(0)) << second.stderr_text();
  EXPECT_NE(second.stderr_text().find(HANDED_OVER), std::string::npos) << second.stderr_text();
  EXPECT_EQ(second.stderr_text().find(READY_LINE), std::string::npos) << second.stderr_text();
  EXPECT_FALSE(fs::exists(other / "config.json"));

  EXPECT_TRUE(logged(first, ASKED)) << first.stderr_text();
  EXPECT_TRUE(test::wait_until([&] { return shows_wizard(first.pid()); })) << first.stderr_text();
  EXPECT_TRUE(first.running());
}

TEST_F(OneInstance, CrashedRunLeavesNoLockThatCounts) {
  {
    Child crashed = start(data);
    ASSERT_TRUE(logged(crashed, READY_LINE)) << crashed.stderr_text();
    kill(crashed.pid(), SIGKILL);
    ASSERT_EQ(crashed.wait(), std::optional<int>(128 + SIGKILL));
  }
  const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(fs::exists(runtime / "parlivo/instance.lock"));
  ASSERT_TRUE(fs::exists(runtime / "parlivo/instance.sock"));

  Child next = start(data);
  ASSERT_TRUE(logged(next, READY_LINE)) << next.stderr_text();
  EXPECT_TRUE(next.running());

  Child another = start(data);
  EXPECT_EQ(another.wait(), std::optional<int>(0)) << another.stderr_text();
  EXPECT_TRUE(logged(next, ASKED)) << next.stderr_text();
}

TEST_F(OneInstance, StartRemovesOnlyLeftoversOfKilledSaves) {
  const fs::path config = data / "config.json";
  test::write_file(config, format_app_config(AppConfig{}));
  kill_a_save(config);
  kill_a_save(config);
  std::vector<std::string> leftovers = names_in(data.path());
  std::erase(leftovers, "config.json");
  ASSERT_EQ(leftovers.size(), 2u);
  // Names of the same stem that are no temporary file of a save.
  const std::vector<std::string> kept = {"config.json.corrupt", "config.json.Ab12C", "config.json.Ab12Cd7",
                                         "config.json.Ab-2Cd", "settings.json.Ab12Cd"};
  for (const std::string& name : kept) test::write_file(data / name, "{}");
  fs::create_directory(data / "config.json.Folder");

  Child parlivo = start(data);
  ASSERT_TRUE(logged(parlivo, "Arquivos temporários de gravações interrompidas removidos: 2.")) << parlivo.stderr_text();
  ASSERT_TRUE(logged(parlivo, READY_LINE)) << parlivo.stderr_text();
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(data / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(test::read_file(data / name), "{}") << name;
  EXPECT_TRUE(fs::is_directory(data / "config.json.Folder"));
  EXPECT_EQ(test::read_file(config), format_app_config(AppConfig{}));
}

TEST_F(OneInstance, SecondStartLeavesTheRunningOnesTemporaryFiles) {
  Child first = start(data);
  ASSERT_TRUE(logged(first, READY_LINE)) << first.stderr_text();
  // As a save of the first instance in progress would have it.
  const fs::path in_progress = data / "config.json.Ab12Cd";
  test::write_file(in_progress, "{");

  Child second = start(data);
  EXPECT_EQ(second.wait(), std::optional<int>(0)) << second.stderr_text();
  EXPECT_TRUE(fs::exists(in_progress));
  EXPECT_TRUE(first.running());
}

}  // namespace
}  // namespace parlivo
