#pragma once
// The error every Parakeet operation (loading, features, decoding) reports.

#include <string>

namespace parlivo::engine::parakeet {

enum class ParakeetErrorKind { Io, Ort, Audio, Model, Tokenizer, Config };

struct ParakeetError {
  ParakeetErrorKind kind;
  std::string message;
  int ort_code = 0;  // the runtime's error code, for kind Ort

  // The kind's fixed prefix followed by the message, e.g. "Model error: ...".
  std::string display() const;
};

inline ParakeetError io_error(std::string message) { return {ParakeetErrorKind::Io, std::move(message)}; }
inline ParakeetError ort_error(std::string message, int code = 0) {
  return {ParakeetErrorKind::Ort, std::move(message), code};
}
inline ParakeetError audio_error(std::string message) { return {ParakeetErrorKind::Audio, std::move(message)}; }
inline ParakeetError model_error(std::string message) { return {ParakeetErrorKind::Model, std::move(message)}; }
inline ParakeetError tokenizer_error(std::string message) {
  return {ParakeetErrorKind::Tokenizer, std::move(message)};
}
inline ParakeetError config_error(std::string message) { return {ParakeetErrorKind::Config, std::move(message)}; }

}  // namespace parlivo::engine::parakeet
