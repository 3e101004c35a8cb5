// The console self-bench run as the real program against a private PulseAudio server.

#include "pulse_server.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// Splits on newlines. A final newline adds no empty last element, so the line counts and back() in
// the tests refer to printed lines; blank lines in between are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Each test calls run first: it waits for the program to end and leaves it in child, from which
// rounds and the tests read the finished output. Another run replaces that child, so output must
// be checked before it.
class SelfBench : public testing::Test {
 protected:
  // Runs the self-bench to its end; the exit status.
  int run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), PARLIVO_BINARY);
    // Goes in front so that a TMPDIR passed by the test comes later and takes effect instead.
    env.insert(env.begin(), "TMPDIR=" + tmp.path().string());
    // A bare name without "=" removes the variable, so the program logs at its default level
    // whatever the caller's shell has set.
    env.push_back("SPDLOG_LEVEL");
    child.emplace(args, env);
    const auto status = child->wait();
    // Without an exit status the result is -1, which can't pass for a success.
    return status.value_or(-1);
  }
  std::vector<std::string> rounds() {
    std::vector<std::string> found;
    for (auto& line : lines_of(child->stdout_text()))
      if (line.starts_with("SELF-BENCH round ")) found.push_back(line);
    return found;
  }
  std::filesystem::path report() const { return tmp / "parlivo-audio-selfbench.txt"; }

  test::TempDir tmp;
  std::optional<test::Child> child;
};

TEST_F(SelfBench, DefaultRunReportsFiveRoundsOfAudio) {
  test::PulseServer pulse;
  ASSERT_EQ(run({"--audio-selfbench"}), 0) << child->stderr_text();
  const auto out = lines_of(child->stdout_text());
  // Two warm-up lines, five rounds and two closing lines make nine; the fixed indices below rely
  // on it, so a mismatch stops the test here.
  ASSERT_EQ(out.size(), 9u) << child->stdout_text();
  // Seconds are left out of the units on purpose: a dispatch that takes "1.2s" doesn't match,
  // while the finished warm-up on the next line may.
  EXPECT_TRUE(std::regex_match(out[0], std::regex("SELF-BENCH: warm_up despachado em [0-9.]+(ns|µs|ms)")));
  EXPECT_TRUE(std::regex_match(out[1], std::regex("SELF-BENCH: warm-up concluído em [0-9.]+(ns|µs|ms|s)"))) << out[1];
  // Groups 2 to 4 are the time units, so the round number is match[1] and the sample count
  // match[5].
  const std::regex round(
      "SELF-BENCH round ([0-9]+): start→ready=[0-9.]+(ns|µs|ms|s) stop→samples=[0-9.]+(ns|µs|ms|s) "
      "cycle_total=[0-9.]+(ms|s) samples=([0-9]+) \\(([0-9]+\\.[0-9]) ms de áudio @16 kHz mono\\)");
  for (int i = 0; i < 5; ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(out[2 + i], match, round)) << out[2 + i];
    EXPECT_EQ(match[1], std::to_string(i));
    // How many depends on the machine's timing (bench/audio_bench.cpp measures it); some there are.
    EXPECT_GT(std::stoi(match[5]), 0) << out[2 + i];
  }
  EXPECT_EQ(out[7], "SELF-BENCH: concluído com 5 rodadas");
  EXPECT_EQ(out[8], "SELF-BENCH: relatório em " + report().string());
  // The report repeats the console output byte for byte, including the line that names the report.
  EXPECT_EQ(test::read_file(report()), child->stdout_text());
  // The worker's own lines go to the console log at the default "info".
  EXPECT_THAT(child->stderr_text(), HasSubstr("audio: warm-up stream pré-aberto em"));
  EXPECT_THAT(child->stderr_text(), HasSubstr("audio: stop→"));
}

TEST_F(SelfBench, OptionValues) {
  test::PulseServer pulse;
  struct Case {
    std::vector<std::string> args;
    size_t rounds;
  };
  // Zero is a valid count, a plus sign is accepted and the first of two --rounds wins, giving 2
  // and not 4. A negative, non-numeric, too large, space-led or missing value falls back to the
  // default of 5.
  const Case cases[] = {
      {{"--rounds", "0", "--audio-selfbench"}, 0},
      {{"--audio-selfbench", "--rounds", "+2", "--rounds", "4", "--capture-ms", "0"}, 2},
      {{"--audio-selfbench", "--capture-ms", "10", "--rounds", "-3"}, 5},
      {{"--audio-selfbench", "--capture-ms", "10", "--rounds", "abc"}, 5},
      {{"--audio-selfbench", "--capture-ms", "10", "--rounds", "99999999999"}, 5},
      {{"--audio-selfbench", "--capture-ms", "10", "--rounds", " 1"}, 5},
      {{"--audio-selfbench", "--capture-ms", "10", "--rounds"}, 5},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run(c.args), 0) << child->stderr_text();
    const auto found = rounds();
    EXPECT_EQ(found.size(), c.rounds) << testing::PrintToString(c.args);
    for (size_t i = 0; i < found.size(); ++i) EXPECT_THAT(found[i], testing::StartsWith("SELF-BENCH round " + std::to_string(i) + ":"));
    EXPECT_THAT(child->stdout_text(), HasSubstr("SELF-BENCH: concluído com " + std::to_string(c.rounds) + " rodadas\n"));
  }
  // A zero capture length stops right after the start.
  ASSERT_EQ(run({"--audio-selfbench", "--rounds", "1", "--capture-ms", "0"}), 0);
  // The space after the digits rules out a fourth one: at most 999 samples, about 62 ms at 16 kHz.
  EXPECT_THAT(rounds().at(0), testing::ContainsRegex("samples=[0-9]{1,3} "));
}

TEST_F(SelfBench, UnwritableTemporaryFolderStillReports) {
  test::PulseServer pulse;
  const auto missing = tmp / "missing";
  ASSERT_EQ(run({"--audio-selfbench", "--rounds", "1"}, {"TMPDIR=" + missing.string()}), 0) << child->stderr_text();
  // The program neither creates the missing folder nor fails over it; it still names the path
  // where the report would have been.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(rounds().size(), 1u);
  EXPECT_EQ(lines_of(child->stdout_text()).back(), "SELF-BENCH: relatório em " + (missing / "parlivo-audio-selfbench.txt").string());
}

TEST_F(SelfBench, WithoutMicrophoneStopsWithTheReason) {
  test::PulseServer pulse({.with_sink = false});
  const int status = run({"--audio-selfbench", "--rounds", "2"});
  EXPECT_NE(status, 0);
  EXPECT_THAT(child->stderr_text(),
              HasSubstr("iniciar gravação no self-bench: Nenhum microfone encontrado. Verifique o dispositivo de entrada padrão."));
  EXPECT_TRUE(rounds().empty());
  // The report exists even though the run failed, and holds what was printed before the first
  // recording.
  EXPECT_THAT(test::read_file(report()), HasSubstr("SELF-BENCH: warm-up concluído em"));
}

}  // namespace
}  // namespace parlivo
