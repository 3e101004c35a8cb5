#pragma once
// ONNX files may keep their weights in separate files named inside the model. The runtime
// opens whatever those names say, so a package's model must only name files inside its folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::engine::parakeet {

// Why the model bytes could not be walked.
struct WalkError {
  std::string what;  // the fault and the byte it starts at
  // Protobuf's parser fails on these bytes too; else it might read them (a tag with more than
  // 32 bits, deeper nesting), and what it finds there is unknown.
  bool protobuf_refuses = true;
};

// Every external-data location named by the model bytes (initialisers, node attributes,
// subgraphs, functions and training graphs), in file order, read by protobuf's rules.
std::expected<std::vector<std::string>, WalkError> external_data_locations(std::string_view model_bytes);

// Whether a location stays inside the model's folder: relative, without ".." escaping it.
bool location_stays_inside(std::string_view location);

// Nothing when protobuf can read the model file's bytes as a message (what the runtime makes of
// the message is the runtime's to say); else the fault, e.g. "wire type 7 at byte 3". Maps the
// file and follows only the messages that can hold tensors, skipping the weights themselves.
std::expected<void, std::string> check_model_readable(const std::filesystem::path& model_file);

// Reads the model file and refuses it when a location leaves its folder, or when its bytes
// cannot be walked but protobuf might read them; the text names the offending location or byte.
// Bytes protobuf refuses are left to the runtime, which reports them.
std::expected<void, std::string> check_external_data(const std::filesystem::path& model_file);

}  // namespace parlivo::engine::parakeet
