#pragma once
// The operating system's wording of a failure, as the error texts show it.

#include <format>
#include <string>
#include <system_error>

namespace parlivo {

// The text for an errno value, e.g. "No such file or directory (os error 2)".
inline std::string os_error_text(int code) {
  return std::format("{} (os error {})", std::system_category().message(code), code);
}

}  // namespace parlivo
