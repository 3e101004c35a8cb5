/*
 * Runs a program with `--version`, gathers its output through a pipe and accepts it only when it
 * exits with 0 and its first line is the expected answer. One poll loop waits on two descriptors:
 * a pidfd, which tells of the end, and the pipe, which tells of output. Each path after a
 * successful start goes through `end_group`, and `status` holds nothing useful before that call.
 */
#include "updater/program_probe.h"

#include "base/file_io.h"
#include "base/os_error.h"
#include "base/text_util.h"
#include "updater/spawn_program.h"
#include "updater/updater.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <format>

namespace parlivo::updater {

namespace {

// `--version` prints one short line; more is not an answer of ours.
constexpr size_t MAX_ANSWER_BYTES = 4096;

std::string ending_of(int status) {
  // The signal is tested first because an exit code has meaning only for a program that exited by
  // itself.
  if (WIFSIGNALED(status)) return std::format("terminou pelo sinal {} ({})", WTERMSIG(status), sigdescr_np(WTERMSIG(status)));
  return std::format("terminou com o código {}", WEXITSTATUS(status));
}

// Reads what is there now; false once the writer has closed its end.
bool drain(int fd, std::string& answer) {
  std::array<char, 1024> buffer{};
  while (true) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      // Past the cap, bytes are still read but thrown away, so a full pipe does not block the
      // writer. With 4000 bytes held and 1024 read, 96 are kept.
      if (answer.size() < MAX_ANSWER_BYTES)
        answer.append(buffer.data(), std::min(static_cast<size_t>(got), MAX_ANSWER_BYTES - answer.size()));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // EAGAIN means an empty pipe that a writer still holds; end of file and other errors stop the
    // reading.
    return got < 0 && errno == EAGAIN;
  }
}

}  // namespace

std::expected<void, std::string> probe_program(const std::filesystem::path& program, std::string_view version,
                                               std::chrono::seconds limit) {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected("pipe: " + os_error_text(errno));
  Descriptor reader(ends[0]);
  Descriptor writer(ends[1]);
  // The parent's copy of the write end is closed right after the start; left open, it would keep
  // the pipe from ever reporting its end.
  auto child = spawn_program({.argv = {program.string(), "--version"}, .stdout_fd = writer.get(), .drop_stderr = true});
  (void)writer.close();
  if (!child) return std::unexpected("não pôde ser executado: " + os_error_text(child.error()));
  // Ends the program with whatever it left running in its group, while the group still has its
  // id, and collects it.
  int status = 0;
  const auto end_group = [&] {
    // The negative id addresses the group, which the child leads because `new_session` stays
    // false. A child that has already exited keeps its own status.
    kill(-*child, SIGKILL);
    while (waitpid(*child, &status, 0) < 0 && errno == EINTR) {}
  };
  const Descriptor exited(static_cast<int>(syscall(SYS_pidfd_open, *child, 0)));
  if (exited.get() < 0) {
    const int code = errno;
    end_group();
    return std::unexpected("pidfd_open: " + os_error_text(code));
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string answer;
  bool reading = true;
  bool ended = false;
  while (!ended) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of counting as 0, the limit reached.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      end_group();
      return std::unexpected(std::format("não respondeu a --version em {} s", limit.count()));
    }
    // poll skips a negative descriptor; a pipe at its end would otherwise wake the loop on each
    // turn.
    std::array<pollfd, 2> waits{{{.fd = exited.get(), .events = POLLIN, .revents = 0},
                                 {.fd = reading ? reader.get() : -1, .events = POLLIN, .revents = 0}}};
    if (poll(waits.data(), waits.size(), static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX))) < 0 && errno != EINTR) {
      const int code = errno;
      end_group();
      return std::unexpected("poll: " + os_error_text(code));
    }
    if (waits[1].revents != 0) reading = drain(reader.get(), answer);
    ended = waits[0].revents != 0;
  }
  // Output written just before the exit may still be in the pipe.
  if (reading) drain(reader.get(), answer);
  end_group();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(ending_of(status));
  const std::string expected = version_answer(version);
  const std::string_view first_line = trim_whitespace(std::string_view(answer).substr(0, answer.find('\n')));
  if (first_line != expected)
    return std::unexpected(std::format("respondeu \"{}\" a --version em vez de \"{}\"", first_line, expected));
  return {};
}

}  // namespace parlivo::updater
