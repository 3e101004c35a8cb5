#pragma once
// The one check that a model name from a page names something directly inside the models folder.

#include <string_view>

namespace parlivo::commands {

// A Whisper file name ending in ".bin" or one of the three Parakeet package names; never empty,
// never with a separator, "..", a colon, NUL or another control character, so never a path
// outside the models folder nor the folder itself.
bool validate_model_filename(std::string_view name);

}  // namespace parlivo::commands
