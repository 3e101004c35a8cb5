#include "engine/parakeet/tokenizer.h"

#include "base/json_strict.h"
#include "base/log.h"
#include "base/text_util.h"

#include <nlohmann/json.hpp>
// Oniguruma would otherwise define UChar, which ICU declares differently.
#define ONIG_ESCAPE_UCHAR_COLLISION
#include <oniguruma.h>

#include <algorithm>
#include <array>
#include <format>
#include <functional>
#include <mutex>
#include <optional>

namespace parlivo::engine::parakeet {
namespace {

using json = nlohmann::json;
using Tokens = std::vector<std::string>;

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

std::string from_code_points(const std::vector<char32_t>& cps, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) append_utf8(out, cps[i]);
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string wordpiece_cleanup(std::string text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> RULES{{
      {" .", "."}, {" ?", "?"}, {" !", "!"}, {" ,", ","}, {" ' ", "'"}, {" n't", "n't"},
      {" 'm", "'m"}, {" do not", " don't"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"},
  }};
  for (const auto& [from, to] : RULES) text = replace_all(std::move(text), from, to);
  return text;
}

std::optional<char32_t> single_code_point(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto cps = code_points(value.get<std::string>());
  if (cps.size() != 1) return std::nullopt;
  return cps[0];
}

// The bytes-to-characters table of byte-level tokenizers, inverted.
const std::unordered_map<char32_t, uint8_t>& byte_level_chars() {
  static const auto table = [] {
    std::unordered_map<char32_t, uint8_t> map;
    std::vector<int> printable;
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

class Regex {
 public:
  static std::expected<std::shared_ptr<const Regex>, std::string> compile(std::string_view pattern) {
    static std::once_flag once;
    std::call_once(once, [] {
      OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
      onig_initialize(encodings, 1);
    });
    OnigRegex regex = nullptr;
    OnigErrorInfo info{};
    const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
    const int status = onig_new(&regex, begin, begin + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                                ONIG_SYNTAX_DEFAULT, &info);
    if (status != ONIG_NORMAL) return std::unexpected(error_text(status, &info));
    return std::shared_ptr<const Regex>(new Regex(regex));
  }

  ~Regex() { onig_free(regex_); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Non-overlapping matches from left to right; an empty match right after the previous match
  // is skipped by one character.
  std::expected<std::vector<std::pair<size_t, size_t>>, std::string> find_all(std::string_view text) const {
    std::vector<std::pair<size_t, size_t>> found;
    OnigRegion* region = onig_region_new();
    const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = begin + text.size();
    std::optional<size_t> last_end;
    size_t pos = 0;
    while (pos <= text.size()) {
      const int at = onig_search(regex_, begin, end, begin + pos, end, region, ONIG_OPTION_NONE);
      if (at == ONIG_MISMATCH) break;
      if (at < 0) {
        onig_region_free(region, 1);
        return std::unexpected(error_text(at, nullptr));
      }
      const auto s = static_cast<size_t>(region->beg[0]);
      const auto e = static_cast<size_t>(region->end[0]);
      if (s == e && last_end == e) {
        if (pos < text.size()) next_code_point(text, pos);
        else ++pos;
        continue;
      }
      found.emplace_back(s, e);
      pos = e;
      last_end = e;
    }
    onig_region_free(region, 1);
    return found;
  }

 private:
  explicit Regex(OnigRegex regex) : regex_(regex) {}

  static std::string error_text(int status, OnigErrorInfo* info) {
    std::array<OnigUChar, ONIG_MAX_ERROR_MESSAGE_LEN> text{};
    onig_error_code_to_str(text.data(), status, info);
    return reinterpret_cast<const char*>(text.data());
  }

  OnigRegex regex_;
};

std::string escape_literal(std::string_view literal) {
  std::string pattern;
  for (char c : literal) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u)) pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern;
}

}  // namespace

// One decoder of the chain: turns the token list into a new token list, or into nothing when
// the new list would hold more than `limit` bytes of text.
class DecoderStep {
 public:
  using Result = std::expected<std::optional<Tokens>, std::string>;
  using Apply = std::function<Result(Tokens, size_t limit)>;
  explicit DecoderStep(Apply apply) : apply_(std::move(apply)) {}
  Result operator()(Tokens tokens, size_t limit) const { return apply_(std::move(tokens), limit); }

 private:
  Apply apply_;
};

namespace {

using Steps = std::vector<std::shared_ptr<const DecoderStep>>;

size_t text_size(const Tokens& tokens) {
  size_t size = 0;
  for (const auto& token : tokens) size += token.size();
  return size;
}

DecoderStep::Result too_long() { return std::optional<Tokens>{}; }

// A decoder that grows the text by little (a space per token, three bytes for one at most), so
// its list can be measured once made.
std::shared_ptr<const DecoderStep> step(std::function<std::expected<Tokens, std::string>(Tokens)> apply) {
  return std::make_shared<const DecoderStep>([apply = std::move(apply)](Tokens tokens, size_t limit) -> DecoderStep::Result {
    auto next = apply(std::move(tokens));
    if (!next) return std::unexpected(next.error());
    if (text_size(*next) > limit) return too_long();
    return std::move(*next);
  });
}

std::string text_field(const json& object, const char* key, std::string fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_field(const json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::expected<void, std::string> add_decoder(const json& spec, Steps& steps, int depth);

std::expected<void, std::string> add_metaspace(const json& spec, Steps& steps) {
  const auto replacement = single_code_point(spec.value("replacement", json("\u2581")));
  if (!replacement) return std::unexpected("Metaspace replacement must be one character");
  bool prepend = bool_field(spec, "add_prefix_space", true);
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

std::expected<void, std::string> add_replace(const json& spec, Steps& steps) {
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
    size_t total = text_size(tokens);
    for (auto& token : tokens) {
      const auto matches = regex->find_all(token);
      if (!matches) return std::unexpected(matches.error());
      const size_t others = total - token.size();
      std::string out;
      size_t previous = 0;
      for (const auto& [s, e] : *matches) {
        out.append(token, previous, s - previous);
        out += content;
        previous = e;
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

// A count field: absent is 0, otherwise a whole number that is not negative and fits a size.
// Floating-point values, 1e300 among them, are refused rather than converted.
std::expected<size_t, std::string> count_field(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return size_t{0};
  static_assert(sizeof(size_t) == sizeof(uint64_t));
  if (it->is_number_unsigned()) return static_cast<size_t>(it->get<uint64_t>());
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<size_t>(it->get<int64_t>());
  return std::unexpected(std::format("Strip {} must be a whole number from 0 up", key));
}

std::expected<void, std::string> add_strip(const json& spec, Steps& steps) {
  const auto content = single_code_point(spec.value("content", json(" ")));
  if (!content) return std::unexpected("Strip content must be one character");
  const auto start = count_field(spec, "start");
  if (!start) return std::unexpected(start.error());
  const auto stop = count_field(spec, "stop");
  if (!stop) return std::unexpected(stop.error());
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

std::expected<void, std::string> add_byte_fallback(Steps& steps) {
  steps.push_back(step([](Tokens tokens) -> std::expected<Tokens, std::string> {
    Tokens out;
    std::string bytes;
    size_t byte_tokens = 0;
    auto flush = [&] {
      if (byte_tokens == 0) return;
      if (is_valid_utf8(bytes)) out.push_back(bytes);
      else
        for (size_t i = 0; i < byte_tokens; ++i) out.emplace_back("\uFFFD");
      bytes.clear();
      byte_tokens = 0;
    };
    for (auto& token : tokens) {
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
    flush();
    return out;
  }));
  return {};
}

using DecoderBuilder = std::expected<void, std::string> (*)(const json&, Steps&, int);

const std::vector<std::pair<std::string_view, DecoderBuilder>>& decoder_builders() {
  static const std::vector<std::pair<std::string_view, DecoderBuilder>> builders{
      {"Metaspace", [](const json& s, Steps& steps, int) { return add_metaspace(s, steps); }},
      {"Replace", [](const json& s, Steps& steps, int) { return add_replace(s, steps); }},
      {"Strip", [](const json& s, Steps& steps, int) { return add_strip(s, steps); }},
      {"ByteFallback", [](const json&, Steps& steps, int) { return add_byte_fallback(steps); }},
      {"Fuse",
       [](const json&, Steps& steps, int) -> std::expected<void, std::string> {
         steps.push_back(step([](Tokens tokens) -> std::expected<Tokens, std::string> {
           std::string joined;
           for (const auto& t : tokens) joined += t;
           return Tokens{std::move(joined)};
         }));
         return {};
       }},
      {"ByteLevel",
       [](const json&, Steps& steps, int) -> std::expected<void, std::string> {
         steps.push_back(step([](Tokens tokens) -> std::expected<Tokens, std::string> {
           const auto& table = byte_level_chars();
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
             bytes += all_mapped ? mapped : token;
           }
           return Tokens{lossy_utf8(bytes)};
         }));
         return {};
       }},
      {"WordPiece",
       [](const json& s, Steps& steps, int) -> std::expected<void, std::string> {
         steps.push_back(step([prefix = text_field(s, "prefix", "##"), cleanup = bool_field(s, "cleanup", true)](
                                  Tokens tokens) -> std::expected<Tokens, std::string> {
           for (size_t i = 0; i < tokens.size(); ++i) {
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
       [](const json& s, Steps& steps, int) -> std::expected<void, std::string> {
         steps.push_back(step([suffix = text_field(s, "suffix", "</w>")](Tokens tokens) -> std::expected<Tokens, std::string> {
           for (size_t i = 0; i < tokens.size(); ++i)
             tokens[i] = replace_all(std::move(tokens[i]), suffix, i + 1 == tokens.size() ? "" : " ");
           return tokens;
         }));
         return {};
       }},
      {"CTC",
       [](const json& s, Steps& steps, int) -> std::expected<void, std::string> {
         steps.push_back(step([pad = text_field(s, "pad_token", "<pad>"),
                               delimiter = text_field(s, "word_delimiter_token", "|"),
                               cleanup = bool_field(s, "cleanup", true)](Tokens tokens) -> std::expected<Tokens, std::string> {
           Tokens out;
           for (size_t i = 0; i < tokens.size(); ++i) {
             if (i > 0 && tokens[i] == tokens[i - 1]) continue;
             std::string text = replace_all(tokens[i], pad, "");
             if (cleanup) text = replace_all(wordpiece_cleanup(std::move(text)), delimiter, " ");
             if (!text.empty()) out.push_back(std::move(text));
           }
           return out;
         }));
         return {};
       }},
      {"Sequence",
       [](const json& s, Steps& steps, int depth) -> std::expected<void, std::string> {
         const auto list = s.find("decoders");
         if (list == s.end() || !list->is_array()) return std::unexpected("Sequence needs a list of decoders");
         for (const auto& inner : *list)
           if (auto added = add_decoder(inner, steps, depth + 1); !added) return added;
         return {};
       }},
  };
  return builders;
}

std::expected<void, std::string> add_decoder(const json& spec, Steps& steps, int depth) {
  if (depth > 16) return std::unexpected("decoders nested too deeply");
  if (!spec.is_object() || !spec.contains("type") || !spec["type"].is_string())
    return std::unexpected("decoder without a type");
  const auto type = spec["type"].get<std::string>();
  for (const auto& [name, build] : decoder_builders())
    if (name == type) return build(spec, steps, depth);
  return std::unexpected(std::format("unknown decoder type: {}", type));
}

std::optional<uint32_t> token_id(const json& value) {
  if (!value.is_number_unsigned() && !value.is_number_integer()) return std::nullopt;
  if (value.is_number_integer() && value.get<int64_t>() < 0) return std::nullopt;
  const auto id = value.get<uint64_t>();
  if (id > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(id);
}

}  // namespace

std::expected<Tokenizer, std::string> Tokenizer::load(std::string_view json_text) {
  // Whatever the file holds, its reading ends here: a value of an unexpected type must not throw
  // past the loader.
  try {
    return load_parsed(json_text);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<Tokenizer, std::string> Tokenizer::load_parsed(std::string_view json_text) {
  auto parsed = parse_json_bounded<json>(json_text);
  if (!parsed && parsed.error().fault == JsonFault::TooDeep)
    return std::unexpected(std::format("tokenizer.json is nested deeper than {} levels", MAX_JSON_DEPTH));
  if (!parsed) return std::unexpected(parsed.error().detail);
  const json& root = *parsed;
  if (!root.is_object()) return std::unexpected("tokenizer.json is not a JSON object");

  Tokenizer tokenizer;
  if (const auto added = root.find("added_tokens"); added != root.end() && !added->is_null()) {
    if (!added->is_array()) return std::unexpected("added_tokens must be a list");
    for (const auto& entry : *added) {
      if (!entry.is_object() || !entry.contains("content") || !entry["content"].is_string())
        return std::unexpected("added token without content");
      const auto id = token_id(entry.value("id", json()));
      if (!id) return std::unexpected("added token without a valid id");
      const auto content = entry["content"].get<std::string>();
      tokenizer.added_[*id] = content;
      if (bool_field(entry, "special", false)) tokenizer.special_.insert(content);
    }
  }

  const auto model = root.find("model");
  if (model == root.end() || !model->is_object()) return std::unexpected("tokenizer.json has no model");
  const auto vocab = model->find("vocab");
  if (vocab == model->end()) return std::unexpected("the model has no vocab");
  if (vocab->is_object()) {
    for (const auto& [token, value] : vocab->items()) {
      const auto id = token_id(value);
      if (!id) return std::unexpected(std::format("invalid id for token {}", token));
      tokenizer.vocab_[*id] = token;
    }
  } else if (vocab->is_array()) {
    for (size_t i = 0; i < vocab->size(); ++i) {
      const auto& entry = (*vocab)[i];
      if (!entry.is_array() || entry.empty() || !entry[0].is_string())
        return std::unexpected(std::format("vocab entry {} is not a [token, score] pair", i));
      tokenizer.vocab_[static_cast<uint32_t>(i)] = entry[0].get<std::string>();
    }
  } else {
    return std::unexpected("the model vocab must be an object or a list");
  }

  if (const auto decoder = root.find("decoder"); decoder != root.end() && !decoder->is_null()) {
    if (auto added = add_decoder(*decoder, tokenizer.decoder_, 0); !added) return std::unexpected(added.error());
    tokenizer.has_decoder_ = true;
  }
  return tokenizer;
}

std::expected<std::string, std::string> Tokenizer::decode_token_ids(std::span<const uint32_t> ids) const {
  Tokens tokens;
  for (uint32_t id : ids) {
    const std::string* token = nullptr;
    if (const auto it = added_.find(id); it != added_.end()) token = &it->second;
    else if (const auto v = vocab_.find(id); v != vocab_.end()) token = &v->second;
    if (!token || special_.contains(*token)) continue;
    tokens.push_back(*token);
  }
  std::string text;
  if (!has_decoder_) {
    for (size_t i = 0; i < tokens.size(); ++i) text += (i ? " " : "") + tokens[i];
    return text;
  }
  // Replace decoders can grow the text without end ("a" into "aa", forty times over). The chain
  // stops before the decoder that would pass the limit, and the text the earlier ones made is kept.
  const size_t limit = std::max(MAX_DECODED_TEXT_BYTES, text_size(tokens));
  for (const auto& decode : decoder_) {
    auto next = (*decode)(tokens, limit);
    if (!next) return std::unexpected(next.error());
    if (!*next) {
      log::engine().warn("Decodificação do tokenizer interrompida: o texto passaria de {} bytes; os decodificadores "
                         "seguintes não foram aplicados.",
                         limit);
      break;
    }
    tokens = std::move(**next);
  }
  for (const auto& t : tokens) text += t;
  return text;
}

}  // namespace parlivo::engine::parakeet
