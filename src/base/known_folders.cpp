#include "base/known_folders.h"

#include <glib.h>

#include <cstdlib>

namespace parlivo {
namespace fs = std::filesystem;

std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return fs::path(value);
}

namespace {

// Relative XDG values are invalid by the base-directory rules and are ignored.
std::optional<fs::path> xdg_path(const char* name) {
  auto path = env_path(name);
  if (path && path->is_absolute()) return path;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> profile_dir() {
  // GLib caches the home folder for the whole process; HOME is read directly so a changed value
  // counts at once.
  if (auto home = env_path("HOME")) return home;
  const char* home = g_get_home_dir();
  if (home && *home) return fs::path(home);
  return std::nullopt;
}

std::optional<fs::path> config_home_dir() {
  if (auto config = xdg_path("XDG_CONFIG_HOME")) return config;
  if (auto home = profile_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> local_app_data_dir() {
  if (auto local = env_path("LOCALAPPDATA")) return local;
  if (auto data = xdg_path("XDG_DATA_HOME")) return data;
  if (auto home = profile_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace parlivo
