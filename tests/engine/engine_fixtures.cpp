/*
 * Makes inputs for the engine tests by running command-line tools as child processes, and decodes
 * a WAV file back into floats. Both makers share one helper that waits for the child and throws
 * with its error output on a non-zero exit, so a test stops at the broken step. The reader walks
 * the file's chunks itself and throws when there is no data chunk.
 */
#include "engine_fixtures.h"

#include "test_support.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace parlivo::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void run(std::vector<std::string> argv) {
  // Copied first because argv is moved into the child on the next line.
  const std::string shown = argv.front();
  Child child(std::move(argv));
  const auto status = child.wait(120s);
  if (status != 0) throw std::runtime_error(shown + " failed: " + child.stderr_text());
}

}  // namespace

void make_whisper_model(const fs::path& path, const std::optional<std::string>& text, const std::string& dims) {
  std::vector<std::string> argv = {"python3", std::string(PARLIVO_TOOLS_DIR) + "/make_whisper_model.py", path.string(),
                                   "--dims", dims};
  if (text) argv.insert(argv.end(), {"--text", *text});
  run(argv);
}

void make_speech_wav(const fs::path& wav, const std::string& text) {
  const fs::path raw = wav.string() + ".espeak.wav";
  run({"espeak-ng", "-v", "pt", "-w", raw.string(), text});
  run({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string()});
  fs::remove(raw);
}

std::vector<float> read_wav_samples(const fs::path& wav) {
  const std::string bytes = read_file(wav);
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error("not a WAV file: " + wav.string());
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // A declared size beyond the end of the file is cut to the bytes present; dividing by 2
      // drops an odd last byte.
      std::vector<float> samples(std::min<size_t>(size, bytes.size() - at - 8) / 2);
      for (size_t i = 0; i < samples.size(); ++i) {
        int16_t s;
        std::memcpy(&s, bytes.data() + at + 8 + 2 * i, 2);
        samples[i] = static_cast<float>(s) / 32768.0f;
      }
      return samples;
    }
    // Odd chunks carry a pad byte: a size of 5 moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error("no data chunk in " + wav.string());
}

}  // namespace parlivo::test
