#include "engine/parakeet/external_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <format>
#include <optional>

namespace parlivo::engine::parakeet {
namespace {

// The ONNX messages that can hold tensors, the one that names their files, and the contents of
// any other group.
enum class Message { Model, TrainingInfo, Function, Graph, Node, Attribute, SparseTensor, Tensor, Entry, Other };

// Protobuf's own nesting limit: its parser refuses deeper messages and groups.
constexpr int MAX_DEPTH = 100;

enum WireType : uint32_t { Varint = 0, Fixed64 = 1, Delimited = 2, StartGroup = 3, EndGroup = 4, Fixed32 = 5 };

using Walk = std::expected<void, WalkError>;

std::optional<Message> child_message(Message parent, uint32_t field) {
  switch (parent) {
    case Message::Model:
      if (field == 7) return Message::Graph;
      if (field == 20) return Message::TrainingInfo;
      if (field == 25) return Message::Function;
      break;
    case Message::TrainingInfo:
      if (field == 1 || field == 2) return Message::Graph;
      break;
    case Message::Function:
      if (field == 7) return Message::Node;
      if (field == 11) return Message::Attribute;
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
    case Message::Other: break;
  }
  return std::nullopt;
}

std::optional<uint64_t> read_varint(std::string_view& in, int max_bytes = 10) {
  uint64_t value = 0;
  for (int i = 0; i < max_bytes && !in.empty(); ++i) {
    const auto byte = static_cast<uint8_t>(in.front());
    in.remove_prefix(1);
    value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) return value;
  }
  return std::nullopt;
}

bool skip(std::string_view& in, size_t bytes) {
  if (in.size() < bytes) return false;
  in.remove_prefix(bytes);
  return true;
}

// Walks the model bytes by protobuf's rules: every wire type, groups that end at the end tag of
// their own number, field numbers from 1, the nesting limit. The walk fails where that parser
// fails, and also where it might read on past a field the walk does not follow, since such a
// field could hide a location.
class ModelWalk {
 public:
  ModelWalk(std::string_view file, std::vector<std::string>& locations) : file_(file), locations_(locations) {}

  // One message of `kind`: all of `in` for a length-delimited one, or a group's body through
  // the end tag of `group`, which is consumed.
  Walk message(std::string_view& in, Message kind, int depth, std::optional<uint32_t> group) {
    // The runtime may allow deeper nesting than protobuf's default.
    if (depth > MAX_DEPTH) return fail(in, std::format("nested deeper than {} levels", MAX_DEPTH), false);
    // An Entry's key and value; a later field replaces an earlier one, and a value left out is empty.
    std::optional<std::string_view> key;
    std::string_view value;
    auto end_message = [&] {
      if (key == "location") locations_.emplace_back(value);
    };
    while (!in.empty()) {
      const std::string_view at = in;
      const auto tag = read_varint(in, 5);
      if (!tag) return fail(at, "unreadable field tag");
      // Protobuf keeps the low 32 bits of a tag, so it would read another field number here.
      if (*tag > UINT32_MAX) return fail(at, "field tag past 32 bits", false);
      const auto number = static_cast<uint32_t>(*tag >> 3);
      if (number == 0) return fail(at, "field number 0");
      const auto child = child_message(kind, number);
      switch (*tag & 7) {
        case Varint:
          if (!read_varint(in)) return fail(at, "truncated number");
          break;
        case Fixed64:
          if (!skip(in, 8)) return fail(at, "truncated 64-bit field");
          break;
        case Fixed32:
          if (!skip(in, 4)) return fail(at, "truncated 32-bit field");
          break;
        case Delimited: {
          const auto length = read_varint(in);
          if (!length || *length > in.size()) return fail(at, "length past the end of its message");
          std::string_view body = in.substr(0, *length);
          in.remove_prefix(*length);
          if (kind == Message::Entry && number == 1) key = body;
          if (kind == Message::Entry && number == 2) value = body;
          if (child)
            if (auto walked = message(body, *child, depth + 1, std::nullopt); !walked) return walked;
          break;
        }
        case StartGroup:
          // A group where a message is due is read as that message: a parser that accepts the
          // group encoding for message fields must not find more than this walk did.
          if (auto walked = message(in, child.value_or(Message::Other), depth + 1, number); !walked) return walked;
          break;
        case EndGroup:
          if (group != number) return fail(at, std::format("end of group {} that was not started", number));
          end_message();
          return {};
        default: return fail(at, std::format("wire type {}", *tag & 7));
      }
    }
    if (group) return fail(in, std::format("group {} without its end", *group));
    end_message();
    return {};
  }

 private:
  Walk fail(std::string_view at, std::string_view what, bool protobuf_refuses = true) const {
    return std::unexpected(
        WalkError{.what = std::format("{} at byte {}", what, at.data() - file_.data()), .protobuf_refuses = protobuf_refuses});
  }

  std::string_view file_;
  std::vector<std::string>& locations_;
};

}  // namespace

std::expected<std::vector<std::string>, WalkError> external_data_locations(std::string_view model_bytes) {
  std::vector<std::string> locations;
  ModelWalk walk(model_bytes, locations);
  std::string_view in = model_bytes;
  if (auto walked = walk.message(in, Message::Model, 0, std::nullopt); !walked) return std::unexpected(walked.error());
  return locations;
}

bool location_stays_inside(std::string_view location) {
  if (location.empty() || location.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path path(location);
  if (path.has_root_path()) return false;
  const auto normal = path.lexically_normal();
  return !normal.empty() && *normal.begin() != "..";
}

namespace {

using Locations = std::expected<std::vector<std::string>, WalkError>;

// The walk of a regular, non-empty file's bytes; none when it cannot be mapped.
std::optional<Locations> walk_model_file(const std::filesystem::path& model_file) {
  const int fd = ::open(model_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<size_t>(info.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return std::nullopt;
  Locations locations = external_data_locations({static_cast<const char*>(mapped), size});
  ::munmap(mapped, size);
  return locations;
}

}  // namespace

std::expected<void, std::string> check_model_readable(const std::filesystem::path& model_file) {
  const std::optional<Locations> walked = walk_model_file(model_file);
  if (!walked) return std::unexpected("não pôde ser lido como arquivo");
  if (!*walked && walked->error().protobuf_refuses) return std::unexpected(walked->error().what);
  return {};
}

std::expected<void, std::string> check_external_data(const std::filesystem::path& model_file) {
  // The runtime reports what cannot be opened.
  const std::optional<Locations> walked = walk_model_file(model_file);
  if (!walked) return {};
  const Locations& locations = *walked;
  // Bytes protobuf refuses never reach the external data; the runtime says what is wrong with them.
  if (!locations && locations.error().protobuf_refuses) return {};
  if (!locations)
    return std::unexpected(std::format("{} cannot be checked for external data: {}", model_file.string(), locations.error().what));
  for (const auto& location : *locations)
    if (!location_stays_inside(location))
      return std::unexpected(std::format("External data location '{}' of {} is outside the model folder", location,
                                         model_file.string()));
  return {};
}

}  // namespace parlivo::engine::parakeet
