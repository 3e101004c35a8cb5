#pragma once
// The page port: the one list of what the pages are told as it happens, each item a typed record
// of the layer that owns its data (the capsule's notices go through the presenter instead). Only
// presentation knows the pages' event names and JSON: its page notifier
// (presentation/page_notifier.h) implements this port, and `run` wires it into the state and
// hands it to the audio worker. A layer beneath the core sees only its own outlet, declared
// beside its records; the port is all of them and the core's own items:
//
//   outlet                  record                         sender                         thread
//   audio::LevelOutlet      CaptureLevel                   audio/capture_callbacks        the stream's capture thread
//   engine::DownloadOutlet  DownloadProgress               engine/downloader              the download's worker
//   updater::UpdateOutlet   UpdateStatus, UpdateFlowStep   updater/update_check,          any: pool workers, the
//                                                          update_flow, installer         installer's caller
//   PagePort                PreviewChunk                   core/live_preview              main thread
//   PagePort                ProbedKey                      core/hotkey_supervision        main thread
//
//   state->pages->preview_chunk({.text = "olá"});   // on the main thread
//
// Threads: each item is handed up on its sender's thread, as listed. An implementation must not
// wait on any of them (the capture thread runs at real-time priority); the desktop's hands each
// to the shell's `emit`, which any thread may call.

#include "audio/capture_context.h"
#include "engine/download_progress.h"
#include "updater/updater.h"

#include <memory>
#include <string>

namespace parlivo {

// The live preview's rough text of the recording's last seconds.
struct PreviewChunk {
  std::string text;
};

// The dictation key, seen by the listener while the key test observes it; nothing more is said.
struct ProbedKey {};

class PagePort : public audio::LevelOutlet, public engine::DownloadOutlet, public updater::UpdateOutlet {
 public:
  // Threads: main thread only.
  virtual void preview_chunk(const PreviewChunk& chunk) = 0;
  // Threads: main thread only.
  virtual void key_probed(const ProbedKey& key) = 0;
};

// Tells nothing: what a state has until its page notifier is wired.
std::shared_ptr<PagePort> quiet_page_port();

}  // namespace parlivo
