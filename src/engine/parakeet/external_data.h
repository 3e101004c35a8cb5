#pragma once
// ONNX files may keep their weights in separate files named inside the model. The runtime
// opens whatever those names say, so a package's model must only name files inside its folder.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace parlivo::engine::parakeet {

// Every external-data location named by the model bytes (initialisers, node attributes,
// subgraphs and functions), in file order. Malformed bytes end the walk; the runtime reports them.
std::vector<std::string> external_data_locations(std::string_view model_bytes);

// Whether a location stays inside the model's folder: relative, without ".." escaping it.
bool location_stays_inside(std::string_view location);

// Reads the model file and refuses it when a location leaves its folder; the text names the
// offending location.
std::expected<void, std::string> check_external_data(const std::filesystem::path& model_file);

}  // namespace parlivo::engine::parakeet
