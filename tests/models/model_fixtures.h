#pragma once
// Synthetic model files and a private set of user folders for the model tests.

#include "test_support.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::test {

inline constexpr uint64_t kValidWhisperSize = 1'048'577;

// A sparse file of `size` bytes whose first bytes are `head` (the ggml magic by default).
void write_whisper_file(const std::filesystem::path& path, uint64_t size = kValidWhisperSize,
                        std::string_view head = "lmgg");
// A package folder named by the id whose files have their least sizes (sparse). `short_file`
// names one file made one byte shorter.
void write_parakeet_package(const std::filesystem::path& folder, std::optional<std::string_view> short_file = {});

// HOME, the data folder, the XDG folders and the Hugging Face variables all point into one
// temporary folder while this lives; nothing of the real user's folders is seen.
class UserFolders {
 public:
  UserFolders();
  std::filesystem::path home() const { return root_.path() / "home"; }
  std::filesystem::path data() const { return root_.path() / "data"; }
  std::filesystem::path models() const { return data() / "models"; }
  std::filesystem::path downloads() const { return home() / "Downloads"; }
  std::filesystem::path root() const { return root_.path(); }

 private:
  TempDir root_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// While this lives the process obeys file permissions even when it runs as root (the build
// root does), so unreadable files and folders can be tested. `active()` is false when the
// process cannot drop the override.
class ObeyFilePermissions {
 public:
  ObeyFilePermissions();
  ~ObeyFilePermissions();
  bool active() const { return active_; }

 private:
  bool active_ = false;
  uint32_t saved_[2] = {0, 0};
};

// Collects the lines one logger writes, at every level, while this lives.
class LogCapture {
 public:
  explicit LogCapture(spdlog::logger& logger);
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;

 private:
  spdlog::logger& logger_;
  spdlog::level::level_enum old_level_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace parlivo::test
