#pragma once
// Synthetic Whisper models and real speech recordings for the engine tests.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlivo::test {

// Writes a synthetic ggml Whisper file (tools/make_whisper_model.py). With `text`, every
// transcription of the model is that text; without, it is random words.
void make_whisper_model(const std::filesystem::path& path, const std::optional<std::string>& text = {},
                        const std::string& dims = "test");

// Spoken Portuguese from espeak-ng, converted by sox to a 16 kHz mono WAV at `wav`.
void make_speech_wav(const std::filesystem::path& wav, const std::string& text);

// The samples of a 16-bit PCM mono WAV file, scaled to -1..1.
std::vector<float> read_wav_samples(const std::filesystem::path& wav);

}  // namespace parlivo::test
