#pragma once
// The desktop's page port: each record the layers hand up (core/page_port.h) goes to every
// window as its page event, in the JSON the pages read. With the capsule's notices (capsule.h)
// this is the one place that says anything to the pages.
//
//   auto pages = wire_page_notifier(state, shell);   // in `run`, before the main loop
//   audio::set_app_handle(state->audio_commands, state->pages);
//
// Threads: the port's: a record is sent on its sender's thread through the shell's `emit`,
// which any thread may call; nothing here waits.

#include "core/app_state.h"
#include "core/page_port.h"
#include "platform/shell.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace parlivo {

class PageNotifier final : public PagePort {
 public:
  // Sends to the windows of `shell`; nothing once the shell is gone, and a failed send is dropped.
  explicit PageNotifier(std::weak_ptr<platform::Shell> shell) : shell_(std::move(shell)) {}

  void capture_level(const audio::CaptureLevel& level) override;
  void download_progress(const engine::DownloadProgress& progress) override;
  void update_checked(const updater::UpdateStatus& status) override;
  void update_flow_step(const updater::UpdateFlowStep& step) override;
  void preview_chunk(const PreviewChunk& chunk) override;
  void key_probed(const ProbedKey& key) override;

 private:
  std::weak_ptr<platform::Shell> shell_;
};

// Makes the desktop's page notifier over `shell` and wires it into `state`.
// Threads: before the main loop runs.
std::shared_ptr<PageNotifier> wire_page_notifier(const std::shared_ptr<AppState>& state,
                                                 std::weak_ptr<platform::Shell> shell);

// The payloads, as the pages read them.
// `waveform-data`: seven bar heights for a level in 0..1, symmetric around the fourth.
std::string waveform_payload(float level);
// `model-download-progress`: the record's keys in field order, no error as null.
std::string serialize_download_progress(const engine::DownloadProgress& progress);
// `update-check`, and the answer of the update commands: the eight keys of `UpdateStatus` in
// field order, absent optional texts as null (the installer's digest is not shown).
nlohmann::ordered_json update_status_json(const updater::UpdateStatus& status);

}  // namespace parlivo
