#pragma once
// A private PulseAudio server for one test: its own runtime folder and socket, a null sink
// "virt" whose monitor is the default source (the "microphone"), and speech to play into it.
// PULSE_SERVER points at it while it lives.

#include "test_support.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlivo::test {

class PulseServer {
 public:
  struct Options {
    uint32_t rate = 48000;
    bool with_sink = true;  // without it the server has no source at all
  };
  PulseServer();
  explicit PulseServer(Options options);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  const std::string& address() const { return address_; }
  // Plays a sound file into "virt" and waits until it has been played.
  void play(const std::filesystem::path& sound) const;
  // Ends the server with `signal`: SIGKILL as a crash would, SIGTERM as a shut-down does.
  void kill(int signal = SIGKILL);
  // Starts the server again on the same socket, as after a crash or a restart of the session.
  void start();
  // Unloads the null sink "virt" while the server runs, as when the only microphone is unplugged:
  // no source is left. `add_sink` loads it again as the default source.
  void remove_sink();
  void add_sink();

 private:
  Options options_;
  TempDir dir_;
  std::string address_;
  std::optional<Child> daemon_;
  std::optional<Child> silence_;
  std::optional<ScopedEnv> env_;
};

// Runs a command to its end; its exit status, or nullopt when it did not end in `timeout`.
std::optional<int> run_command(std::vector<std::string> argv, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A spoken sentence from espeak-ng as a WAV file.
void make_speech_wav(const std::filesystem::path& wav, const std::string& text);

// A sound file as mono f32 samples at `rate` (converted by sox).
std::vector<float> read_sound_f32(const std::filesystem::path& sound, uint32_t rate);

}  // namespace parlivo::test
