#pragma once
// Helpers shared by the tests: temporary folders, scoped environment variables, files, and
// child processes (the program itself, Xvfb, servers).

#include <chrono>
#include <functional>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace parlivo::test {

// How long a test waits for work whose duration depends on the machine: a ceiling no loaded
// machine reaches, so a slow run only takes longer and never fails for it.
inline constexpr std::chrono::minutes kPatience{5};

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable and restores it at the end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// A child process with its standard output and error captured into files.
class Child {
 public:
  // `env` entries "NAME=value" are added to the current environment; an entry "NAME" without
  // "=" removes that variable.
  Child(std::vector<std::string> argv, std::vector<std::string> env = {});
  ~Child();  // kills the child when it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running();
  // Waits for the end; nullopt on time-out. The value is the exit status, or 128 + signal.
  std::optional<int> wait(std::chrono::milliseconds timeout = kPatience);
  void terminate();
  // Ends what the child started that outlives it (the rest of its process group) and waits for
  // it; for a child that ends at once, leaving its web processes at work in its folders.
  void end_group();
  std::string stdout_text() const;
  std::string stderr_text() const;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  std::optional<int> status_;
  TempDir output_;
};

// Every process (`for_each_process`), or those whose parent is `parent`: `visit` gets each one's
// /proc folder, its name as the kernel keeps it ("WebKitWebProces") and the fields of its stat
// line after the name: the state first ("Z": ended, not yet reaped), then the parent's id and
// the process group's.
using ProcessVisit = std::function<void(const std::filesystem::path& folder, const std::string& name, std::istringstream& fields)>;
void for_each_process(const ProcessVisit& visit);
void for_each_child(int parent, const ProcessVisit& visit);

// Polls `done` until it holds or the time runs out. A wait for a result keeps the default
// ceiling; a shorter one only states that something does not happen within it.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience);

// A private X server with its own session bus and runtime folder for one test; sets DISPLAY,
// DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR while it lives (without a bus, GTK would start
// one that outlives it; programs of one runtime folder are one user's, of which one Parlivo
// runs). `server_options` go to Xvfb as they are (e.g. "-extension", "XTEST" to run without
// that extension).
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::vector<std::string>& server_options = {});
  ~VirtualDisplay();
  const std::string& display() const { return display_; }
  // Ends the server while DISPLAY still names it, as when the X session goes away.
  void stop();

 private:
  std::optional<Child> server_;
  std::string display_;
  std::optional<ScopedEnv> env_;
  TempDir session_dir_;
  std::optional<ScopedEnv> runtime_env_;
  std::optional<Child> bus_;
  std::optional<ScopedEnv> bus_env_;
};

}  // namespace parlivo::test
