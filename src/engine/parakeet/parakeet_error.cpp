/*
 * Turns an error into display text by finding its kind in a fixed table of prefixes and putting
 * the match before the message.
 */
#include "engine/parakeet/parakeet_error.h"

#include <array>
#include <utility>

namespace parlivo::engine::parakeet {

std::string ParakeetError::display() const {
  static constexpr std::array<std::pair<ParakeetErrorKind, const char*>, 6> PREFIXES{{
      {ParakeetErrorKind::Io, "IO error: "},
      {ParakeetErrorKind::Ort, "ONNX Runtime error: "},
      {ParakeetErrorKind::Audio, "Audio processing error: "},
      {ParakeetErrorKind::Model, "Model error: "},
      {ParakeetErrorKind::Tokenizer, "Tokenizer error: "},
      {ParakeetErrorKind::Config, "Config error: "},
  }};
  for (const auto& [k, prefix] : PREFIXES)
    if (k == kind) return prefix + message;
  // Reached only for a kind that has no row in the table; the message then stands without a
  // prefix.
  return message;
}

}  // namespace parlivo::engine::parakeet
