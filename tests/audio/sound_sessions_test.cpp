// Sessions with the sound service opened on two threads at once (the audio worker's warm-up and
// the start-up permission check): the second waits until the first has finished connecting.

#include "audio/audio_worker.h"
#include "base/log.h"
#include "core/permissions.h"
#include "log_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <stdexcept>
#include <vector>

namespace parlivo::audio {
namespace {

using namespace std::chrono_literals;

// A sound server socket that takes connections and never answers, so a client stays inside its
// connection step until the server hangs up. PULSE_SERVER points at it while it lives.
class SilentSoundServer {
 public:
  SilentSoundServer() : env_("PULSE_SERVER", "unix:" + (dir_ / "native").string()) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir_ / "native").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0)
      throw std::runtime_error("no test socket");
  }
  ~SilentSoundServer() { hang_up(); }
  SilentSoundServer(const SilentSoundServer&) = delete;
  SilentSoundServer& operator=(const SilentSoundServer&) = delete;

  // Takes the clients that are waiting; the number of open ones.
  size_t open_clients() {
    for (int client; listener_ >= 0 && (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
      clients_.push_back(client);
    return clients_.size();
  }

  // Closes every client and stops listening: connecting fails from now on.
  void hang_up() {
    for (int client : clients_) ::close(client);
    clients_.clear();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

 private:
  test::TempDir dir_;
  test::ScopedEnv env_;
  int listener_ = -1;
  std::vector<int> clients_;
};

TEST(SoundSessions, WarmUpAndPermissionCheckConnectOneAtATime) {
  SilentSoundServer server;
  test::LogCapture audio_log(log::audio());
  AudioService service = spawn_audio_service();
  send_warm_up(service.audio_commands);
  ASSERT_TRUE(test::wait_until([&] { return server.open_clients() == 1; })) << "the warm-up connects";

  auto permissions = std::async(std::launch::async, platform_permissions);
  constexpr auto WAITING = "audio: aguardando outra sessão de áudio";
  ASSERT_TRUE(test::wait_until([&] { return audio_log.contains(WAITING) || server.open_clients() > 1; }));
  EXPECT_EQ(server.open_clients(), 1u) << "a second session connected while the first was still connecting";
  EXPECT_TRUE(audio_log.contains(WAITING));

  // Without a sound server both fall back to ALSA and end.
  server.hang_up();
  ASSERT_EQ(permissions.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(permissions.get().size(), 1u);
}

}  // namespace
}  // namespace parlivo::audio
