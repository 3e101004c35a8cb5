// Post-processing of one dictation with a full dictionary and both options on.

#include "engine/postprocess.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using parlivo::engine::WordReplacement;

// 50 words of dictation, with spoken punctuation, hesitations, repetitions and dictionary words.
constexpr const char* FIFTY_WORDS =
    "hmm bom dia vírgula pessoal ponto final eu eu quero falar do projeto do zap vírgula "
    "que está quase pronto ponto a reunião é às 10:30 vírgula e o orçamento ficou em R$ 2,50 "
    "ponto de interrogação éé acho que sim ponto e vírgula "
    "manda no e-mail nova linha obrigado ";

// Whole copies of the 50-word text, rounded down: 200 words give 4 copies, and fewer than 50 give
// an empty string.
std::string dictation(int words) {
  std::string text;
  for (int i = 0; i < words / 50; ++i) text += FIFTY_WORDS;
  return text;
}

std::vector<WordReplacement> dictionary() {
  std::vector<WordReplacement> rules = {
      {"zap", "WhatsApp"}, {"e-mail", "email"}, {"projeto", "Projeto Parlivo"}, {"orçamento", "orçamento"}};
  // Fills up to 50 rules after the four that match words of the dictation. Every third index gets
  // a two-word phrase: "termo4" and "termo5" stay single, while 6 becomes "termo6 composto". None
  // of these occur in the text, so they add only the cost of looking.
  for (int i = static_cast<int>(rules.size()); i < 50; ++i) {
    std::ostringstream from;
    from << "termo" << i << (i % 3 == 0 ? " composto" : "");
    rules.push_back({from.str(), "Termo " + std::to_string(i)});
  }
  return rules;
}

void BM_PostprocessDictation(benchmark::State& state) {
  const std::string text = dictation(static_cast<int>(state.range(0)));
  const std::vector<WordReplacement> rules = dictionary();
  for (auto _ : state) benchmark::DoNotOptimize(parlivo::engine::postprocess_transcript(text, true, true, rules));
  state.SetComplexityN(state.range(0));
}
// The word count set as N lets the library fit the times of the three sizes to a straight line and
// report how far they stray from it.
BENCHMARK(BM_PostprocessDictation)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

}  // namespace
