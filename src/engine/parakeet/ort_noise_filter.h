#pragma once
// ONNX Runtime as packaged here re-registers the ONNX operator schemas when the first session
// is made and reports each one (about 630 lines) on std::cerr. They are harmless; this keeps
// them out of the user's console.

#include <streambuf>
#include <string_view>

namespace parlivo::engine::parakeet {

// Whether a whole line (without its line feed) is one of those reports.
bool is_schema_registration_noise(std::string_view line);

// A stream buffer that forwards everything to `target` except those lines (and the empty line
// the runtime writes after each).
std::streambuf* make_schema_noise_filter(std::streambuf* target);

// Puts the filter in front of std::cerr once for the process.
void silence_schema_registration_noise();

}  // namespace parlivo::engine::parakeet
