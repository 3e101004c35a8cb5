/*
 * Runs a private PulseAudio daemon whose null sink plays the part of a microphone: what is played
 * into the sink comes out of its monitor, the default source. PULSE_SERVER points at the daemon's
 * socket, so the command-line tools used here reach it and not the user's own. Starting waits for
 * the daemon to answer and then, if asked, for the sink to deliver sound.
 */
#include "pulse_server.h"

#include <csignal>
#include <cstring>
#include <stdexcept>

namespace parlivo::test {

using namespace std::chrono_literals;

PulseServer::PulseServer() : PulseServer(Options{}) {}

PulseServer::PulseServer(Options options) : options_(options), address_("unix:" + (dir_ / "native").string()) {
  // Must come before start(), whose pactl calls find the daemon through this variable.
  env_.emplace("PULSE_SERVER", address_);
  start();
}

void PulseServer::start() {
  const std::filesystem::path socket = dir_ / "native";
  // With -n the default startup script is skipped, so the daemon begins with just the socket
  // module named here.
  const std::vector<std::string> argv = {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
                                         "--use-pid-file=no", "--load=module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1"};
  daemon_.emplace(argv, std::vector<std::string>{"XDG_RUNTIME_DIR=" + dir_.path().string(), "HOME=" + dir_.path().string()});
  // A daemon that exits ends the wait too, which is why running() is checked again below.
  const bool up = wait_until([&] { return !daemon_->running() || run_command({"pactl", "info"}, 5s) == 0; });
  if (!up || !daemon_->running()) throw std::runtime_error("PulseAudio did not start: " + daemon_->stderr_text());
  if (options_.with_sink) add_sink();
}

void PulseServer::remove_sink() {
  // Ends the silence player first, since it plays into the sink that is about to go.
  silence_.reset();
  if (run_command({"pactl", "unload-module", "module-null-sink"}) != 0) throw std::runtime_error("the sink stays");
}

void PulseServer::add_sink() {
  if (run_command({"pactl", "load-module", "module-null-sink", "sink_name=virt", "rate=" + std::to_string(options_.rate)}) != 0)
    throw std::runtime_error("no sink");
  if (run_command({"pactl", "set-default-source", "virt.monitor"}) != 0) throw std::runtime_error("no default source");
  // An idle null sink renders its monitor in blocks of up to two seconds, so a new recording
  // would stay silent for a while, which no real microphone does. Endless silence played into
  // it keeps it rendering in short periods; speech played on top mixes in unchanged.
  silence_.emplace(std::vector<std::string>{"pacat", "--playback", "-d", "virt", "--raw", "--latency-msec=20", "/dev/zero"});
  // Recording until the first bytes arrive proves that the monitor is running before a test
  // depends on it.
  Child reader({"parec", "-d", "virt.monitor", "--raw"});
  if (!wait_until([&] { return !reader.stdout_text().empty(); })) throw std::runtime_error("the monitor delivers nothing");
}

PulseServer::~PulseServer() {
  env_.reset();
  silence_.reset();
  if (daemon_) daemon_->terminate();
}

void PulseServer::play(const std::filesystem::path& sound) const {
  if (run_command({"paplay", "-d", "virt", sound.string()}) != 0) throw std::runtime_error("paplay failed");
}

void PulseServer::kill(int signal) {
  // The player is a client of the daemon, so it is stopped before the signal; the wait then
  // returns once the daemon has ended.
  silence_.reset();
  if (daemon_ && daemon_->running()) ::kill(daemon_->pid(), signal);
  daemon_->wait();
}

std::optional<int> run_command(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
  Child child(std::move(argv));
  return child.wait(timeout);
}

void make_speech_wav(const std::filesystem::path& wav, const std::string& text) {
  if (run_command({"espeak-ng", "-w", wav.string(), text}) != 0) throw std::runtime_error("espeak-ng failed");
}

// Has sox decode, mix to mono and resample in one step, into a raw file beside the source: "a.wav"
// gives "a.wav.f32", which stays there afterwards.
std::vector<float> read_sound_f32(const std::filesystem::path& sound, uint32_t rate) {
  const std::filesystem::path raw = sound.string() + ".f32";
  if (run_command({"sox", sound.string(), "-t", "f32", "-c", "1", "-r", std::to_string(rate), raw.string()}) != 0)
    throw std::runtime_error("sox failed");
  const std::string bytes = read_file(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace parlivo::test
