#pragma once
// The user's folders that other tools keep files in: the home folder, the configuration folder
// and the data folder. Read afresh on every call.

#include <filesystem>
#include <optional>

namespace parlivo {

// The value of an environment variable that is set and not empty, as a path.
std::optional<std::filesystem::path> env_path(const char* name);

// HOME when set and not empty, else the account's home folder; none when neither is known.
std::optional<std::filesystem::path> profile_dir();
// XDG_CONFIG_HOME when it is an absolute path, else ".config" in the profile folder.
std::optional<std::filesystem::path> config_home_dir();
// LOCALAPPDATA when set and not empty, else XDG_DATA_HOME when it is an absolute path, else
// ".local/share" in the profile folder.
std::optional<std::filesystem::path> local_app_data_dir();

}  // namespace parlivo
