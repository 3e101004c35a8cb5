#pragma once
// The regular expressions of tokenizer decoders (Replace patterns), compiled with Oniguruma as
// UTF-8 in its default (Ruby) syntax, and the pattern that matches a literal string.
// Threads: a compiled pattern may be searched from any thread.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct re_pattern_buffer;

namespace parlivo::engine::parakeet {

class Regex {
 public:
  // Failure is Oniguruma's description of the fault.
  static std::expected<std::shared_ptr<const Regex>, std::string> compile(std::string_view pattern);

  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Non-overlapping matches (byte ranges) from left to right; an empty match right after the
  // previous match is skipped by one character.
  std::expected<std::vector<std::pair<size_t, size_t>>, std::string> find_all(std::string_view text) const;

 private:
  explicit Regex(re_pattern_buffer* regex) : regex_(regex) {}
  re_pattern_buffer* regex_;
};

// A pattern matching `literal` itself: every ASCII character other than a letter or digit escaped.
std::string escape_literal(std::string_view literal);

}  // namespace parlivo::engine::parakeet
