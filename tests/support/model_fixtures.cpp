/*
 * Writes synthetic model files of a requested size, and sets up the process state that tests of
 * them need. A Whisper file is assembled in memory as header, filters, vocabulary and tensors,
 * while a Parakeet package is written file by file from the engine's own list of names and least
 * sizes. Padding goes where a reader of the format accepts it: a long vocabulary entry, an unknown
 * protobuf field or trailing spaces. Two guard classes redirect the user folders and drop the root
 * override of file permissions for as long as they live.
 */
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

namespace {

// The smallest layout a Whisper file of the ggml format can have and still be whole: one layer
// each way and a four-wide state, f16 weights, zero data.
constexpr int32_t FIXTURE_VOCABULARY = 51865, FIXTURE_AUDIO_CTX = 1500, FIXTURE_TEXT_CTX = 448, FIXTURE_STATE = 4,
                  FIXTURE_MELS = 80, FIXTURE_BINS = 201, F32 = 0, F16 = 1;

struct FixtureTensor {
  std::string name;
  int32_t type;
  std::vector<int32_t> shape;  // innermost first
};

// Lists the tensors in the order they are written. The encoder block has 6 + 9 = 15 tensors and
// the decoder block, with cross attention, 6 + 18 = 24; the 11 outside the blocks bring the total
// to 50.
std::vector<FixtureTensor> fixture_tensors() {
  const int32_t s = FIXTURE_STATE;
  std::vector<FixtureTensor> tensors = {
      {"encoder.positional_embedding", F32, {s, FIXTURE_AUDIO_CTX}},
      {"encoder.conv1.weight", F16, {3, FIXTURE_MELS, s}},
      {"encoder.conv1.bias", F32, {1, s}},
      {"encoder.conv2.weight", F16, {3, s, s}},
      {"encoder.conv2.bias", F32, {1, s}},
      {"encoder.ln_post.weight", F32, {s}},
      {"encoder.ln_post.bias", F32, {s}},
  };
  auto block = [&](const std::string& prefix, bool cross) {
    for (const auto& [name, type, shape] : std::vector<FixtureTensor>{{"mlp_ln.weight", F32, {s}},
                                                                      {"mlp_ln.bias", F32, {s}},
                                                                      {"mlp.0.weight", F16, {s, 4 * s}},
                                                                      {"mlp.0.bias", F32, {4 * s}},
                                                                      {"mlp.2.weight", F16, {4 * s, s}},
                                                                      {"mlp.2.bias", F32, {s}}})
      tensors.push_back({prefix + name, type, shape});
    for (const std::string attention : {"attn", "cross_attn"}) {
      if (attention == "cross_attn" && !cross) continue;
      for (const auto& [name, type, shape] :
           std::vector<FixtureTensor>{{"_ln.weight", F32, {s}}, {"_ln.bias", F32, {s}}, {".query.weight", F16, {s, s}},
                                      {".query.bias", F32, {s}}, {".key.weight", F16, {s, s}}, {".value.weight", F16, {s, s}},
                                      {".value.bias", F32, {s}}, {".out.weight", F16, {s, s}}, {".out.bias", F32, {s}}})
        tensors.push_back({prefix + attention + name, type, shape});
    }
  };
  block("encoder.blocks.0.", false);
  tensors.push_back({"decoder.positional_embedding", F32, {s, FIXTURE_TEXT_CTX}});
  tensors.push_back({"decoder.token_embedding.weight", F16, {s, FIXTURE_VOCABULARY}});
  tensors.push_back({"decoder.ln.weight", F32, {s}});
  tensors.push_back({"decoder.ln.bias", F32, {s}});
  block("decoder.blocks.0.", true);
  return tensors;
}

// Writes the low byte first whatever the host's byte order: 1500 (0x05DC) becomes DC 05 00 00.
void put_i32(std::string& out, int32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(static_cast<uint32_t>(value) >> (8 * i) & 0xFF));
}

// The bytes of a whole model whose vocabulary is the space, which every pass looks up, and an
// entry of `token` bytes; with `token` 0 the smallest such file.
std::string fixture_model(uint64_t token) {
  // The ggml magic 0x67676d6c as it lies in a little-endian file.
  std::string out = "lmgg";
  for (int32_t field : {FIXTURE_VOCABULARY, FIXTURE_AUDIO_CTX, FIXTURE_STATE, 1, 1, FIXTURE_TEXT_CTX, FIXTURE_STATE, 1, 1,
                        FIXTURE_MELS, F16, FIXTURE_MELS, FIXTURE_BINS})
    put_i32(out, field);
  // The mel filter bank follows its two dimensions directly: 80 * 201 floats of 4 bytes, 64320
  // zero bytes.
  out.append(size_t{4} * FIXTURE_MELS * FIXTURE_BINS, '\0');
  put_i32(out, 2);
  put_i32(out, 1);
  out += ' ';
  // The length field has 32 bits, so `token` must stay below 2^31.
  put_i32(out, static_cast<int32_t>(token));
  out.append(token, 'a');
  for (const FixtureTensor& tensor : fixture_tensors()) {
    put_i32(out, static_cast<int32_t>(tensor.shape.size()));
    put_i32(out, static_cast<int32_t>(tensor.name.size()));
    put_i32(out, tensor.type);
    size_t elements = 1;
    for (int32_t extent : tensor.shape) {
      put_i32(out, extent);
      elements *= static_cast<size_t>(extent);
    }
    out += tensor.name;
    // The data length must match the type and extents just written, or a reader loses its place at
    // the next tensor. encoder.conv1.weight has 3 * 80 * 4 = 960 elements, so 1920 bytes as f16.
    out.append(elements * (tensor.type == F32 ? 4 : 2), '\0');
  }
  return out;
}

}  // namespace

void write_whisper_file(const fs::path& path, uint64_t size, std::string_view head) {
  fs::create_directories(path.parent_path());
  const uint64_t smallest_model = fixture_model(0).size();
  if (head == "lmgg" && size >= smallest_model) {
    // The second vocabulary entry grows the file byte for byte, so giving it the whole difference
    // hits `size` exactly.
    write_file(path, fixture_model(size - smallest_model));
    return;
  }
  {
    // The inner block closes the stream, so the head is on disk before the resize extends the file
    // with zeros. A head longer than `size` is cut.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(head.data(), static_cast<std::streamsize>(std::min<uint64_t>(head.size(), size)));
  }
  fs::resize_file(path, size);
}

namespace {

// Protobuf's base-128 form: seven bits a byte, lowest first, with the high bit set while more
// follow. 300 becomes AC 02.
void append_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

size_t varint_size(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) value >>= 7, ++size;
  return size;
}

}  // namespace

// A missing file counts as empty and is created by the append; one that is already long enough
// stays untouched.
void pad_onnx_file(const fs::path& file, uint64_t least) {
  const uint64_t size = fs::exists(file) ? fs::file_size(file) : 0;
  if (size >= least) return;
  std::string field;
  // Field number 1000 with wire type 2 (length-delimited) gives the tag 8002, which takes two
  // bytes.
  append_varint(field, (1000u << 3) | 2u);
  // The first guess assumes a one-byte length, and the loops correct it once the length needs
  // more. From an empty file to 1000 bytes, 997 would total 2 + 2 + 997 = 1001, so the payload
  // drops to 996.
  uint64_t payload = least - size - field.size() - 1;
  while (field.size() + varint_size(payload) + payload + size < least) ++payload;
  while (field.size() + varint_size(payload) + payload + size > least && payload > 0) --payload;
  append_varint(field, payload);
  field.append(payload, '\0');
  std::ofstream(file, std::ios::binary | std::ios::app) << field;
}

void write_parakeet_package(const fs::path& folder, std::optional<std::string_view> short_file) {
  const auto* package = engine::find_parakeet_package(folder.filename().string());
  if (!package) throw std::invalid_argument("not a package id: " + folder.string());
  fs::create_directories(folder);
  for (const auto& file : package->files) {
    const fs::path path = folder / file.file_name;
    const uint64_t size = file.least_size - (short_file == file.file_name ? 1 : 0);
    const std::string name(file.file_name);
    // pad_onnx_file appends to what it finds, so a file from an earlier call has to go first.
    fs::remove(path);
    if (name.ends_with(".onnx")) {
      pad_onnx_file(path, size);
      continue;
    }
    std::string head;
    if (name == "vocab.txt") head = "\u2581a 0\n";  // then a line of zeros, without an id
    if (name == "tokenizer.json") {
      head = R"({"model":{"vocab":{"a":0}}})";
      // JSON allows spaces after the document but not zero bytes, so the tokenizer is filled here
      // and the resize below changes nothing. The least size must not be smaller than the head.
      head.append(size - head.size(), ' ');
    }
    write_file(path, head);
    fs::resize_file(path, size);
  }
}

// Creates the home and data folders; models() and downloads() just name paths, which a test makes
// when it needs them.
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

// Both capabilities are numbered below 32, so their bits lie in the first of the two data words.
constexpr uint32_t OVERRIDE_BITS = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Version 3 splits the capability sets over two 32-bit structs, hence the array of two. Pid 0
// means the calling thread.
bool read_caps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool write_caps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

// Clears the bits from the effective set and leaves the permitted set alone, which is what lets
// the destructor raise them again. The raw call changes the calling thread, and threads it starts
// later inherit the result, so create this guard before them.
ObeyFilePermissions::ObeyFilePermissions() {
  __user_cap_data_struct data[2]{};
  if (!read_caps(data)) return;
  saved_[0] = data[0].effective;
  saved_[1] = data[1].effective;
  data[0].effective &= ~OVERRIDE_BITS;
  active_ = write_caps(data);
}

// Reads the current sets again so that just the effective words are put back. It must run on the
// thread that constructed the guard, since capabilities belong to a thread.
ObeyFilePermissions::~ObeyFilePermissions() {
  __user_cap_data_struct data[2]{};
  if (!active_ || !read_caps(data)) return;
  data[0].effective = saved_[0];
  data[1].effective = saved_[1];
  write_caps(data);
}

}  // namespace parlivo::test
