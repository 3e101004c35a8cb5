#pragma once
// ONNX Runtime sessions for the Parakeet packages: the runtime's environment, the settings every
// session is made with, session runs with named tensors, and reading their outputs.

#include "engine/parakeet/parakeet_error.h"

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::engine::parakeet {

struct ExecutionConfig {
  uint64_t intra_op_threads = 1;
  uint64_t inter_op_threads = 1;
  std::shared_ptr<Ort::Env> environment;  // shared with every session made from these settings
};

// Operator threads for a processor count: the count capped at 8, and 4 when it is unknown (0).
uint64_t intra_op_threads_for(long processors);

// New settings with a handle on the runtime's environment, which the runtime keeps once per
// process while any handle lives. A failure is the runtime's message.
std::expected<ExecutionConfig, std::string> make_execution_config();

struct OnnxSession {
  std::shared_ptr<Ort::Env> environment;  // declared first: outlives the session
  Ort::Session session{nullptr};
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;

  bool declares_input(std::string_view name) const;
};

std::expected<OnnxSession, ParakeetError> create_session(const ExecutionConfig& config,
                                                         const std::filesystem::path& model_file);
std::expected<OnnxSession, ParakeetError> create_model_session(const std::filesystem::path& model_file,
                                                               const ExecutionConfig& config);

struct NamedInput {
  std::string name;
  Ort::Value value;
};

// Adds a named input, or passes on the failure to make its tensor.
std::expected<void, ParakeetError> add_input(std::vector<NamedInput>& inputs, std::string name,
                                             std::expected<Ort::Value, ParakeetError> value);

// Every output of one run, by name; the names are the session's, which outlives its outputs.
struct SessionOutputs {
  std::span<const std::string> names;
  std::vector<Ort::Value> values;

  // A model error when the model has no output of that name.
  std::expected<const Ort::Value*, ParakeetError> get(std::string_view name) const;
};

std::expected<SessionOutputs, ParakeetError> run_session(OnnxSession& session, std::vector<NamedInput> inputs);

// A tensor over the caller's buffer, which must outlive the run it is passed to.
template <class T>
std::expected<Ort::Value, ParakeetError> tensor_over(std::vector<T>& values, const std::vector<int64_t>& shape);

struct FloatTensor {
  std::vector<int64_t> shape;
  std::vector<float> values;
};

// The value's shape and float data; an error text when it is not a float tensor.
std::expected<FloatTensor, std::string> read_float_tensor(const Ort::Value& value);
// The value's int64 data; an error text when it is not an int64 tensor.
std::expected<std::vector<int64_t>, std::string> read_int64_tensor(const Ort::Value& value);

// "[1, 40, 1025]".
std::string format_shape(const std::vector<int64_t>& shape);

}  // namespace parlivo::engine::parakeet
