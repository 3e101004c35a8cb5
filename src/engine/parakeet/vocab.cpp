/*
 * Builds a table of token texts indexed by id from lines of text. The file is read whole, cut into
 * lines, and each line split at its first space, with the right-hand part going through the id
 * parser. The first bad line ends the parse with an error, so no partial table is returned.
 */
#include "engine/parakeet/vocab.h"

#include "base/file_io.h"
#include "base/os_error.h"
#include "base/text_util.h"

#include <algorithm>
#include <cerrno>
#include <format>

namespace parlivo::engine::parakeet {

// A lone "+" is reported as an invalid digit, while an empty text has a message of its own.
std::expected<uint64_t, std::string> parse_token_id(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected("invalid digit found in string");
  } else if (text.empty()) {
    return std::unexpected("cannot parse integer from empty string");
  }
  if (auto value = parse_decimal(text)) return *value;
  // Digits alone that do not parse are too many of them.
  if (std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected("number too large to fit in target type");
  return std::unexpected("invalid digit found in string");
}

std::expected<std::vector<std::string>, ParakeetError> parse_vocab(std::string_view content) {
  std::vector<std::string> vocab;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
    // The carriage return is dropped only as part of a line ending; on a last line without a
    // newline it stays in the text.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line)) return std::unexpected(config_error("Failed to read vocab file: stream did not contain valid UTF-8"));

    const size_t space = line.find(' ');
    // Blank lines and lines without a space are skipped, but only after the UTF-8 check above.
    if (space == std::string_view::npos) continue;
    const auto id = parse_token_id(line.substr(space + 1));
    if (!id) return std::unexpected(config_error("Invalid token ID in vocab: " + id.error()));
    // Checked before the resize, since the id alone decides how much memory the table takes.
    if (*id >= MAX_VOCAB_ENTRIES)
      return std::unexpected(config_error(std::format("Token ID {} in vocab is beyond the limit of {} entries", *id,
                                                      MAX_VOCAB_ENTRIES)));
    // Ids may come in any order: "a 3" as the first line makes four entries, 0 to 2 empty, and a
    // later "b 1" fills its place. A repeated id keeps the last text.
    if (*id >= vocab.size()) vocab.resize(static_cast<size_t>(*id) + 1);
    vocab[static_cast<size_t>(*id)] = std::string(line.substr(0, space));
  }
  return vocab;
}

std::expected<std::vector<std::string>, ParakeetError> read_vocab(const std::filesystem::path& file) {
  auto content = read_whole_file(file);
  if (!content) {
    // A folder opens and then fails to read; everything else fails to open.
    const bool opened = content.error().value() == EISDIR;
    return std::unexpected(config_error(std::string(opened ? "Failed to read vocab file: " : "Failed to open vocab file: ") +
                                        os_error_text(content.error().value())));
  }
  return parse_vocab(*content);
}

}  // namespace parlivo::engine::parakeet
