/*
 * Builds the decoding half of a tokenizer from its JSON description. add_decoder looks up the type
 * name in a table of builders, and each builder checks its fields once and appends a DecoderStep
 * that holds the settings it needs; a Sequence calls back into add_decoder and appends its inner
 * steps to the same list in order. A step takes the token list and a byte limit and returns the
 * new list, an empty optional when the text passes the limit, or an error. Steps may merge, drop
 * or rewrite tokens, so the order of the list matters.
 */
#include "engine/parakeet/decoders.h"

#include "base/text_util.h"
#include "engine/parakeet/oniguruma_regex.h"
#include "engine/parakeet/tokenizer_json.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <format>
#include <unordered_map>
#include <utility>

namespace parlivo::engine::parakeet {

// Counts bytes, not characters; the limit given to a step is compared with this sum.
size_t text_size(const Tokens& tokens) {
  size_t size = 0;
  for (const auto& token : tokens) size += token.size();
  return size;
}

namespace {

using json = nlohmann::json;

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  // next_code_point moves i forward itself, which is why the loop has no increment.
  for (size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

std::string from_code_points(const std::vector<char32_t>& cps, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) append_utf8(out, cps[i]);
  return out;
}

// Replaces from left to right and resumes after the inserted text, so a replacement that contains
// the searched text is not replaced again. An empty search text would match everywhere and is
// returned unchanged.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Applies the rules one after another, each over the result of the one before. Most of them need
// the leading space, so they act on a token only once its separating space has been added.
std::string wordpiece_cleanup(std::string text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> RULES{{
      {" .", "."}, {" ?", "?"}, {" !", "!"}, {" ,", ","}, {" ' ", "'"}, {" n't", "n't"},
      {" 'm", "'m"}, {" do not", " don't"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"},
  }};
  for (const auto& [from, to] : RULES) text = replace_all(std::move(text), from, to);
  return text;
}

// The bytes-to-characters table of byte-level tokenizers, inverted.
const std::unordered_map<char32_t, uint8_t>& byte_level_chars() {
  static const auto table = [] {
    std::unordered_map<char32_t, uint8_t> map;
    std::vector<int> printable;
    // Bytes in these three ranges stand for themselves. The remaining 68 take the code points from
    // 256 up in byte order: byte 0 is U+0100, and the space, byte 32, is U+0120.
    for (int b = '!'; b <= '~'; ++b) printable.push_back(b);
    for (int b = 0xA1; b <= 0xAC; ++b) printable.push_back(b);
    for (int b = 0xAE; b <= 0xFF; ++b) printable.push_back(b);
    for (int b : printable) map[b] = static_cast<uint8_t>(b);
    int extra = 0;
    for (int b = 0; b < 256; ++b)
      if (std::ranges::find(printable, b) == printable.end()) map[256 + extra++] = static_cast<uint8_t>(b);
    return map;
  }();
  return table;
}

// An empty optional inside a successful result: the text passed the limit, which callers can tell
// apart from a decoder's error.
DecoderStep::Result too_long() { return std::optional<Tokens>{}; }

// A decoder that grows the text by little (a space per token, three bytes for one at most), so
// its list can be measured once made.
std::shared_ptr<const DecoderStep> step(std::function<std::expected<Tokens, std::string>(Tokens)> apply) {
  return std::make_shared<const DecoderStep>([apply = std::move(apply)](Tokens tokens, size_t limit) -> DecoderStep::Result {
    auto next = apply(std::move(tokens));
    if (!next) return std::unexpected(next.error());
    // A text of exactly the limit still passes.
    if (text_size(*next) > limit) return too_long();
    return std::move(*next);
  });
}

std::expected<void, std::string> add_metaspace(const json& spec, DecoderSteps& steps) {
  const auto replacement = single_code_point(spec.value("replacement", json("\u2581")));
  if (!replacement) return std::unexpected("Metaspace replacement must be one character");
  bool prepend = bool_field(spec, "add_prefix_space", true);
  // A prepend_scheme string overrides add_prefix_space, and any value but "never" turns prepending
  // on.
  if (const auto scheme = spec.find("prepend_scheme"); scheme != spec.end() && scheme->is_string())
    prepend = scheme->get<std::string>() != "never";
  steps.push_back(step([mark = *replacement, prepend](Tokens tokens) -> std::expected<Tokens, std::string> {
    for (size_t i = 0; i < tokens.size(); ++i) {
      std::string out;
      for (char32_t c : code_points(tokens[i])) {
        if (c != mark) append_utf8(out, c);
        else if (i != 0 || !prepend) out.push_back(' ');
      }
      tokens[i] = std::move(out);
    }
    return tokens;
  }));
  return {};
}

std::expected<void, std::string> add_replace(const json& spec, DecoderSteps& steps) {
  const auto pattern = spec.find("pattern");
  if (pattern == spec.end() || !pattern->is_object()) return std::unexpected("Replace needs a pattern");
  std::string source;
  if (pattern->contains("String") && (*pattern)["String"].is_string())
    source = escape_literal((*pattern)["String"].get<std::string>());
  else if (pattern->contains("Regex") && (*pattern)["Regex"].is_string())
    source = (*pattern)["Regex"].get<std::string>();
  else
    return std::unexpected("Replace pattern must be a String or a Regex");
  auto regex = Regex::compile(source);
  if (!regex) return std::unexpected(std::format("invalid Replace pattern: {}", regex.error()));
  // A replacement can be longer than what it replaces, so the text is measured while it grows.
  steps.push_back(std::make_shared<const DecoderStep>([regex = *regex, content = text_field(spec, "content", "")](
                                                          Tokens tokens, size_t limit) -> DecoderStep::Result {
    // total stays the size of the whole list as it stands, with finished tokens at their new size
    // and the rest at their old one.
    size_t total = text_size(tokens);
    for (auto& token : tokens) {
      const auto matches = regex->find_all(token);
      if (!matches) return std::unexpected(matches.error());
      // Bytes of the list outside this token; added to the growing output they give the size to
      // hold against the limit.
      const size_t others = total - token.size();
      std::string out;
      size_t previous = 0;
      for (const auto& [s, e] : *matches) {
        // Match bounds are byte offsets into the original token, so the unmatched stretch is
        // copied from there and not from the output.
        out.append(token, previous, s - previous);
        out += content;
        previous = e;
        // Checked after each match, so a long replacement with many matches stops soon after the
        // limit instead of building the whole text first.
        if (others + out.size() > limit) return too_long();
      }
      out.append(token, previous);
      if (others + out.size() > limit) return too_long();
      total = others + out.size();
      token = std::move(out);
    }
    return tokens;
  }));
  return {};
}

// start and stop are the most characters removed from each end of each token, and removal ends at
// the first character that differs. With a space as content, start 1 and stop 0, a token of two
// spaces and "a" keeps one space.
std::expected<void, std::string> add_strip(const json& spec, DecoderSteps& steps) {
  const auto content = single_code_point(spec.value("content", json(" ")));
  if (!content) return std::unexpected("Strip content must be one character");
  const auto start = count_field(spec, "start");
  if (!start) return std::unexpected("Strip start must be a whole number from 0 up");
  const auto stop = count_field(spec, "stop");
  if (!stop) return std::unexpected("Strip stop must be a whole number from 0 up");
  steps.push_back(step([c = *content, start = *start, stop = *stop](Tokens tokens) -> std::expected<Tokens, std::string> {
    for (auto& token : tokens) {
      const auto cps = code_points(token);
      size_t begin = 0;
      while (begin < cps.size() && begin < start && cps[begin] == c) ++begin;
      size_t end = cps.size();
      while (end > begin && cps.size() - end < stop && cps[end - 1] == c) --end;
      token = from_code_points(cps, begin, end);
    }
    return tokens;
  }));
  return {};
}

// Joins runs of byte tokens such as <0x41> back into characters. The tokens <0xC3> and <0xA9>
// become the single token "é", while a run that is not valid UTF-8 as a whole gives one U+FFFD per
// byte token.
std::expected<void, std::string> add_byte_fallback(DecoderSteps& steps) {
  steps.push_back(step([](Tokens tokens) -> std::expected<Tokens, std::string> {
    Tokens out;
    std::string bytes;
    size_t byte_tokens = 0;
    // Closes the current run; without one it does nothing, so it can be called before every
    // ordinary token.
    auto flush = [&] {
      if (byte_tokens == 0) return;
      if (is_valid_utf8(bytes)) out.push_back(bytes);
      else
        for (size_t i = 0; i < byte_tokens; ++i) out.emplace_back("\uFFFD");
      bytes.clear();
      byte_tokens = 0;
    };
    for (auto& token : tokens) {
      // Both digits are checked here because std::stoi throws when it finds no number.
      const bool is_byte = token.size() == 6 && token.starts_with("<0x") && token.ends_with('>') &&
                           std::isxdigit(static_cast<unsigned char>(token[3])) &&
                           std::isxdigit(static_cast<unsigned char>(token[4]));
      if (is_byte) {
        bytes.push_back(static_cast<char>(std::stoi(token.substr(3, 2), nullptr, 16)));
        ++byte_tokens;
        continue;
      }
      flush();
      out.push_back(std::move(token));
    }
    // A run that reaches the end of the list has no ordinary token after it to close it.
    flush();
    return out;
  }));
  return {};
}

using DecoderBuilder = std::expected<void, std::string> (*)(const json&, DecoderSteps&, int);

// Builders share one signature so the table can hold plain function pointers; the depth matters
// only to Sequence, the one that nests.
const std::vector<std::pair<std::string_view, DecoderBuilder>>& decoder_builders() {
  static const std::vector<std::pair<std::string_view, DecoderBuilder>> builders{
      {"Metaspace", [](const json& s, DecoderSteps& steps, int) { return add_metaspace(s, steps); }},
      {"Replace", [](const json& s, DecoderSteps& steps, int) { return add_replace(s, steps); }},
      {"Strip", [](const json& s, DecoderSteps& steps, int) { return add_strip(s, steps); }},
      {"ByteFallback", [](const json&, DecoderSteps& steps, int) { return add_byte_fallback(steps); }},
      {"Fuse",
       [](const json&, DecoderSteps& steps, int) -> std::expected<void, std::string> {
         // The result is one token even for an empty list, so a later step that treats the first
         // or last token differently sees the whole text as both.
         steps.push_back(step([](Tokens tokens) -> std::expected<Tokens, std::string> {
           std::string joined;
           for (const auto& t : tokens) joined += t;
           return Tokens{std::move(joined)};
         }));
         return {};
       }},
      {"ByteLevel",
       [](const json&, DecoderSteps& steps, int) -> std::expected<void, std::string> {
         steps.push_back(step([](Tokens tokens) -> std::expected<Tokens, std::string> {
           const auto& table = byte_level_chars();
           // Bytes are gathered across tokens before they are read as UTF-8, because one
           // character's bytes may be split between two tokens.
           std::string bytes;
           for (const auto& token : tokens) {
             std::string mapped;
             bool all_mapped = true;
             for (char32_t c : code_points(token)) {
               const auto it = table.find(c);
               if (it == table.end()) {
                 all_mapped = false;
                 break;
               }
               mapped.push_back(static_cast<char>(it->second));
             }
             // One character outside the table makes the whole token pass through as its own UTF-8
             // bytes, with no partial mapping.
             bytes += all_mapped ? mapped : token;
           }
           return Tokens{lossy_utf8(bytes)};
         }));
         return {};
       }},
      {"WordPiece",
       [](const json& s, DecoderSteps& steps, int) -> std::expected<void, std::string> {
         steps.push_back(step([prefix = text_field(s, "prefix", "##"), cleanup = bool_field(s, "cleanup", true)](
                                  Tokens tokens) -> std::expected<Tokens, std::string> {
           for (size_t i = 0; i < tokens.size(); ++i) {
             // The first token gets no space and keeps its prefix if it has one. The tokens
             // "play", "##ing", "!" become "play", "ing", " !", and cleanup then turns the last
             // into "!".
             if (i != 0) {
               if (tokens[i].starts_with(prefix)) tokens[i].erase(0, prefix.size());
               else tokens[i] = " " + tokens[i];
             }
             if (cleanup) tokens[i] = wordpiece_cleanup(std::move(tokens[i]));
           }
           return tokens;
         }));
         return {};
       }},
      {"BPEDecoder",
       [](const json& s, DecoderSteps& steps, int) -> std::expected<void, std::string> {
         steps.push_back(step([suffix = text_field(s, "suffix", "</w>")](Tokens tokens) -> std::expected<Tokens, std::string> {
           for (size_t i = 0; i < tokens.size(); ++i)
             tokens[i] = replace_all(std::move(tokens[i]), suffix, i + 1 == tokens.size() ? "" : " ");
           return tokens;
         }));
         return {};
       }},
      {"CTC",
       [](const json& s, DecoderSteps& steps, int) -> std::expected<void, std::string> {
         steps.push_back(step([pad = text_field(s, "pad_token", "<pad>"),
                               delimiter = text_field(s, "word_delimiter_token", "|"),
                               cleanup = bool_field(s, "cleanup", true)](Tokens tokens) -> std::expected<Tokens, std::string> {
           Tokens out;
           for (size_t i = 0; i < tokens.size(); ++i) {
             // Compares the tokens as they came in, so a pad between two equal tokens keeps both:
             // "l", "<pad>", "l" gives "l", "l". For the same reason the replacement below works
             // on a copy and leaves tokens[i] intact for the next comparison.
             if (i > 0 && tokens[i] == tokens[i - 1]) continue;
             std::string text = replace_all(tokens[i], pad, "");
             // The word delimiter becomes a space only when cleanup is on; otherwise it stays in
             // the text.
             if (cleanup) text = replace_all(wordpiece_cleanup(std::move(text)), delimiter, " ");
             if (!text.empty()) out.push_back(std::move(text));
           }
           return out;
         }));
         return {};
       }},
      {"Sequence",
       [](const json& s, DecoderSteps& steps, int depth) -> std::expected<void, std::string> {
         const auto list = s.find("decoders");
         if (list == s.end() || !list->is_array()) return std::unexpected("Sequence needs a list of decoders");
         for (const auto& inner : *list)
           if (auto added = add_decoder(inner, steps, depth + 1); !added) return added;
         return {};
       }},
  };
  return builders;
}

}  // namespace

std::expected<void, std::string> add_decoder(const json& spec, DecoderSteps& steps, int depth) {
  // Bounds the recursion through nested Sequences, so a deeply nested description ends in an error
  // and not in an exhausted stack.
  if (depth > 16) return std::unexpected("decoders nested too deeply");
  if (!spec.is_object() || !spec.contains("type") || !spec["type"].is_string())
    return std::unexpected("decoder without a type");
  const auto type = spec["type"].get<std::string>();
  for (const auto& [name, build] : decoder_builders())
    if (name == type) return build(spec, steps, depth);
  return std::unexpected(std::format("unknown decoder type: {}", type));
}

}  // namespace parlivo::engine::parakeet
