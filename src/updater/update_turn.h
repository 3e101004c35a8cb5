#pragma once
// Holding the run's update turn (`UpdateTurn`): the installer and the "update" entry's flow take
// the same one, so one update runs at a time whichever way it was started.

#include "updater/updater.h"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace parlivo::updater {

// Said when an update is started while another one holds the turn.
inline constexpr std::string_view UPDATE_ALREADY_RUNNING = "Uma atualização já está em andamento.";

// Takes the turn when it is free. Gives it back on `end` or destruction, unless `keep` was called:
// an installation that succeeded keeps it, since the process is then ending. Threads: any.
class HeldTurn {
 public:
  explicit HeldTurn(std::shared_ptr<UpdateTurn> turn)
      : turn_(std::move(turn)), acquired_(!turn_->taken.exchange(true)) {}
  HeldTurn(const HeldTurn&) = delete;
  HeldTurn& operator=(const HeldTurn&) = delete;
  ~HeldTurn() { end(); }

  bool acquired() const { return acquired_; }
  void keep() { kept_ = true; }
  void end() {
    if (acquired_ && !kept_) turn_->taken.store(false);
    acquired_ = false;
  }

 private:
  std::shared_ptr<UpdateTurn> turn_;
  bool acquired_;
  bool kept_ = false;
};

// `download_and_install_update` for a caller that already holds the turn.
// Threads: any but the main thread; blocks on the network and the disk.
std::expected<UpdateStatus, std::string> install_in_turn(const platform::AppHandle& app, UpdateOutlet& pages,
                                                         const UpdaterSettings& settings, HeldTurn& turn);

}  // namespace parlivo::updater
