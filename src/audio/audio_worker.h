#pragma once
// The audio worker: owns the input stream and serves the recording commands.

#include "platform/shell.h"

#include <atomic>
#include <memory>

namespace parlivo::audio {

struct AudioCommandSender {};

// The sending end of the worker's queue and the shared recording flag.
struct AudioService {
  AudioCommandSender commands;
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
};

AudioService spawn_audio_service();
// Opens the warm stream ahead of the first recording; no answer.
void send_warm_up(const AudioService& service);
// Gives the worker the shell handle for its level events.
void set_app_handle(const AudioService& service, platform::AppHandle handle);

}  // namespace parlivo::audio
