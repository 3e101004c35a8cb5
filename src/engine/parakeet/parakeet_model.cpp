/*
 * Finds the files of a Parakeet package, opens them and keeps the result in a ModelSlot.
 * load_parakeet_model returns early when the slot already holds the folder, makes the runtime
 * settings on first need, and then picks the CTC or TDT loader by folder name. Each loader
 * validates files before opening sessions where it can, and returns a complete model or an error.
 * The slot functions take no lock themselves, so the caller must hold the slot's mutex.
 */
#include "engine/parakeet/parakeet_model.h"

#include "engine/parakeet/vocab.h"

#include "base/file_io.h"
#include "base/os_error.h"
#include "base/text_util.h"

#include <algorithm>
#include <array>
#include <format>

namespace parlivo::engine::parakeet {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view CTC_PACKAGE_ID = "parakeet-ctc-0.6b";

// A path that cannot be queried counts as absent, with no exception.
bool entry_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// "models/pkg/" has an empty filename, so its parent "models/pkg" is taken. The second condition
// stops the loop at a bare root such as "/", whose parent is itself.
fs::path without_trailing_separators(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// The order of names is the order of preference, not the order in the folder.
std::optional<fs::path> first_existing(const fs::path& folder, std::span<const std::string_view> names) {
  for (auto name : names)
    if (auto candidate = folder / name; entry_exists(candidate)) return candidate;
  return std::nullopt;
}

// The first entry in name order that `matches`; an unreadable folder gives none.
std::optional<fs::path> first_listed(const fs::path& folder, const std::function<bool(const fs::path&)>& matches) {
  std::error_code error;
  std::vector<fs::path> found;
  // The error_code forms keep iteration from throwing; an error ends the loop, and entries found
  // up to then still count.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (matches(it->path().filename())) found.push_back(it->path());
  if (found.empty()) return std::nullopt;
  // Directory order is unspecified, so taking the smallest filename makes the choice repeatable.
  return *std::ranges::min_element(found, {}, [](const fs::path& p) { return p.filename().native(); });
}

std::expected<std::string, std::string> read_text(const fs::path& file) {
  auto content = read_whole_file(file);
  if (!content) return std::unexpected(os_error_text(content.error().value()));
  return std::move(*content);
}

}  // namespace

// The pad id 1024 is the last of the 1025 ids, and load_ctc_model uses it as the blank id.
CtcModelConfig default_ctc_model_config() { return {.architectures = {"ParakeetForCTC"}, .vocab_size = 1025, .pad_token_id = 1024}; }

std::string format_parakeet_load_error(ParakeetError error) { return "Falha ao carregar o Parakeet: " + error.display(); }

// The comparison is made on the path text alone, without asking the file system, so a relative and
// an absolute spelling of one folder count as different.
bool same_folder(const fs::path& a, const fs::path& b) { return without_trailing_separators(a) == without_trailing_separators(b); }

std::optional<std::string> last_component(const fs::path& path) {
  const auto name = without_trailing_separators(path).filename();
  // Empty for an empty path or a bare root, neither of which names a component.
  if (name.empty()) return std::nullopt;
  return name.native();
}

bool is_ctc_package(const fs::path& path) {
  const auto name = last_component(path);
  // The name decides the layout by itself; the folder's contents are not looked at.
  return name && is_valid_utf8(*name) && *name == CTC_PACKAGE_ID;
}

std::expected<fs::path, ParakeetError> find_ctc_model_file(const fs::path& folder) {
  // The plain model is preferred over its variants. Any other .onnx file is considered only when
  // none of these exists.
  static constexpr std::array<std::string_view, 4> NAMES{"model.onnx", "model_fp16.onnx", "model_int8.onnx", "model_q4.onnx"};
  if (auto found = first_existing(folder, NAMES)) return *found;
  if (auto listed = first_listed(folder, [](const fs::path& name) { return name.extension() == ".onnx"; })) return *listed;
  return std::unexpected(config_error("No model file (*.onnx) found in directory: " + folder.string()));
}

std::expected<fs::path, ParakeetError> find_tdt_encoder_file(const fs::path& folder) {
  static constexpr std::array<std::string_view, 3> NAMES{"encoder-model.onnx", "encoder.onnx", "encoder-model.int8.onnx"};
  if (auto found = first_existing(folder, NAMES)) return *found;
  // The fallback is limited to names that start with "encoder", so a decoder file in the same
  // folder cannot be picked up as the encoder.
  if (auto listed = first_listed(folder, [](const fs::path& name) {
        const auto& text = name.native();
        return is_valid_utf8(text) && text.starts_with("encoder") && text.ends_with(".onnx");
      }))
    return *listed;
  return std::unexpected(config_error("No encoder model found in " + folder.string()));
}

// Unlike the encoder search, this has no fallback to a folder listing: one of the fixed names must
// exist.
std::expected<fs::path, ParakeetError> find_tdt_decoder_joint_file(const fs::path& folder) {
  static constexpr std::array<std::string_view, 4> NAMES{"decoder_joint-model.onnx", "decoder_joint-model.int8.onnx",
                                                         "decoder_joint.onnx", "decoder-model.onnx"};
  if (auto found = first_existing(folder, NAMES)) return *found;
  return std::unexpected(config_error("No decoder_joint model found in " + folder.string()));
}

std::expected<TdtModel, ParakeetError> load_tdt_model(const fs::path& folder, const ExecutionConfig& config) {
  std::error_code ignored;
  if (!fs::is_directory(folder, ignored))
    return std::unexpected(config_error("TDT model path must be a directory: " + folder.string()));
  const auto vocab_file = folder / "vocab.txt";
  if (!entry_exists(vocab_file)) return std::unexpected(config_error("vocab.txt not found in " + folder.string()));
  PreprocessorConfig preprocessor = default_preprocessor_config();
  // The TDT features use 128 bins in place of the default; load_ctc_model keeps the default.
  preprocessor.feature_size = 128;
  auto vocab = read_vocab(vocab_file);
  if (!vocab) return std::unexpected(vocab.error());
  // Decoding takes the last vocabulary entry as the blank, id size - 1, which would wrap around
  // for an empty vocabulary.
  if (vocab->empty()) return std::unexpected(config_error("TDT vocabulary is empty"));
  // Both files are located before either session is made, so a missing decoder is reported without
  // first loading the encoder.
  auto encoder_file = find_tdt_encoder_file(folder);
  if (!encoder_file) return std::unexpected(encoder_file.error());
  auto decoder_file = find_tdt_decoder_joint_file(folder);
  if (!decoder_file) return std::unexpected(decoder_file.error());
  auto encoder = create_model_session(*encoder_file, config);
  if (!encoder) return std::unexpected(encoder.error());
  auto decoder_joint = create_model_session(*decoder_file, config);
  if (!decoder_joint) return std::unexpected(decoder_joint.error());
  // Read before the vocabulary is moved into the model below, after which its size could no longer
  // be relied on.
  const uint64_t vocab_size = vocab->size();
  FeatureExtractor features = build_feature_extractor(preprocessor);
  return TdtModel{
      .encoder = std::move(*encoder),
      .decoder_joint = std::move(*decoder_joint),
      .vocab_size = vocab_size,
      .vocab = std::move(*vocab),
      .preprocessor = preprocessor,
      .features = std::move(features),
  };
}

std::expected<CtcModel, ParakeetError> load_ctc_model(const fs::path& path, const ExecutionConfig& config) {
  std::error_code ignored;
  fs::path model_file, tokenizer_file, package_folder;
  // A folder is searched for its model, while an existing file is taken as the model itself. In
  // both cases tokenizer.json must sit next to the model.
  if (fs::is_directory(path, ignored)) {
    auto found = find_ctc_model_file(path);
    if (!found) return std::unexpected(found.error());
    model_file = *found;
    tokenizer_file = path / "tokenizer.json";
    package_folder = path;
  } else if (fs::exists(path, ignored)) {
    model_file = path;
    package_folder = path.parent_path();
    tokenizer_file = package_folder / "tokenizer.json";
  } else {
    return std::unexpected(config_error("Path does not exist: " + path.string()));
  }
  if (!entry_exists(tokenizer_file))
    return std::unexpected(config_error("Required file 'tokenizer.json' not found in " + package_folder.string()));
  // Both configurations are built-in defaults; no configuration file of the package is read here.
  const PreprocessorConfig preprocessor = default_preprocessor_config();
  const CtcModelConfig model_config = default_ctc_model_config();
  auto session = create_session(config, model_file);
  if (!session) return std::unexpected(session.error());
  // A read failure and a parse failure share the same prefix and kind, and differ only in the
  // detail after it.
  auto text = read_text(tokenizer_file);
  if (!text) return std::unexpected(tokenizer_error("Failed to load tokenizer: " + text.error()));
  auto tokenizer = Tokenizer::load(*text);
  if (!tokenizer) return std::unexpected(tokenizer_error("Failed to load tokenizer: " + tokenizer.error()));
  return CtcModel{
      .tokenizer = std::move(*tokenizer),
      .blank_id = model_config.pad_token_id,
      .session = std::move(*session),
      .preprocessor = preprocessor,
      .features = build_feature_extractor(preprocessor),
  };
}

std::shared_ptr<ModelSlot> make_model_slot() { return std::make_shared<ModelSlot>(); }

std::expected<void, std::string> load_parakeet_model(ModelSlot& slot, const fs::path& path) {
  // A repeated request for the loaded package ends here, before any file is touched.
  if (slot.loaded && same_folder(slot.loaded->folder, path)) return {};
  // The settings are made once per slot and outlive the packages, so a later load reuses the same
  // environment and thread counts.
  if (!slot.execution) {
    auto made = make_execution_config();
    if (!made) return std::unexpected("Falha ao iniciar o Parakeet: " + made.error());
    slot.execution = std::move(*made);
  }
  const ExecutionConfig& config = *slot.execution;
  // Each loader returns its own type; transform wraps a success in the variant and lets an error
  // through unchanged.
  std::expected<ParakeetModel, ParakeetError> model =
      is_ctc_package(path) ? load_ctc_model(path, config).transform([](CtcModel m) { return ParakeetModel(std::move(m)); })
                           : load_tdt_model(path, config).transform([](TdtModel m) { return ParakeetModel(std::move(m)); });
  if (!model) return std::unexpected(format_parakeet_load_error(std::move(model.error())));
  // The new package is complete before the old one goes, so a failure above keeps it usable.
  unload_parakeet(slot);
  // The path is stored as given, for same_folder to compare with the next request.
  slot.loaded = LoadedParakeet{.model = std::move(*model), .folder = path};
  return {};
}

// Only the package goes; slot.execution stays for the next load.
void unload_parakeet(ModelSlot& slot) { slot.loaded.reset(); }

}  // namespace parlivo::engine::parakeet
