#include "engine/whisper_file.h"

#include <ggml.h>

#include <array>
#include <cstdint>
#include <format>
#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace parlivo::engine {
namespace fs = std::filesystem;
namespace {

using Result = std::expected<void, std::string>;

constexpr uint32_t MAGIC = 0x67676D6C;  // "ggml"
// Vocabulary sizes of the English-only, multilingual and large-v3 models; whisper.cpp derives its
// special tokens and languages from this number.
constexpr int32_t LEAST_VOCABULARY = 51864;
constexpr int32_t MOST_VOCABULARY = 51866;
constexpr int32_t MOST_AUDIO_CONTEXT = 1500;
constexpr int32_t MOST_TEXT_CONTEXT = 448;
// A pass gives the prompt up to half the text context, adds up to five start tokens, and decodes
// n_text_ctx / 2 - 4 steps: below 10 it decodes nothing, and below 7 whisper.cpp crashes on a
// prompt or a language detection.
constexpr int32_t LEAST_TEXT_CONTEXT = 10;
// The special tokens take their numbers from n_vocab and need no stored entry, but every pass
// suppresses a blank start and whisper.cpp looks the space up by its text for that: a stored
// vocabulary without it ends the first pass in an exception.
constexpr std::string_view SPACE_TOKEN = " ";
constexpr int32_t MOST_STATE = 1280;  // large
constexpr int32_t MOST_HEADS = 20;
constexpr int32_t MOST_LAYERS = 32;
constexpr std::array<int32_t, 2> MEL_COUNTS = {80, 128};  // 128 from large-v3 on
constexpr int32_t FILTER_BINS = 201;                     // one 400-sample frame
constexpr int32_t MOST_TENSOR_DIMS = 4;
constexpr int32_t MOST_TENSOR_NAME_LENGTH = 256;
// whisper.cpp keeps a quantisation version in the thousands of the element type.
constexpr int32_t QUANTISATION_VERSION_FACTOR = GGML_QNT_VERSION_FACTOR;

// Whole-model element types the loader accepts: f32, f16, the Q4, Q5 and Q8 types, the K and IQ
// quantisations and bf16. 4 (some f16) is not one.
bool known_model_type(int32_t ftype) { return (ftype >= 0 && ftype <= 3) || (ftype >= 7 && ftype <= 24); }

// The type whisper.cpp gives the weight matrices of a model of that element type; the
// convolutions stay f16 (f32 in an f32 model) and the vectors f32.
ggml_type weight_type(int32_t ftype) { return ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(ftype)); }
ggml_type convolution_type(ggml_type weights) { return weights == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16; }

// Tensor element types this ggml knows, with a block size and a byte size (retired numbers have
// neither).
bool known_tensor_type(int32_t type) {
  if (type < 0 || type >= GGML_TYPE_COUNT) return false;
  const auto t = static_cast<ggml_type>(type);
  return ggml_blck_size(t) > 0 && ggml_type_size(t) > 0;
}

// The header numbers in file order.
struct Header {
  int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
      n_text_layer, n_mels, ftype;
};

Result out_of_range(std::string_view field, int32_t value, int32_t low, int32_t high) {
  if (value >= low && value <= high) return {};
  return std::unexpected(std::format("{} = {} (esperado de {} a {})", field, value, low, high));
}

Result check_heads(std::string_view field, int32_t heads, int32_t state) {
  if (auto checked = out_of_range(field, heads, 1, MOST_HEADS); !checked) return checked;
  if (state % heads != 0) return std::unexpected(std::format("{} = {} não divide o estado {}", field, heads, state));
  return {};
}

Result check_header(const Header& h) {
  const Result ranges[] = {
      out_of_range("n_vocab", h.n_vocab, LEAST_VOCABULARY, MOST_VOCABULARY),
      out_of_range("n_audio_ctx", h.n_audio_ctx, 1, MOST_AUDIO_CONTEXT),
      out_of_range("n_audio_state", h.n_audio_state, 1, MOST_STATE),
      out_of_range("n_audio_layer", h.n_audio_layer, 1, MOST_LAYERS),
      out_of_range("n_text_ctx", h.n_text_ctx, LEAST_TEXT_CONTEXT, MOST_TEXT_CONTEXT),
      out_of_range("n_text_state", h.n_text_state, 1, MOST_STATE),
      out_of_range("n_text_layer", h.n_text_layer, 1, MOST_LAYERS),
  };
  for (const Result& checked : ranges)
    if (!checked) return checked;
  // The decoder's cross attention reads the encoder's output: both have one width.
  if (h.n_text_state != h.n_audio_state)
    return std::unexpected(std::format("n_text_state = {} difere de n_audio_state = {}", h.n_text_state, h.n_audio_state));
  if (auto checked = check_heads("n_audio_head", h.n_audio_head, h.n_audio_state); !checked) return checked;
  if (auto checked = check_heads("n_text_head", h.n_text_head, h.n_text_state); !checked) return checked;
  if (h.n_mels != MEL_COUNTS[0] && h.n_mels != MEL_COUNTS[1])
    return std::unexpected(std::format("n_mels = {} (esperado 80 ou 128)", h.n_mels));
  if (h.ftype < 0 || !known_model_type(h.ftype % QUANTISATION_VERSION_FACTOR))
    return std::unexpected(std::format("tipo de elemento desconhecido ({})", h.ftype));
  // A weight row of a block type must hold whole blocks, or ggml aborts while whisper.cpp builds
  // the model.
  const ggml_type weights = weight_type(h.ftype % QUANTISATION_VERSION_FACTOR);
  if (const int64_t block = ggml_blck_size(weights); h.n_audio_state % block != 0)
    return std::unexpected(std::format("tipo de elemento {} ({}) pede um estado múltiplo de {}, não {}", h.ftype,
                                       ggml_type_name(weights), block, h.n_audio_state));
  return {};
}

using Shape = std::array<int64_t, MOST_TENSOR_DIMS>;

struct ExpectedTensor {
  ggml_type type;
  Shape shape;  // innermost first, padded with 1
  bool seen = false;
};

// The tensors whisper.cpp builds from the header, by name: a file must hold each exactly once,
// with this type and shape.
std::unordered_map<std::string, ExpectedTensor> expected_tensors(const Header& h) {
  const ggml_type weights = weight_type(h.ftype % QUANTISATION_VERSION_FACTOR);
  const ggml_type convolution = convolution_type(weights);
  const int64_t state = h.n_audio_state;
  std::unordered_map<std::string, ExpectedTensor> tensors;
  auto add = [&](std::string name, ggml_type type, Shape shape) { tensors.emplace(std::move(name), ExpectedTensor{type, shape}); };
  auto vector = [&](std::string name, int64_t length) { add(std::move(name), GGML_TYPE_F32, {length, 1, 1, 1}); };
  auto matrix = [&](std::string name, int64_t columns, int64_t rows) { add(std::move(name), weights, {columns, rows, 1, 1}); };
  auto attention = [&](const std::string& prefix) {
    vector(prefix + "_ln.weight", state);
    vector(prefix + "_ln.bias", state);
    matrix(prefix + ".query.weight", state, state);
    vector(prefix + ".query.bias", state);
    matrix(prefix + ".key.weight", state, state);
    matrix(prefix + ".value.weight", state, state);
    vector(prefix + ".value.bias", state);
    matrix(prefix + ".out.weight", state, state);
    vector(prefix + ".out.bias", state);
  };
  auto block = [&](const std::string& prefix, bool cross) {
    vector(prefix + "mlp_ln.weight", state);
    vector(prefix + "mlp_ln.bias", state);
    matrix(prefix + "mlp.0.weight", state, 4 * state);
    vector(prefix + "mlp.0.bias", 4 * state);
    matrix(prefix + "mlp.2.weight", 4 * state, state);
    vector(prefix + "mlp.2.bias", state);
    attention(prefix + "attn");
    if (cross) attention(prefix + "cross_attn");
  };

  add("encoder.positional_embedding", GGML_TYPE_F32, {state, h.n_audio_ctx, 1, 1});
  add("encoder.conv1.weight", convolution, {3, h.n_mels, state, 1});
  add("encoder.conv1.bias", GGML_TYPE_F32, {1, state, 1, 1});
  add("encoder.conv2.weight", convolution, {3, state, state, 1});
  add("encoder.conv2.bias", GGML_TYPE_F32, {1, state, 1, 1});
  vector("encoder.ln_post.weight", state);
  vector("encoder.ln_post.bias", state);
  for (int32_t i = 0; i < h.n_audio_layer; ++i) block(std::format("encoder.blocks.{}.", i), false);
  add("decoder.positional_embedding", GGML_TYPE_F32, {state, h.n_text_ctx, 1, 1});
  matrix("decoder.token_embedding.weight", state, h.n_vocab);
  vector("decoder.ln.weight", state);
  vector("decoder.ln.bias", state);
  for (int32_t i = 0; i < h.n_text_layer; ++i) block(std::format("decoder.blocks.{}.", i), true);
  return tensors;
}

// Reads the file front to back, knowing how much is left.
class Cursor {
  static constexpr uint64_t SHORT_SKIP = 4096;

 public:
  Cursor(std::ifstream& file, uint64_t size) : file_(file), left_(size) {}

  uint64_t left() const { return left_; }

  std::optional<uint32_t> u32() {
    std::array<unsigned char, 4> bytes{};
    if (left_ < bytes.size() || !file_.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return std::nullopt;
    left_ -= bytes.size();
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  }

  std::optional<int32_t> i32() {
    const auto value = u32();
    if (!value) return std::nullopt;
    return static_cast<int32_t>(*value);
  }

  std::optional<std::string> text(uint64_t count) {
    if (count > left_) return std::nullopt;
    std::string bytes(count, '\0');
    if (!file_.read(bytes.data(), static_cast<std::streamsize>(count))) return std::nullopt;
    left_ -= count;
    return bytes;
  }

  bool skip(uint64_t count) {
    if (count > left_) return false;
    // A seek drops the stream's buffer: the many short skips of the vocabulary read through it.
    if (count <= SHORT_SKIP) {
      if (!file_.ignore(static_cast<std::streamsize>(count))) return false;
    } else if (!file_.seekg(static_cast<std::streamoff>(count), std::ios::cur)) {
      return false;
    }
    left_ -= count;
    return true;
  }

 private:
  std::ifstream& file_;
  uint64_t left_;
};

std::optional<Header> read_header(Cursor& cursor) {
  Header h{};
  for (int32_t* field : {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer, &h.n_text_ctx,
                         &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype}) {
    const auto value = cursor.i32();
    if (!value) return std::nullopt;
    *field = *value;
  }
  return h;
}

Result truncated(std::string_view where) { return std::unexpected(std::format("arquivo termina antes do fim {}", where)); }

Result check_filters(Cursor& cursor, const Header& header) {
  const auto mels = cursor.i32();
  const auto bins = cursor.i32();
  if (!mels || !bins) return truncated("do banco de filtros");
  if (*mels != header.n_mels || *bins != FILTER_BINS)
    return std::unexpected(std::format("banco de filtros {} × {} (esperado {} × {})", *mels, *bins, header.n_mels, FILTER_BINS));
  if (!cursor.skip(uint64_t{4} * static_cast<uint64_t>(*mels) * static_cast<uint64_t>(*bins))) return truncated("do banco de filtros");
  return {};
}

Result check_vocabulary(Cursor& cursor, const Header& header) {
  const auto count = cursor.i32();
  if (!count) return truncated("do vocabulário");
  if (*count < 0 || *count > header.n_vocab)
    return std::unexpected(std::format("vocabulário de {} palavras (o cabeçalho diz {})", *count, header.n_vocab));
  bool has_space = false;
  for (int32_t i = 0; i < *count; ++i) {
    const auto length = cursor.u32();
    if (!length) return truncated("do vocabulário");
    if (*length != SPACE_TOKEN.size()) {
      if (!cursor.skip(*length)) return truncated("do vocabulário");
      continue;
    }
    const auto word = cursor.text(*length);
    if (!word) return truncated("do vocabulário");
    has_space = has_space || *word == SPACE_TOKEN;
  }
  if (!has_space) return std::unexpected(std::format("vocabulário de {} palavras sem a do espaço", *count));
  return {};
}

// The data size of a tensor of that type and shape, when the file can hold it at all.
std::optional<uint64_t> tensor_bytes(ggml_type type, const Shape& shape, uint64_t room) {
  const auto block = static_cast<uint64_t>(ggml_blck_size(type));
  if (static_cast<uint64_t>(shape[0]) % block != 0) return std::nullopt;
  uint64_t bytes = static_cast<uint64_t>(shape[0]) / block * ggml_type_size(type);
  if (bytes > room) return std::nullopt;
  for (size_t i = 1; i < shape.size(); ++i) {
    // Checked against the room left before each product, so the product cannot overflow.
    if (bytes > 0 && static_cast<uint64_t>(shape[i]) > room / bytes) return std::nullopt;
    bytes *= static_cast<uint64_t>(shape[i]);
  }
  return bytes;
}

std::string shape_text(const Shape& shape) { return std::format("[{}, {}, {}, {}]", shape[0], shape[1], shape[2], shape[3]); }

// whisper.cpp takes a file without tensors for an empty model, loads a repeated tensor twice
// (another stays as its buffer was) and reads a tensor of another type with the header's type.
Result check_tensors(Cursor& cursor, const Header& header) {
  auto expected = expected_tensors(header);
  size_t found = 0;
  for (int index = 0; cursor.left() > 0; ++index) {
    const auto where = [&](std::string_view what) { return std::unexpected(std::format("tensor {}: {}", index, what)); };
    const auto dims = cursor.i32();
    const auto name_length = cursor.i32();
    const auto type = cursor.i32();
    if (!dims || !name_length || !type) return where("cabeçalho incompleto");
    if (*dims < 1 || *dims > MOST_TENSOR_DIMS) return where(std::format("{} dimensões", *dims));
    if (*name_length < 1 || *name_length > MOST_TENSOR_NAME_LENGTH) return where(std::format("nome de {} bytes", *name_length));
    if (!known_tensor_type(*type)) return where(std::format("tipo de elemento desconhecido ({})", *type));
    Shape shape{1, 1, 1, 1};
    for (int32_t i = 0; i < *dims; ++i) {
      const auto extent = cursor.i32();
      if (!extent) return where("cabeçalho incompleto");
      if (*extent < 1) return where(std::format("dimensão {}", *extent));
      shape[static_cast<size_t>(i)] = *extent;
    }
    const auto name = cursor.text(static_cast<uint64_t>(*name_length));
    if (!name) return where("nome incompleto");
    const auto entry = expected.find(*name);
    if (entry == expected.end()) return where(std::format("'{}' não faz parte do modelo", *name));
    ExpectedTensor& wanted = entry->second;
    if (wanted.seen) return where(std::format("'{}' repetido", *name));
    wanted.seen = true;
    ++found;
    const auto tensor_type = static_cast<ggml_type>(*type);
    if (tensor_type != wanted.type)
      return where(std::format("'{}' do tipo {} (esperado {})", *name, ggml_type_name(tensor_type), ggml_type_name(wanted.type)));
    if (shape != wanted.shape)
      return where(std::format("'{}' de forma {} (esperado {})", *name, shape_text(shape), shape_text(wanted.shape)));
    const auto bytes = tensor_bytes(tensor_type, shape, cursor.left());
    if (!bytes || !cursor.skip(*bytes)) return where("dados além do fim do arquivo");
  }
  if (found < expected.size()) {
    for (const auto& [name, tensor] : expected)
      if (!tensor.seen) return std::unexpected(std::format("faltam {} de {} tensores, entre eles '{}'", expected.size() - found, expected.size(), name));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> check_whisper_file(const fs::path& path) {
  std::error_code error;
  const uint64_t size = fs::file_size(path, error);
  if (error) return std::unexpected(std::format("não foi possível ler o tamanho: {}", error.message()));
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(std::string("não foi possível abrir o arquivo"));
  Cursor cursor(file, size);

  if (cursor.u32() != MAGIC) return std::unexpected(std::string("não começa com a marca ggml"));
  const auto header = read_header(cursor);
  if (!header) return truncated("do cabeçalho");
  if (auto checked = check_header(*header); !checked) return checked;
  if (auto checked = check_filters(cursor, *header); !checked) return checked;
  if (auto checked = check_vocabulary(cursor, *header); !checked) return checked;
  return check_tensors(cursor, *header);
}

}  // namespace parlivo::engine
