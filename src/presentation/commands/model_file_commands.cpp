// The pages' commands on the model files: verify one by loading it, delete one, and scan the
// disk for models to adopt.

#include "base/os_error.h"
#include "base/text_util.h"
#include "engine/discovery.h"
#include "engine/resolution.h"
#include "engine/whisper.h"
#include "presentation/commands/command_bodies.h"
#include "presentation/commands/model_files.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace parlivo::commands {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::string_view INVALID_NAME = "Nome de modelo inválido.";

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Removes the file, or the package folder with everything in it; a missing path, or one of the
// other kind, is left alone.
std::expected<void, std::string> remove_model(const fs::path& path, bool package) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (package ? !fs::is_directory(status) : !fs::is_regular_file(status)) return {};
  // A symbolic link is removed itself; what it points at is not touched.
  if (package) fs::remove_all(path, error);
  else fs::remove(path, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return {};
}

}  // namespace

bool validate_model_filename(std::string_view name) {
  if (name.empty()) return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (std::ranges::any_of(name, is_control)) return false;
  if (name.size() >= 4 && name.ends_with(".bin")) return true;
  return engine::is_parakeet_package_id(name);
}

CommandResult verify_speech_model(const CommandContext& context, const std::string& filename) {
  if (!validate_model_filename(filename)) return std::unexpected(std::string(INVALID_NAME));
  const engine::SpeechEngine engine = context.state->speech_engine;
  const fs::path path = engine.models_dir / filename;
  if (auto valid = engine::validate_model_path(path); !valid) return std::unexpected(valid.error());
  // A package is not loaded; a Whisper file stays loaded for the next final pass.
  if (!engine::is_parakeet_package_id(filename)) {
    if (auto loaded = engine::ensure_whisper_loaded(*engine.whisper_contexts, *engine.model_slot, path); !loaded)
      return std::unexpected(loaded.error());
  }
  return json(nullptr);
}

CommandResult delete_model_file(const CommandContext& context, const std::string& filename) {
  if (!validate_model_filename(filename)) return std::unexpected(std::string(INVALID_NAME));
  const fs::path& models = context.state->speech_engine.models_dir;
  const fs::path path = models / filename;
  if (auto removed = remove_model(path, engine::is_parakeet_package_id(filename)); !removed)
    return std::unexpected("Erro ao excluir modelo: " + removed.error());
  // A partial download beside it goes too, as a file; a failure here is no error.
  (void)::unlink((models / (filename + ".part")).c_str());
  context.state->speech_engine.model_caches->presence.lock()->erase(path);
  return json(nullptr);
}

CommandResult scan_for_models(const CommandContext& context, const std::optional<std::string>& custom_folder) {
  std::vector<fs::path> extra;
  if (custom_folder) {
    const std::string_view trimmed = trim_whitespace(*custom_folder);
    if (!trimmed.empty()) extra.emplace_back(trimmed);
  }
  for (const std::string& folder : context.state->config->get().model_scan_dirs) extra.emplace_back(folder);
  engine::ModelCaches& caches = *context.state->speech_engine.model_caches;
  const engine::ScanReport report = engine::scan_local_models(caches, context.state->speech_engine.models_dir, extra);
  caches.presence.lock()->clear();
  engine::invalidate_scan_cache(caches);
  return engine::scan_report_json(report);
}

}  // namespace parlivo::commands
