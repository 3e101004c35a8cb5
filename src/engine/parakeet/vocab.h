#pragma once
// The TDT vocabulary file "vocab.txt": one "text id" entry per line.

#include "engine/parakeet/parakeet_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::engine::parakeet {

// Far above any real vocabulary (8,193 entries); an id past it would only exhaust memory.
inline constexpr uint64_t MAX_VOCAB_ENTRIES = uint64_t{1} << 20;

// Token texts indexed by id; ids no line names hold the empty text.
std::expected<std::vector<std::string>, ParakeetError> read_vocab(const std::filesystem::path& file);
std::expected<std::vector<std::string>, ParakeetError> parse_vocab(std::string_view content);

// An unsigned decimal with an optional "+", or the reason it is not one.
std::expected<uint64_t, std::string> parse_token_id(std::string_view text);

}  // namespace parlivo::engine::parakeet
