/*
 * Wraps ONNX Runtime behind std::expected, so that its exceptions are turned into error values
 * here. make_execution_config builds the thread counts and the shared environment; create_session
 * uses both to open a model and records its input and output names. A run then collects tensors
 * with add_input, passes them through run_session and looks results up by name in SessionOutputs.
 * Input tensors borrow the caller's vectors, and the output names borrow the session's, so both
 * owners must stay alive. The read functions copy data out, which ends that dependence.
 */
#include "engine/parakeet/onnx_session.h"

#include "base/shared_cell.h"
#include "engine/parakeet/external_data.h"
#include "engine/parakeet/ort_noise_filter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <format>

namespace parlivo::engine::parakeet {
namespace {

// Given to the environment as its log sink: messages at every level arrive here and are dropped.
void discard_runtime_log(void*, OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

// Keeps the runtime's numeric code beside its text, so callers can tell failures apart without
// parsing the message.
ParakeetError from_exception(const Ort::Exception& e) { return ort_error(e.what(), static_cast<int>(e.GetOrtErrorCode())); }

// Each name arrives in memory owned by the runtime's allocator and is freed at the end of the
// statement, so emplace_back has to copy it into a std::string first.
std::vector<std::string> names_of(size_t count, const std::function<Ort::AllocatedStringPtr(size_t)>& name_at) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.emplace_back(name_at(i).get());
  return names;
}

}  // namespace

uint64_t intra_op_threads_for(long processors) {
  // sysconf returns -1 when it cannot tell the count, and that takes this branch too. Otherwise 6
  // processors give 6 threads and 32 give 8.
  if (processors <= 0) return 4;
  return static_cast<uint64_t>(std::min(processors, 8L));
}

std::expected<ExecutionConfig, std::string> make_execution_config() {
  // This only warns: setup goes on whatever the processor supports.
  if (!__builtin_cpu_supports("avx2"))
    std::fputs("Aviso: o ONNX Runtime desta instalação exige AVX2, que este processador não tem; o programa "
               "provavelmente vai parar com uma instrução ilegal.\n",
               stderr);
  // Done before any session exists, because the schema reports are written to std::cerr when the
  // first one is made and bypass the log callback given below.
  silence_schema_registration_noise();
  try {
    auto environment = std::make_shared<Ort::Env>(ORT_LOGGING_LEVEL_VERBOSE, "default", discard_runtime_log, nullptr);
    environment->EnableTelemetryEvents();
    return ExecutionConfig{
        .intra_op_threads = intra_op_threads_for(::sysconf(_SC_NPROCESSORS_ONLN)),
        .inter_op_threads = 1,
        .environment = std::move(environment),
    };
  } catch (const Ort::Exception& e) {
    // Only the text is kept, since the caller puts its own prefix in front of it.
    return std::unexpected(std::string(e.what()));
  }
}

// The comparison is exact and case-sensitive. Callers use it for inputs that only some exported
// models have.
bool OnnxSession::declares_input(std::string_view name) const { return std::ranges::find(input_names, name) != input_names.end(); }

std::expected<OnnxSession, ParakeetError> create_session(const ExecutionConfig& config,
                                                         const std::filesystem::path& model_file) {
  try {
    Ort::SessionOptions options;
    // The inner try keeps a refusal of this setting from reaching the outer handler, which would
    // fail the whole session.
    try {
      options.SetEpSelectionPolicy(OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY);
    } catch (const Ort::Exception&) {
      // Only a preference; the CPU choice below replaces it anyway.
    }
    options.SetGraphOptimizationLevel(ORT_ENABLE_LAYOUT);
    options.SetIntraOpNumThreads(static_cast<int>(config.intra_op_threads));
    options.SetInterOpNumThreads(static_cast<int>(config.inter_op_threads));
    options.SetEpSelectionPolicy(OrtExecutionProviderDevicePolicy_PREFER_CPU);

    std::error_code ignored;
    // Checked ahead of the runtime so that a missing file gives this fixed message. With the
    // error_code overload, a path that cannot be queried counts as missing instead of throwing.
    if (!std::filesystem::exists(model_file, ignored))
      return std::unexpected(ort_error(std::format("File at `{}` does not exist", model_file.string())));
    // Runs before the runtime opens the model, so a rejected file never reaches the Session
    // constructor. The failure is of kind Model, unlike the Ort errors around it.
    if (auto contained = check_external_data(model_file); !contained)
      return std::unexpected(model_error(contained.error()));

    OnnxSession made;
    // The session takes its own share of the environment, so it stays usable after the
    // ExecutionConfig is gone.
    made.environment = config.environment;
    made.session = Ort::Session(*config.environment, model_file.c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    // Names are read once and kept in the model's own order, which run_session relies on to pair
    // outputs with names.
    made.input_names = names_of(made.session.GetInputCount(),
                                [&](size_t i) { return made.session.GetInputNameAllocated(i, allocator); });
    made.output_names = names_of(made.session.GetOutputCount(),
                                 [&](size_t i) { return made.session.GetOutputNameAllocated(i, allocator); });
    return made;
  } catch (const Ort::Exception& e) {
    return std::unexpected(from_exception(e));
  }
}

std::expected<OnnxSession, ParakeetError> create_model_session(const std::filesystem::path& model_file,
                                                               const ExecutionConfig& config) {
  return create_session(config, model_file);
}

std::expected<const Ort::Value*, ParakeetError> SessionOutputs::get(std::string_view name) const {
  // names and values run in parallel, so the index of the name is the index of its value. The
  // returned pointer is into this object and is valid only while it lives.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return &values[i];
  return std::unexpected(model_error(std::format("Model has no output named \"{}\"", name)));
}

std::expected<void, ParakeetError> add_input(std::vector<NamedInput>& inputs, std::string name,
                                             std::expected<Ort::Value, ParakeetError> value) {
  // Taking the expected itself lets callers nest tensor_over in the call; on failure the list is
  // left unchanged.
  if (!value) return std::unexpected(value.error());
  inputs.push_back({std::move(name), std::move(*value)});
  return {};
}

std::expected<SessionOutputs, ParakeetError> run_session(OnnxSession& session, std::vector<NamedInput> inputs) {
  // Only a surplus is caught here. Missing or misnamed inputs are left to the runtime, whose
  // exception becomes an Ort error below.
  if (inputs.size() > session.input_names.size())
    return std::unexpected(ort_error(std::format("{} inputs were provided, but the model only accepts {}.",
                                                 inputs.size(), session.input_names.size())));
  std::vector<const char*> input_names;
  std::vector<Ort::Value> input_values;
  for (auto& input : inputs) {
    // The pointer refers to the string inside inputs. That vector is not resized afterwards and
    // lives until the function returns, so the pointer holds through Run.
    input_names.push_back(input.name.c_str());
    input_values.push_back(std::move(input.value));
  }
  std::vector<const char*> output_names;
  // Every declared output is requested, in declared order, so Run returns one value per entry of
  // output_names at the same index.
  for (const auto& name : session.output_names) output_names.push_back(name.c_str());
  try {
    SessionOutputs outputs;
    outputs.values = session.session.Run(Ort::RunOptions{nullptr}, input_names.data(), input_values.data(),
                                         input_values.size(), output_names.data(), output_names.size());
    // This is a span over the session's vector, not a copy.
    outputs.names = session.output_names;
    return outputs;
  } catch (const Ort::Exception& e) {
    return std::unexpected(from_exception(e));
  }
}

template <class T>
std::expected<Ort::Value, ParakeetError> tensor_over(std::vector<T>& values, const std::vector<int64_t>& shape) {
  try {
    // The memory description is the same for every CPU tensor, so it is built on first use and
    // shared by later calls of the same instantiation.
    static const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor points straight at the vector's storage. Resizing or destroying the vector before
    // the run ends would leave it dangling, and the element count must cover the product of the
    // shape.
    return Ort::Value::CreateTensor<T>(memory, values.data(), values.size(), shape.data(), shape.size());
  } catch (const Ort::Exception& e) {
    return std::unexpected(from_exception(e));
  }
}

// The template's body is in this source file, so other sources can link only against the element
// types instantiated here; a new type needs another line.
template std::expected<Ort::Value, ParakeetError> tensor_over(std::vector<float>&, const std::vector<int64_t>&);
template std::expected<Ort::Value, ParakeetError> tensor_over(std::vector<int64_t>&, const std::vector<int64_t>&);
template std::expected<Ort::Value, ParakeetError> tensor_over(std::vector<int32_t>&, const std::vector<int64_t>&);

namespace {

template <class T>
std::expected<std::pair<std::vector<int64_t>, std::vector<T>>, std::string> read_tensor(
    const Ort::Value& value, ONNXTensorElementDataType expected, std::string_view type_name) {
  try {
    // The kind of value and then the element type are checked before the data pointer is taken,
    // because the typed pointer is only meaningful once the type is known to match T.
    if (!value.IsTensor()) return std::unexpected(std::format("value is not a tensor, expected a {} tensor", type_name));
    const auto info = value.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != expected)
      return std::unexpected(std::format("tensor element type {} does not match {}", static_cast<int>(info.GetElementType()),
                                         type_name));
    auto shape = info.GetShape();
    const size_t count = info.GetElementCount();
    const T* data = value.GetTensorData<T>();
    // The copy lets the result outlive the SessionOutputs that the value belongs to.
    return std::pair{std::move(shape), std::vector<T>(data, data + count)};
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<FloatTensor, std::string> read_float_tensor(const Ort::Value& value) {
  auto read = read_tensor<float>(value, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, "float");
  if (!read) return std::unexpected(read.error());
  return FloatTensor{std::move(read->first), std::move(read->second)};
}

std::expected<std::vector<int64_t>, std::string> read_int64_tensor(const Ort::Value& value) {
  auto read = read_tensor<int64_t>(value, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, "int64");
  if (!read) return std::unexpected(read.error());
  // The shape is dropped, so a caller sees the elements as one flat list.
  return std::move(read->second);
}

std::string format_shape(const std::vector<int64_t>& shape) {
  std::string text = "[";
  // The separator goes before every element but the first, so {1, 40} gives "[1, 40]" and an empty
  // shape gives "[]".
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace parlivo::engine::parakeet
