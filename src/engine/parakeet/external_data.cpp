#include "engine/parakeet/external_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <format>
#include <functional>
#include <optional>

namespace parlivo::engine::parakeet {
namespace {

// Field numbers of the ONNX messages that can hold tensors.
enum class Message { Model, Function, Graph, Node, Attribute, SparseTensor, Tensor, Entry };

struct Field {
  uint32_t number;
  std::string_view bytes;  // payload of a length-delimited field, else empty
  bool delimited;
};

std::optional<uint64_t> read_varint(std::string_view& in) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<uint8_t>(in.front());
    in.remove_prefix(1);
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return value;
  }
  return std::nullopt;
}

// Calls `visit` for every field; false when the bytes are not a well-formed message.
bool for_each_field(std::string_view in, const std::function<void(const Field&)>& visit) {
  while (!in.empty()) {
    const auto key = read_varint(in);
    if (!key) return false;
    const auto number = static_cast<uint32_t>(*key >> 3);
    switch (*key & 7) {
      case 0:
        if (!read_varint(in)) return false;
        break;
      case 1:
        if (in.size() < 8) return false;
        in.remove_prefix(8);
        break;
      case 2: {
        const auto length = read_varint(in);
        if (!length || *length > in.size()) return false;
        visit({number, in.substr(0, *length), true});
        in.remove_prefix(*length);
        break;
      }
      case 5:
        if (in.size() < 4) return false;
        in.remove_prefix(4);
        break;
      default:
        return false;
    }
  }
  return true;
}

std::optional<Message> child_message(Message parent, uint32_t field) {
  switch (parent) {
    case Message::Model:
      if (field == 7) return Message::Graph;
      if (field == 25) return Message::Function;
      break;
    case Message::Function:
      if (field == 7) return Message::Node;
      break;
    case Message::Graph:
      if (field == 1) return Message::Node;
      if (field == 5) return Message::Tensor;
      if (field == 15) return Message::SparseTensor;
      break;
    case Message::Node:
      if (field == 5) return Message::Attribute;
      break;
    case Message::Attribute:
      if (field == 5 || field == 10) return Message::Tensor;
      if (field == 6 || field == 11) return Message::Graph;
      if (field == 22 || field == 23) return Message::SparseTensor;
      break;
    case Message::SparseTensor:
      if (field == 1 || field == 2) return Message::Tensor;
      break;
    case Message::Tensor:
      if (field == 13) return Message::Entry;
      break;
    case Message::Entry:
      break;
  }
  return std::nullopt;
}

bool walk(std::string_view bytes, Message kind, int depth, std::vector<std::string>& locations) {
  if (depth > 64) return false;
  if (kind == Message::Entry) {
    std::string_view key, value;
    if (!for_each_field(bytes, [&](const Field& f) {
          if (f.number == 1) key = f.bytes;
          if (f.number == 2) value = f.bytes;
        }))
      return false;
    if (key == "location") locations.emplace_back(value);
    return true;
  }
  bool well_formed = true;
  const bool parsed = for_each_field(bytes, [&](const Field& f) {
    if (!well_formed) return;
    if (auto child = child_message(kind, f.number); child && f.delimited)
      well_formed = walk(f.bytes, *child, depth + 1, locations);
  });
  return parsed && well_formed;
}

}  // namespace

std::vector<std::string> external_data_locations(std::string_view model_bytes) {
  std::vector<std::string> locations;
  walk(model_bytes, Message::Model, 0, locations);
  return locations;
}

bool location_stays_inside(std::string_view location) {
  if (location.empty() || location.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path path(location);
  if (path.has_root_path()) return false;
  const auto normal = path.lexically_normal();
  return !normal.empty() && *normal.begin() != "..";
}

std::expected<void, std::string> check_external_data(const std::filesystem::path& model_file) {
  const int fd = ::open(model_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};  // the runtime reports what cannot be opened
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    ::close(fd);
    return {};
  }
  const auto size = static_cast<size_t>(info.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return {};
  const auto locations = external_data_locations({static_cast<const char*>(mapped), size});
  ::munmap(mapped, size);
  for (const auto& location : locations)
    if (!location_stays_inside(location))
      return std::unexpected(std::format("External data location '{}' of {} is outside the model folder", location,
                                         model_file.string()));
  return {};
}

}  // namespace parlivo::engine::parakeet
