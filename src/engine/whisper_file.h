#pragma once
// The shape of a Whisper model file (whisper.cpp's ggml layout), checked before whisper.cpp reads
// it: the library trusts every number of the file, and a damaged header makes it divide by zero,
// write out of bounds or allocate without end. The layout: the magic, eleven 32-bit header
// numbers, the mel filter bank, the vocabulary, then the tensors up to the end of the file.

#include <expected>
#include <filesystem>
#include <string>

namespace parlivo::engine {

// Nothing when the file is one whisper.cpp can read safely: a header plausible for a Whisper
// model (upper limits those of the largest published models; the smaller dimensions of distilled
// and test models pass), and a filter bank, vocabulary and tensor table that agree with it and
// fill the file exactly. Else the cause, in Portuguese, for the log. Reads only the tables,
// never the weights.
std::expected<void, std::string> check_whisper_file(const std::filesystem::path& path);

}  // namespace parlivo::engine
