/*
 * Decides by a file lock which process is the running instance, and carries an activation request
 * from later starts to it over a Unix socket. The claim loop alternates between trying the lock
 * and asking its holder, so it ends with the lock, an answer or a passed deadline. The winner's
 * descriptors move into a `SoleInstance`, whose `serve` hooks the listening socket into the GLib
 * main loop. From there each accepted connection gets its own watch, which reads one request, runs
 * the callback, answers and closes.
 */
#include "platform/sole_instance.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/os_error.h"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

namespace parlivo::platform {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Both sides compare the whole text, newline included, so request and answer must stay identical
// in the running process and the later start.
constexpr std::string_view ACTIVATE_REQUEST = "activate\n";
constexpr std::string_view ACTIVATED_ANSWER = "ok\n";
constexpr size_t READ_CHUNK = 64;
constexpr int LISTEN_BACKLOG = 8;
// How often a later start tries again while the holder is not listening yet.
constexpr std::chrono::milliseconds RETRY_PERIOD{50};

std::string failure(std::string_view what, const fs::path& path, int code) {
  return std::string(what) + " " + path.string() + ": " + os_error_text(code);
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as the field is refused too, because the zeroed byte after the copied path has
  // to remain as its terminator.
  if (path.native().size() >= sizeof address.sun_path)
    return std::unexpected("caminho longo demais para um soquete: " + path.string());
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

// Only the lock holder binds, so the file of an ended run can be replaced without a race.
std::expected<int, std::string> listen_on(const fs::path& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return std::unexpected(failure("Criar soquete", path, errno));
  ::unlink(path.c_str());
  // `bind` fails when the path already exists, even if nobody listens there, hence the unlink just
  // before it.
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(socket.get(), LISTEN_BACKLOG) != 0)
    return std::unexpected(failure("Escutar em", path, errno));
  return socket.release();
}

// A stream socket may take only part of the bytes, so the rest is sent in further rounds.
// MSG_NOSIGNAL turns a peer that has closed into an error instead of a SIGPIPE that would end the
// process. The sockets are non-blocking: a full buffer also answers false rather than waiting.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// One request to the holder of the lock; the error says why it was not answered.
std::expected<void, std::string> ask_to_activate(const fs::path& path, Clock::time_point deadline) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return std::unexpected(failure("Criar soquete", path, errno));
  // This fails while the holder has the lock but does not listen yet; the claim loop takes that as
  // a reason to try again.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return std::unexpected(failure("Conectar a", path, errno));
  if (!send_all(socket.get(), ACTIVATE_REQUEST)) return std::unexpected(failure("Enviar pedido a", path, errno));
  std::string answer;
  while (answer.size() < ACTIVATED_ANSWER.size()) {
    // Rounding up keeps a remainder such as 0.4 ms as a 1 ms wait; rounded down to 0 it would give
    // up before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd wait{.fd = socket.get(), .events = POLLIN, .revents = 0};
    // A timeout or an interrupted wait falls through to `recv`, which finds nothing, and the next
    // round checks the deadline again.
    if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buffer[16];
    const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (got > 0) answer.append(buffer, static_cast<size_t>(got));
  }
  if (answer != ACTIVATED_ANSWER) return std::unexpected("a instância em execução não respondeu em " + path.string());
  return {};
}

using Activate = std::shared_ptr<const std::function<void()>>;

// One accepted connection: its descriptor closes when its watch ends.
struct Connection {
  int fd;
  // Shared with the listener, so the callback stays alive for a connection that outlasts the
  // listening watch.
  Activate on_activate;
  // Bytes gathered over several wake-ups, since a stream may deliver the request in pieces.
  std::string received;
};

// Returning G_SOURCE_REMOVE ends the watch, and its destroy function then closes the descriptor
// and frees the connection; this function must do neither itself.
gboolean on_request_bytes(gint fd, GIOCondition, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  char buffer[READ_CHUNK];
  const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (got <= 0) return G_SOURCE_REMOVE;
  connection->received.append(buffer, static_cast<size_t>(got));
  if (connection->received == ACTIVATE_REQUEST) {
    (*connection->on_activate)();
    send_all(fd, ACTIVATED_ANSWER);
    return G_SOURCE_REMOVE;
  }
  // Only the start of a request may wait for more: a connection holds no more than one request.
  const bool may_grow = ACTIVATE_REQUEST.starts_with(connection->received);
  // "acti" waits for the rest, while "activate\nx" or "stop" is no start of the request and ends
  // the connection unanswered.
  return may_grow ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

struct Listener {
  Activate on_activate;
};

gboolean on_connection(gint fd, GIOCondition, gpointer data) {
  const auto* listener = static_cast<const Listener*>(data);
  // Takes all waiting connections in one wake-up, until `accept4` reports EAGAIN. After an
  // interrupted or aborted accept the watch stays, and a socket that is still readable wakes it
  // again.
  for (;;) {
    const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return G_SOURCE_CONTINUE;
      // A failure that stays would wake the main loop without end.
      log::core().warn("Pedidos de outras execuções do Parlivo não serão mais atendidos: {}", os_error_text(errno));
      return G_SOURCE_REMOVE;
    }
    auto* connection = new Connection{.fd = accepted, .on_activate = listener->on_activate, .received = {}};
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, accepted, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                       on_request_bytes, connection, [](gpointer ended_connection) {
                         // Runs however the watch ends, which makes it the one place where an
                         // accepted connection is released.
                         auto* ended = static_cast<Connection*>(ended_connection);
                         ::close(ended->fd);
                         delete ended;
                       });
  }
}

}  // namespace

fs::path app_runtime_folder() { return fs::path(g_get_user_runtime_dir()) / "parlivo"; }

SoleInstance::SoleInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

// The moved-from record is left with -1 and 0, so its destructor neither closes the descriptors
// nor stops the watch. A running watch survives the move because its data is the separate
// `Listener`, not this object.
SoleInstance::SoleInstance(SoleInstance&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      socket_path_(std::move(other.socket_path_)),
      watch_(std::exchange(other.watch_, 0)) {}

SoleInstance::~SoleInstance() {
  // The watch goes first, so the main loop never polls a closed descriptor.
  if (watch_ != 0) g_source_remove(watch_);
  if (listen_fd_ >= 0) {
    ::unlink(socket_path_.c_str());  // still the holder's file: the lock goes only below
    ::close(listen_fd_);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SoleInstance::serve(std::function<void()> on_activate) {
  // Without a socket there is nothing to watch; on a second call the first callback stays in
  // place.
  if (listen_fd_ < 0 || watch_ != 0) return;
  auto* listener = new Listener{.on_activate = std::make_shared<const std::function<void()>>(std::move(on_activate))};
  watch_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, listen_fd_, G_IO_IN, on_connection, listener,
                              [](gpointer data) { delete static_cast<Listener*>(data); });
}

InstanceClaim claim_sole_instance(const fs::path& folder, std::chrono::milliseconds patience) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return {.role = InstanceRole::Unchecked, .instance = {}, .error = failure("Criar", folder, error.value())};
  fs::permissions(folder, fs::perms::owner_all, error);
  const fs::path lock_path = folder / "instance.lock";
  Descriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return {.role = InstanceRole::Unchecked, .instance = {}, .error = failure("Abrir", lock_path, errno)};
  const fs::path socket_path = folder / "instance.sock";
  // One deadline covers all rounds, so a slow answer uses up time that later attempts would have
  // had.
  const auto deadline = Clock::now() + patience;
  for (;;) {
    // Tried anew in each round, without blocking: this is how a start takes over when the holder
    // ends while it waits.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listening = listen_on(socket_path);
      InstanceClaim claim{.role = InstanceRole::Sole, .instance = {}, .error = listening ? "" : listening.error()};
      // `release` keeps the local descriptor from closing, which would drop the lock. A failed
      // listen still yields the sole role, with -1 as the socket and the reason in `error`.
      claim.instance.emplace(lock.release(), listening.value_or(-1), socket_path);
      return claim;
    }
    // Only a lock held elsewhere or an interrupted call goes on to ask the holder; other failures
    // say nothing about another instance.
    if (errno != EWOULDBLOCK && errno != EINTR)
      return {.role = InstanceRole::Unchecked, .instance = {}, .error = failure("Travar", lock_path, errno)};
    auto asked = ask_to_activate(socket_path, deadline);
    if (asked) return {.role = InstanceRole::OtherActivated, .instance = {}, .error = {}};
    // Checked after asking, so even zero patience makes one attempt. The pause is not cut to the
    // deadline: with 120 ms and connections refused at once, attempts fall at about 0, 50, 100 and
    // 150 ms, and the last one gives up.
    if (Clock::now() >= deadline) return {.role = InstanceRole::OtherSilent, .instance = {}, .error = asked.error()};
    std::this_thread::sleep_for(RETRY_PERIOD);
  }
}

}  // namespace parlivo::platform
