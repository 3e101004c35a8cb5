#include "model_fixtures.h"

#include "engine/resolution.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace parlivo::test {
namespace fs = std::filesystem;

void write_whisper_file(const fs::path& path, uint64_t size, std::string_view head) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // A size below the head's length truncates the head: size 2 with a four-byte head writes two
    // bytes.
    file.write(head.data(), static_cast<std::streamsize>(std::min<uint64_t>(head.size(), size)));
  }
  fs::resize_file(path, size);
}

void write_parakeet_package(const fs::path& folder, std::optional<std::string_view> short_file) {
  const auto* package = engine::find_parakeet_package(folder.filename().string());
  if (!package) throw std::invalid_argument("not a package id: " + folder.string());
  fs::create_directories(folder);
  for (const auto& file : package->files) {
    const fs::path path = folder / file.file_name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).put('x');
    // An empty `short_file` equals no name, so every file then gets its full least size.
    fs::resize_file(path, file.least_size - (short_file == file.file_name ? 1 : 0));
  }
}

UserFolders::UserFolders() {
  fs::create_directories(home());
  fs::create_directories(data());
  auto set = [&](const char* name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  };
  set("HOME", home().string());
  set("PARLIVO_DATA_DIR", data().string());
  set("XDG_CONFIG_HOME", (home() / ".config").string());
  set("XDG_DATA_HOME", (home() / ".local" / "share").string());
  set("XDG_CACHE_HOME", std::nullopt);
  set("LOCALAPPDATA", std::nullopt);
  set("HF_HOME", std::nullopt);
  set("HF_HUB_CACHE", std::nullopt);
}

namespace {

constexpr uint32_t OVERRIDE_BITS = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool read_caps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool write_caps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

ObeyFilePermissions::ObeyFilePermissions() {
  __user_cap_data_struct data[2]{};
  if (!read_caps(data)) return;
  saved_[0] = data[0].effective;
  saved_[1] = data[1].effective;
  // Both capability numbers are below 32, so only the first word changes. The permitted set stays
  // untouched, which lets the destructor raise the bits again.
  data[0].effective &= ~OVERRIDE_BITS;
  active_ = write_caps(data);
}

ObeyFilePermissions::~ObeyFilePermissions() {
  __user_cap_data_struct data[2]{};
  // Reads the sets afresh so that only the effective words are put back.
  if (!active_ || !read_caps(data)) return;
  data[0].effective = saved_[0];
  data[1].effective = saved_[1];
  write_caps(data);
}

}  // namespace parlivo::test
