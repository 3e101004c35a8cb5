#pragma once
// The release check, the cached update status, and the download and apply of a newer Parlivo.

#include "platform/shell.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace parlivo::updater {

// The fields the tray reads; the updater adds the rest of the status.
struct UpdateStatus {
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
};

nlohmann::ordered_json update_status_json(const UpdateStatus& status);

// Answers from the cache when it is fresh and `force` is off, else asks the release server.
// Threads: any; blocks on the network.
std::expected<UpdateStatus, std::string> check_updates(bool force);

// Waits 8 s off the main loop, checks, then sends `update-check` and updates the tray entry.
// Returns at once. Threads: any.
void startup_update_check(platform::AppHandle app);

// Sets the tray's "update" entry from the status. Threads: any.
void refresh_update_menu_item(const UpdateStatus& status);

// Sends `update-check` with the status to every window; the error is the shell's. Threads: any.
std::expected<void, std::string> emit_update_check(const platform::AppHandle& app, const UpdateStatus& status);

// Downloads the installer, checks it, starts the replacement and asks the shell to exit.
// Threads: any but the main thread; blocks on the network and the disk.
std::expected<UpdateStatus, std::string> download_and_install_update(const platform::AppHandle& app);

}  // namespace parlivo::updater
