#pragma once
// Parakeet packages loaded into memory: the slot of a run, the two package layouts
// (TDT: encoder, decoder-joint and "vocab.txt"; CTC: one model and "tokenizer.json") and the
// search for their files.

#include "base/shared_cell.h"
#include "engine/parakeet/features.h"
#include "engine/parakeet/onnx_session.h"
#include "engine/parakeet/parakeet_error.h"
#include "engine/parakeet/tokenizer.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace parlivo::engine::parakeet {

struct TdtModel {
  OnnxSession encoder;
  OnnxSession decoder_joint;
  uint64_t vocab_size = 0;
  std::vector<std::string> vocab;
  PreprocessorConfig preprocessor;
  FeatureExtractor features;
};

struct CtcModelConfig {
  std::vector<std::string> architectures;
  uint64_t vocab_size;
  uint32_t pad_token_id;
};

CtcModelConfig default_ctc_model_config();

struct CtcModel {
  Tokenizer tokenizer;
  uint32_t blank_id = 0;
  OnnxSession session;
  PreprocessorConfig preprocessor;
  FeatureExtractor features;
};

using ParakeetModel = std::variant<TdtModel, CtcModel>;

struct LoadedParakeet {
  ParakeetModel model;
  std::filesystem::path folder;  // the exact path it was loaded from
};

// The loaded package, one at a time, and the runtime settings its sessions were made with.
// Loading and inference run with `mutex` held. The speech engine holds the slot of the run
// (`make_model_slot`); tests make their own.
// Threads: any thread may lock it; a load or a pass holds it for seconds, so never the main thread.
struct ModelSlot {
  std::mutex mutex;
  std::optional<LoadedParakeet> loaded;      // guarded by mutex
  std::optional<ExecutionConfig> execution;  // guarded by mutex; made by the first load
};

// An empty slot; the speech engine's default, made here where the slot is a complete type.
std::shared_ptr<ModelSlot> make_model_slot();

// With `slot.mutex` held by the caller: makes the slot hold the package at `path`, loading it
// unless it is already there. A failure leaves the slot as it was; the text is the user's.
std::expected<void, std::string> load_parakeet_model(ModelSlot& slot, const std::filesystem::path& path);
// With `slot.mutex` held by the caller: releases the package it holds.
void unload_parakeet(ModelSlot& slot);

std::string format_parakeet_load_error(ParakeetError error);

std::expected<std::filesystem::path, ParakeetError> find_ctc_model_file(const std::filesystem::path& folder);
std::expected<std::filesystem::path, ParakeetError> find_tdt_encoder_file(const std::filesystem::path& folder);
std::expected<std::filesystem::path, ParakeetError> find_tdt_decoder_joint_file(const std::filesystem::path& folder);

std::expected<TdtModel, ParakeetError> load_tdt_model(const std::filesystem::path& folder, const ExecutionConfig& config);
std::expected<CtcModel, ParakeetError> load_ctc_model(const std::filesystem::path& path, const ExecutionConfig& config);

// Paths compared component by component, a trailing separator ignored.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// The last component that names something ("pkg" for "models/pkg/"); nullopt for none.
std::optional<std::string> last_component(const std::filesystem::path& path);
// Only the exact package id "parakeet-ctc-0.6b" is the CTC layout.
bool is_ctc_package(const std::filesystem::path& path);

}  // namespace parlivo::engine::parakeet
