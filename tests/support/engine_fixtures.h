#pragma once
// Synthetic Whisper models for the engine tests.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlivo::test {

// Writes a synthetic ggml Whisper file (tools/make_whisper_model.py). With `text`, every
// transcription of the model is that text; without, it is random words. `fields` ("n_text_ctx=8")
// replace header numbers, the tensors shaped to match.
void make_whisper_model(const std::filesystem::path& path, const std::optional<std::string>& text = {},
                        const std::string& dims = "test", const std::vector<std::string>& fields = {});

}  // namespace parlivo::test
