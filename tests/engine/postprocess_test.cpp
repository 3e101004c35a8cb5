/*
 * Checks the clean-up of a transcript, first step by step through tables of input and expected
 * text, then as a whole through postprocess_transcript. Spoken punctuation becomes symbols with
 * blanks around them, the user's word rules work on that text, and the spacing step tidies what
 * both leave behind. When phrasing is to be improved, hesitations are dropped next and sentence
 * starts capitalized last. The order matters, because each step relies on the form the one before
 * it leaves. The steps turn text into text without shared state, so the cases do not depend on
 * each other.
 */
#include "base/text_util.h"
#include "engine/postprocess.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace parlivo::engine {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

// Takes any callable from text to text, so one loop serves the steps that need no settings. The
// marks around the input in the message make leading and trailing blanks visible.
template <typename Step>
void expect_cases(Step step, const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) EXPECT_EQ(step(c.input), c.expected) << "input: «" << c.input << "»";
}

TEST(ReplacePhrase, MatchesWholeWordsInAnyCase) {
  struct Case {
    std::string text, from, to, expected;
  };
  // Matches are taken from left to right without overlap, so "a a" in "a a a" gives "X a". Blanks
  // around the phrase are ignored, but those in the replacement are kept. A combining accent
  // belongs to the word, so "ponto" does not match when U+0301 follows. "İ" takes two bytes and
  // its lower case three, while the Kelvin sign U+212A shrinks from three to one, so positions
  // found in lower-cased text cannot be used directly in the original.
  const std::vector<Case> cases = {
      {"olá vírgula tudo", "vírgula", ",", "olá , tudo"},
      {"Vírgula e VÍRGULA", "vírgula", ",", ", e ,"},
      {"vírgulas e apontou e pontos", "ponto", ".", "vírgulas e apontou e pontos"},
      {"vírgulas", "vírgula", ",", "vírgulas"},
      // Punctuation, dashes and ellipses end a word; letters, digits, "_" and accents do not.
      {"vírgula… ponto—", "vírgula", ",", ",… ponto—"},
      {"vírgula… ponto—", "ponto", ".", "vírgula… .—"},
      {"ponto1 _ponto ponto_ ponto", "ponto", ".", "ponto1 _ponto ponto_ ."},
      {"pontó ponto\u0301", "ponto", ".", "pontó ponto\u0301"},
      {"👍ponto👍", "ponto", ".", "👍.👍"},
      {"(ok)", "ok", "certo", "(certo)"},
      // The text outside the matches keeps its case; `to` is inserted as given.
      {"Olá OK Mundo", "ok", " Certo ", "Olá  Certo  Mundo"},
      {"diga ok agora", " ok ", "certo", "diga certo agora"},
      {"a a a", "a a", "X", "X a"},
      {"ponto ponto", "ponto", ".", ". ."},
      // A replacement containing the phrase is not searched again.
      {"ok e ok", "ok", "ok ok", "ok ok e ok ok"},
      {"texto", "", "x", "texto"},
      {"texto", " \t ", "x", "texto"},
      {"ok", "ok google", "x", "ok"},
      {"", "ok", "x", ""},
      // Characters whose lower case has another length keep the rest of the text aligned.
      {"İSTANBUL ok", "i\u0307stanbul", "X", "X ok"},
      {"İ ok İ", "ok", "certo", "İ certo İ"},
      {"\u212A", "k", "x", "x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(replace_phrase(c.text, c.from, c.to), c.expected) << "«" << c.text << "» «" << c.from << "»";
}

// The phrase is repaired like the text, so "\xffok" finds a U+FFFD followed by "ok". A sequence
// that is cut short, such as E2 82, gives one replacement character, while the encoded surrogate
// ED A0 80 gives one for each of its three bytes.
TEST(ReplacePhrase, InvalidUtf8IsReplacedInTextPhraseAndReplacement) {
  EXPECT_EQ(replace_phrase("ponto \xff ponto", "ponto", "."), ". \uFFFD .");
  EXPECT_EQ(replace_phrase("a \xc3", "a", "b"), "b \uFFFD");
  EXPECT_EQ(replace_phrase("x \uFFFDok", "\xffok", "y\xe2\x82"), "x y\uFFFD");
  EXPECT_EQ(replace_phrase("\xed\xa0\x80", "a", "b"), "\uFFFD\uFFFD\uFFFD");
}

// A combining accent at the end stays with its letter, and "½" counts as a number. Text without
// any letter or digit becomes empty.
TEST(TrimNonAlphanumeric, KeepsLettersDigitsAndTheirAccents) {
  expect_cases(trim_non_alphanumeric, {
                                           {"(olá),", "olá"},
                                           {"¿qué?", "qué"},
                                           {"x2!", "x2"},
                                           {"½…", "½"},
                                           {"ola\u0301!", "ola\u0301"},
                                           {"...", ""},
                                           {"", ""},
                                           {"👍", ""},
                                           {"\xff", ""},
                                       });
}

// Longer forms must be tried before the shorter ones they contain. If "ponto" came first, "a ponto
// e vírgula b" would end as "a . e , b" and not "a ; b". The blanks around the symbols stay, as
// tidying them is left to the spacing step.
TEST(SpokenPunctuation, ConvertsTheSpokenFormsInTableOrder) {
  expect_cases(apply_spoken_punctuation,
               {
                   {"olá vírgula tudo bem ponto de interrogação", "olá , tudo bem ?"},
                   {"Vírgula VÍRGULA vírgulas", ", , vírgulas"},
                   {"a ponto e vírgula b", "a ; b"},
                   {"ponto de exclamação ponto final ponto", "! . ."},
                   {"fim nova linha começo quebra de linha x", "fim \n começo \n x"},
                   {"abrir aspas oi fechar aspas", "\" oi \""},
                   {"Full Stop QUESTION MARK exclamation point comma colon semicolon", ". ? ! , : ;"},
                   {"new line newline open quote close quote period", "\n \n \" \" ."},
                   {"dois pontos interrogação exclamação", ": ? !"},
                   {"apontou pontos", "apontou pontos"},
                   {"İ vírgula \u212A ponto", "İ , \u212A ."},
                   {"", ""},
               });
}

TEST(WordReplacements, LongestRuleFirstAndStableForEqualLengths) {
  struct Case {
    std::string text;
    std::vector<WordReplacement> rules;
    std::string expected;
  };
  // Each rule works on the result of the one before. With equal lengths the given order decides:
  // "a b" becomes "c d" and then "Z", but with the rules swapped it stops at "c d". The padded "
  // ok    " has 10 characters against 9 for "ok google", so it runs first and leaves "certo
  // google", which the other rule no longer matches.
  const std::vector<Case> cases = {
      {"ok google abre", {{"ok", "certo"}, {"ok google", "X"}}, "X abre"},
      {"diga ok", {{" ok ", "certo"}}, "diga certo"},
      {"manda no Zap", {{"zap", "WhatsApp"}}, "manda no WhatsApp"},
      {"a b", {{"a b", "c d"}, {"c d", "Z"}}, "Z"},
      {"a b", {{"c d", "Z"}, {"a b", "c d"}}, "c d"},
      // Length is that of `from` as stored, blanks included.
      {"ok google", {{"ok google", "X"}, {"    ok    ", "certo"}}, "certo google"},
      {"texto", {{"", "x"}, {"   ", "y"}, {"\t", "z"}}, "texto"},
      {"zap", {{"zap", "zap zap"}}, "zap zap"},
      {"nada", {}, "nada"},
      // Rules keep working on text where lower case changes lengths, inserted or original.
      {"zap zap x \u212A", {{"zap zap", "İ"}, {"x", "y"}, {"k", "q"}}, "İ y q"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_word_replacements(c.text, c.rules), c.expected) << c.text;
}

// Rules whose replacements hold each other's words feed each other; the text stops growing at
// the rule that would pass the limit, and what the rules before made is delivered.
TEST(WordReplacements, GrowthStopsAtTheLimit) {
  // Joins the words with single blanks, so n words of k bytes make n * (k + 1) - 1 bytes.
  auto repeated = [](std::string_view word, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += std::string(i ? " " : "") + std::string(word);
    return text;
  };
  const std::string bees = repeated("b", 1000);  // 2 KB
  const std::string cees = repeated("c", 1000);
  // An empty expected text means that only the size limit and a result that is not empty are
  // checked.
  struct Case {
    std::string name;
    std::string text;
    std::vector<WordReplacement> rules;
    std::string expected;
  };
  // In the first three cases the rules have phrases of one letter, so they run in the order given.
  // Turning 1000 "b" into 1999 bytes each would give 1,999,999 bytes with the blanks, so that rule
  // is refused and so are those after it. The case just within the limit makes 3 * (limit / 3) - 1
  // bytes, which is always below it.
  const std::vector<Case> cases = {
      // Unbounded, "a" would become a million "c" (2 MB), then "d"s beyond memory.
      {"second rule would pass it", "a", {{"a", bees}, {"b", cees}, {"c", "d d d d d d d d d d"}}, bees},
      {"rules before it still apply", "a x", {{"x", "y"}, {"a", bees}, {"b", cees}}, bees + " y"},
      {"rules after it do not", "a x", {{"a", bees}, {"b", cees}, {"x", "y"}}, bees + " x"},
      {"just within the limit", "a", {{"a", repeated("bb", MAX_DICTIONARY_TEXT_BYTES / 3)}},
       repeated("bb", MAX_DICTIONARY_TEXT_BYTES / 3)},
      // Four rules that each hold all the others' words: 12.5 MB unbounded.
      {"four rules that feed each other", "a",
       {{"a", repeated("a b c d", 25)}, {"b", repeated("a b c d", 25)}, {"c", repeated("a b c d", 25)},
        {"d", repeated("a b c d", 25)}},
       ""},
  };
  for (const Case& c : cases) {
    // All cases fail on the same lines, so the trace adds the name of the case to each message.
    SCOPED_TRACE(c.name);
    const std::string result = apply_word_replacements(c.text, c.rules);
    EXPECT_LE(result.size(), MAX_DICTIONARY_TEXT_BYTES);
    EXPECT_FALSE(result.empty());
    if (!c.expected.empty()) {
      EXPECT_EQ(result, c.expected);
    }
  }
  // The text of a longer transcript may stay as long as it was.
  const std::string long_text = repeated("x", MAX_DICTIONARY_TEXT_BYTES);
  // This text has twice the limit less one byte to begin with. The rule does not make it longer,
  // so it must be applied in full.
  EXPECT_EQ(apply_word_replacements(long_text, std::vector<WordReplacement>{{"x", "z"}}), repeated("z", MAX_DICTIONARY_TEXT_BYTES));
}

TEST(PunctuationSpacing, TidiesBlanksAroundMarks) {
  // A separator stays closed up only between two digits: "3.5" is kept, but "2.a" becomes "2. a",
  // and "2. 3" is not pulled together. Blanks before a line break go, while the one after it
  // stays. Double quotes alternate between opening and closing, which decides the side on which
  // the blank is removed: "\" a \" e \" b \" ." gives "\"a\" e \"b\".".
  expect_cases(normalize_punctuation_spacing,
               {
                   {"a , b", "a, b"},
                   {"a,b", "a, b"},
                   {"a ,b", "a, b"},
                   {"a  b", "a b"},
                   {"a\tb", "a b"},
                   {"fim .", "fim."},
                   {"x ?!", "x?!"},
                   {"x... y", "x... y"},
                   {"ok.Tudo", "ok. Tudo"},
                   {"fim \n começo", "fim\n começo"},
                   {"fim  \t\n começo", "fim\n começo"},
                   {"a.\nb", "a.\nb"},
                   {" .,; ", ".,;"},
                   // Numbers keep their separators.
                   {"3.5", "3.5"},
                   {"R$ 2,50", "R$ 2,50"},
                   {"são 10:30 .", "são 10:30."},
                   {"1.000.000", "1.000.000"},
                   {"fim 2. 3", "fim 2. 3"},
                   {"item 2.a", "item 2. a"},
                   // Double quotes pair up.
                   {"ele disse \" oi \"", "ele disse \"oi\""},
                   {"Ele disse \"olá\" e saiu.", "Ele disse \"olá\" e saiu."},
                   {"\" a \" e \" b \" .", "\"a\" e \"b\"."},
                   {"disse . \" oi \"", "disse. \"oi\""},
                   {"", ""},
                   {" \t \n ", ""},
                   {"👍 , e\u0301", "👍, e\u0301"},
               });
}

TEST(Hesitations, DropsHesitationWordsAndImmediateRepetitions) {
  // A hesitation takes the punctuation behind it along, so "éé," and "Ah." vanish, but an opening
  // bracket protects "(hmm)". Repeated words are compared without case or trailing punctuation,
  // and the first one is kept: "eu, eu sei" gives "eu, sei". Dropped hesitations do not separate
  // words, so "eu hmm eu" is a repetition. Pieces without letters, like "...", may repeat. The
  // remaining words are joined with single blanks, which also removes line breaks.
  expect_cases(remove_hesitations, {
                                       {"hmm eu eu acho que, éé, sim", "eu acho que, sim"},
                                       {"Ah.", ""},
                                       {"(hmm)", "(hmm)"},
                                       {"ÃH, certo hmm…", "certo"},
                                       {"eu, eu sei", "eu, sei"},
                                       {"Eu EU eu", "Eu"},
                                       {"eu hmm eu", "eu"},
                                       {"fim\n começo", "fim começo"},
                                       {"... ... !", "... ... !"},
                                       {"ola\u0301 ola", "ola\u0301 ola"},
                                       {"  um \t dois  ", "um dois"},
                                       {"", ""},
                                       {" \n ", ""},
                                   });
}

TEST(Capitalization, UpperCasesSentenceStarts) {
  // Whatever comes first in a sentence uses up the start, so after a quote, a digit or an emoji
  // the next letter stays small. No blank is needed after the mark, as "a!b" shows. The upper case
  // may be longer than the letter: "ß" becomes "SS".
  expect_cases(capitalize_sentences, {
                                         {"olá. tudo bem? sim", "Olá. Tudo bem? Sim"},
                                         {"ok. 2 coisas", "Ok. 2 coisas"},
                                         {"a!b", "A!B"},
                                         {"\"oi\" disse", "\"oi\" disse"},
                                         {"  éramos\ncinco", "  Éramos\ncinco"},
                                         {"fim.\nnovo", "Fim.\nNovo"},
                                         {"ßx", "SSx"},
                                         {"ǆ", "Ǆ"},
                                         {"e\u0301 isso", "E\u0301 isso"},
                                         {"3.5 x", "3.5 x"},
                                         {"👍 ok", "👍 ok"},
                                         {"", ""},
                                     });
}

TEST(PostprocessTranscript, RunsTheStepsInOrderWithTheSettings) {
  struct Case {
    std::string text;
    bool spoken_punctuation;
    bool improve_phrasing;
    std::vector<WordReplacement> rules;
    std::string expected;
  };
  // The same line break survives without improved phrasing and is lost with it, since dropping
  // hesitations rejoins the words with blanks. In the case with the rule for ",", the text goes
  // from "a , b" to "a  ; b" and then to "a; b". "Eu acho que, sim" needs the hesitations gone
  // before capitals are set, or the capital would go to "hmm".
  const std::vector<Case> cases = {
      {"olá vírgula tudo bem ponto de interrogação", true, false, {}, "olá, tudo bem?"},
      {"olá vírgula tudo bem", false, false, {}, "olá vírgula tudo bem"},
      {"  ele disse abrir aspas oi fechar aspas  ", true, false, {}, "ele disse \"oi\""},
      {"fim nova linha começo", true, false, {}, "fim\n começo"},
      {"fim nova linha começo", true, true, {}, "Fim começo"},
      {"hmm eu eu acho que vírgula éé vírgula sim", true, true, {}, "Eu acho que, sim"},
      {"hmm eu eu acho", true, false, {}, "hmm eu eu acho"},
      {"manda no zap ponto", true, true, {{"zap", "WhatsApp"}}, "Manda no WhatsApp."},
      // Rules see the symbols of spoken punctuation, and spacing tidies what rules insert.
      {"a vírgula b", true, false, {{",", " ;"}}, "a; b"},
      {"são 10:30 ponto custa R$ 2,50", true, false, {}, "são 10:30. custa R$ 2,50"},
      {"ah", true, true, {}, ""},
      {"", true, true, {}, ""},
      {" \n\t\u00a0", true, true, {}, ""},
      {"?!.", true, true, {}, "?!."},
      {"👍 ok 👍🏽", true, true, {}, "👍 ok 👍🏽"},
      {"e\u0301 ponto", true, true, {}, "E\u0301."},
      {"ol\xc3 ponto \xff", true, false, {}, "ol\uFFFD. \uFFFD"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(postprocess_transcript(c.text, c.spoken_punctuation, c.improve_phrasing, c.rules), c.expected)
        << "«" << c.text << "»";
}

// The input has 10,002 words, and the expected text is built alongside it, so a lost or cut part
// shows up. Only the first word gets a capital, since a comma does not end a sentence.
TEST(PostprocessTranscript, LongDictationComesOutWhole) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 3334; ++i) {
    input += "um dois vírgula ";
    expected += i == 0 ? "Um dois," : " um dois,";
  }
  // These rules replace words with themselves, so the whole text passes through the replacement
  // step without a change to the expected result.
  const std::vector<WordReplacement> rules = {{"dois", "dois"}, {"um", "um"}};
  EXPECT_EQ(postprocess_transcript(input, true, true, rules), expected);
}

TEST(PostprocessTranscript, MixedAndBrokenInputAlwaysGivesValidUtf8) {
  // Pieces that stress the steps together: spoken forms, characters whose lower case changes
  // length, accents, quotes, digits, blanks and broken sequences.
  const std::vector<std::string> pieces = {
      "ponto", "vírgula", "ponto e vírgula", "abrir aspas", "nova linha", "hmm", "eu", "EU", "ok",
      "İ", "\u212A", "ß", "e\u0301", "👍", "\"", ".", ",", "?", "3", "5", " ", "  ", "\t", "\n",
      "\u00a0", "\u2026", "\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "_"};
  // The rules change the length of the text in both directions and can feed each other: the second
  // inserts the Kelvin sign, whose lower case is the "k" of the third. The phrase of the last rule
  // is only a blank, so it must do nothing.
  const std::vector<WordReplacement> rules = {{"ok", "ok ok"}, {"i\u0307", "\u212A"}, {"k", "İ"}, {" ", "x"}};
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 random(1234);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 30);
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    // A length of 0 is possible, so empty input is among the rounds.
    for (int n = length(random); n > 0; --n) input += pieces[pick(random)];
    // The remainders by 2 and 3 go through all four combinations of the two settings within every
    // six rounds.
    const std::string output = postprocess_transcript(input, round % 2 == 0, round % 3 != 0, rules);
    std::string storage;
    // Comparing the pointers, not the text, shows that valid_utf8 gave back the output itself and
    // had no need to build a repaired copy in storage.
    EXPECT_EQ(valid_utf8(output, storage).data(), output.data()) << "input: «" << input << "»";
    // No step may leave white space at either end, whatever the pieces were.
    EXPECT_EQ(trim_whitespace(output), output) << "input: «" << input << "»";
  }
}

}  // namespace
}  // namespace parlivo::engine
