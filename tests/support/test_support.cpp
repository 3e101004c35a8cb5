/*
 * Gives tests throwaway folders, scoped environment variables, child processes and a private X
 * server with its own session bus, each undone by its destructor. A child gets a copy of the
 * environment as it is at its start, so variables must be set before it is made. Its output goes
 * to files in a temporary folder, which can be read while it runs or after it has ended. Waiting
 * is done by polling: `wait_until` repeats a check until it holds or time runs out, and the
 * children, the process group and the display's start-up all rely on it.
 */
#include "test_support.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <format>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace parlivo::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "parlivo-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken its own rights to the folder away; without them the removal could not
  // list or empty it.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

// A file that cannot be opened reads as empty text, which the polling callers take as "not there
// yet" or "already gone".
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

Child::Child(std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  // "A=1" replaces an inherited A; a bare "A" only removes it, since without '=' the whole entry
  // is the name and nothing is added back.
  for (const auto& change : env) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name + "="); });
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  std::vector<char*> c_argv, c_env;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  for (auto& e : environment) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  const std::string out = (output_.path() / "stdout").string();
  const std::string err = (output_.path() / "stderr").string();

  pid_ = fork();
  if (pid_ == 0) {
    // A group of its own, numbered like the child, lets a kill of `-pid_` reach what the child
    // starts as well.
    setpgid(0, 0);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execvpe(c_argv[0], c_argv.data(), c_env.data());
    // Reached only when exec fails; 127 is the shell's status for a command not found. `_exit`
    // skips the exit handlers and buffers copied from the parent.
    _exit(127);
  }
}

Child::~Child() {
  if (running()) {
    kill(-pid_, SIGKILL);
    // Covers a child that has not yet reached its `setpgid`, when the group does not exist.
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

// Also reaps the child. The kernel hands out the status once, so it is kept in `status_`; an end
// by signal becomes 128 plus its number, 137 for SIGKILL (9).
bool Child::running() {
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  wait_until([&] { return !running(); }, timeout);
  return status_;
}

// Signals the child alone, not its group; `end_group` is the one that reaches its descendants.
void Child::terminate() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  if (!wait(std::chrono::seconds(5))) kill(pid_, SIGKILL);
  wait(std::chrono::seconds(5));
}

void Child::end_group() {
  kill(-pid_, SIGKILL);
  // Members ended but not yet reaped by whoever adopted them count as gone.
  const auto group_runs = [&] {
    bool runs = false;
    for_each_process([&](const fs::path&, const std::string&, std::istringstream& fields) {
      std::string state;
      int parent = 0;
      int group = 0;
      fields >> state >> parent >> group;
      if (group == pid_ && state != "Z") runs = true;
    });
    return runs;
  };
  if (!wait_until([&] { return !group_runs(); })) throw std::runtime_error(std::format("process group {} did not end", pid_));
}

std::string Child::stdout_text() const { return read_file(output_.path() / "stdout"); }
std::string Child::stderr_text() const { return read_file(output_.path() / "stderr"); }

void for_each_process(const ProcessVisit& visit) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    if (!std::isdigit(static_cast<unsigned char>(entry.path().filename().string().front()))) continue;  // "self", "sys"...
    // "pid (name) state parent ...": the name may hold blanks and parentheses.
    const std::string line = read_file(entry.path() / "stat");
    const size_t open = line.find('(');
    // The last parenthesis ends the name: "12 (a) b) S 1 12" gives the name "a) b" and fields
    // starting at "S". A process that ended since the listing reads as empty and is skipped.
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream fields(line.substr(close + 2));
    visit(entry.path(), line.substr(open + 1, close - open - 1), fields);
  }
}

void for_each_child(int parent, const ProcessVisit& visit) {
  const std::string wanted = std::to_string(parent);
  for_each_process([&](const fs::path& folder, const std::string& name, std::istringstream& fields) {
    std::string state;
    std::string parent_id;
    fields >> state >> parent_id;
    if (parent_id != wanted) return;
    // Rewinds, so the visitor reads from the state field on, as with `for_each_process`.
    fields.clear();
    fields.seekg(0);
    visit(folder, name, fields);
  });
}

// Looks before it checks the clock, so even a zero timeout gets one look, and a condition met
// during the last sleep still counts.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

VirtualDisplay::VirtualDisplay(const std::vector<std::string>& server_options) {
  // Xvfb picks a free display number and writes it to the file given by -displayfd. Without
  // -noreset the server starts over whenever its last client leaves, and a client connecting
  // meanwhile (a window manager after a probe) is refused.
  TempDir dir;
  const fs::path number_file = dir / "display";
  int fd = open(number_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string options;
  for (const auto& option : server_options) options += " '" + option + "'";
  // `exec` replaces the shell, so `server_` holds Xvfb's own process and `terminate` signals it
  // directly.
  server_.emplace(std::vector<std::string>{
      "sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset" + options + " 3>" + number_file.string()});
  close(fd);
  std::string number;
  wait_until([&] {
    number = read_file(number_file);
    // The newline shows the number is complete; without it "1" could be read while "12" is being
    // written.
    return !number.empty() && number.back() == '\n';
  });
  if (number.empty()) throw std::runtime_error("Xvfb did not start: " + server_->stderr_text());
  number.pop_back();
  display_ = ":" + number;
  env_.emplace("DISPLAY", display_);

  runtime_env_.emplace("XDG_RUNTIME_DIR", session_dir_.path().string());
  const fs::path socket = session_dir_ / "bus";
  bus_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        "--address=unix:path=" + socket.string()});
  if (!wait_until([&] { return fs::exists(socket); }))
    throw std::runtime_error("dbus-daemon did not start: " + bus_->stderr_text());
  bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string());
}

VirtualDisplay::~VirtualDisplay() {
  // The variables are restored in reverse order of their setting.
  bus_env_.reset();
  runtime_env_.reset();
  env_.reset();
  stop();
  if (bus_) bus_->terminate();
}

void VirtualDisplay::stop() {
  if (server_) server_->terminate();
}

}  // namespace parlivo::test
