#pragma once
// One running Parlivo per user. The first start holds an flock on "instance.lock" in the
// runtime folder and listens on "instance.sock" beside it; a later start finds the lock taken
// and asks the holder, over the socket, to come to the front. The system drops an flock when
// its process ends, however it ends, so the files a crashed run leaves count for nothing.
//
// Threads: `claim_sole_instance` blocks (up to its patience) and may run on any thread;
// `SoleInstance::serve` and its callback run on the main thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace parlivo::platform {

// "<runtime folder>/parlivo": the tray icons and the instance files.
std::filesystem::path app_runtime_folder();

// The held lock and the listening socket; both descriptors close with the record.
class SoleInstance {
 public:
  SoleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~SoleInstance();
  SoleInstance(SoleInstance&& other) noexcept;
  SoleInstance& operator=(SoleInstance&&) = delete;
  SoleInstance(const SoleInstance&) = delete;
  SoleInstance& operator=(const SoleInstance&) = delete;

  // Answers later starts from the main loop: each one's request calls `on_activate` before
  // it is told so. Requests that came before are answered once the main loop runs.
  void serve(std::function<void()> on_activate);

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;  // -1 when the socket could not be made: later starts are not answered
  std::filesystem::path socket_path_;
  unsigned watch_ = 0;
};

enum class InstanceRole {
  Sole,             // this process holds the lock
  OtherActivated,   // another process holds it and answered the request
  OtherSilent,      // another process holds it and did not answer within the patience
  Unchecked,        // the lock could not be taken or tested
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::Unchecked;
  std::optional<SoleInstance> instance;  // with Sole
  std::string error;                     // with OtherSilent and Unchecked; with Sole, why later starts go unanswered
};

// Takes the lock in `folder` (made, owner only, when missing). While another process holds
// it, asks that one to come to the front, and tries again until it answers, ends (the lock is
// then taken here) or `patience` runs out.
InstanceClaim claim_sole_instance(const std::filesystem::path& folder, std::chrono::milliseconds patience);

}  // namespace parlivo::platform
