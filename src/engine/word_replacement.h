#pragma once
// One rule of the user's replacement dictionary, as the settings store it and the
// post-processing applies it.

#include <string>

namespace parlivo::engine {

// A rule whose `from` is blank is ignored.
struct WordReplacement {
  std::string from;
  std::string to;
  bool operator==(const WordReplacement&) const = default;
};

}  // namespace parlivo::engine
