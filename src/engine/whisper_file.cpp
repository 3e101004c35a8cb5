#include "engine/whisper_file.h"

#include <ggml.h>

#include <array>
#include <cstdint>
#include <format>
#include <fstream>
#include <optional>
#include <string_view>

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
      out_of_range("n_text_ctx", h.n_text_ctx, 1, MOST_TEXT_CONTEXT),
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
  return {};
}

// Reads the file front to back, knowing how much is left.
class Cursor {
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

  bool skip(uint64_t count) {
    if (count > left_) return false;
    if (count > 0 && !file_.seekg(static_cast<std::streamoff>(count), std::ios::cur)) return false;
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
  for (int32_t i = 0; i < *count; ++i) {
    const auto length = cursor.u32();
    if (!length || !cursor.skip(*length)) return truncated("do vocabulário");
  }
  return {};
}

// The data size of one tensor, when the file can hold it at all.
std::optional<uint64_t> tensor_bytes(int32_t type, const std::array<int32_t, MOST_TENSOR_DIMS>& dims, int32_t count,
                                     uint64_t room) {
  const auto t = static_cast<ggml_type>(type);
  const auto block = static_cast<uint64_t>(ggml_blck_size(t));
  if (static_cast<uint64_t>(dims[0]) % block != 0) return std::nullopt;
  uint64_t bytes = static_cast<uint64_t>(dims[0]) / block * ggml_type_size(t);
  if (bytes > room) return std::nullopt;
  for (int32_t i = 1; i < count; ++i) {
    // Checked against the room left before each product, so the product cannot overflow.
    if (bytes > 0 && static_cast<uint64_t>(dims[i]) > room / bytes) return std::nullopt;
    bytes *= static_cast<uint64_t>(dims[i]);
  }
  return bytes;
}

Result check_tensors(Cursor& cursor) {
  for (int index = 0; cursor.left() > 0; ++index) {
    const auto where = [&](std::string_view what) { return std::unexpected(std::format("tensor {}: {}", index, what)); };
    const auto dims = cursor.i32();
    const auto name_length = cursor.i32();
    const auto type = cursor.i32();
    if (!dims || !name_length || !type) return where("cabeçalho incompleto");
    if (*dims < 1 || *dims > MOST_TENSOR_DIMS) return where(std::format("{} dimensões", *dims));
    if (*name_length < 1 || *name_length > MOST_TENSOR_NAME_LENGTH) return where(std::format("nome de {} bytes", *name_length));
    if (!known_tensor_type(*type)) return where(std::format("tipo de elemento desconhecido ({})", *type));
    std::array<int32_t, MOST_TENSOR_DIMS> shape{1, 1, 1, 1};
    for (int32_t i = 0; i < *dims; ++i) {
      const auto extent = cursor.i32();
      if (!extent) return where("cabeçalho incompleto");
      if (*extent < 1) return where(std::format("dimensão {}", *extent));
      shape[static_cast<size_t>(i)] = *extent;
    }
    if (!cursor.skip(static_cast<uint64_t>(*name_length))) return where("nome incompleto");
    const auto bytes = tensor_bytes(*type, shape, *dims, cursor.left());
    if (!bytes || !cursor.skip(*bytes)) return where("dados além do fim do arquivo");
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
  return check_tensors(cursor);
}

}  // namespace parlivo::engine
