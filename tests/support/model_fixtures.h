#pragma once
// Synthetic model files and a private set of user folders for the model tests.

#include "log_capture.h"
#include "test_support.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::test {

inline constexpr uint64_t VALID_WHISPER_SIZE = 1'048'577;

// A file of `size` bytes whose first bytes are `head`. With the ggml magic alone (the default)
// and room enough, a whole model of the ggml layout with zero weights, a vocabulary entry filling
// the size (it loads, but transcribes nothing); else a sparse file.
void write_whisper_file(const std::filesystem::path& path, uint64_t size = VALID_WHISPER_SIZE,
                        std::string_view head = "lmgg");
// Grows an ONNX file to `least` bytes with a field ModelProto does not know (number 1000),
// which protobuf skips; an empty file becomes a message of that field alone.
void pad_onnx_file(const std::filesystem::path& file, uint64_t least);
// A package folder named by the id whose files have their least sizes: models that protobuf
// reads but that hold no graph (so a load fails), a vocabulary or tokenizer of one token, and
// sparse weights. `short_file` names one file made one byte shorter.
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


}  // namespace parlivo::test
