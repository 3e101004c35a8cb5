#pragma once
// HTTP status numbers as error texts show them.

#include <string>
#include <string_view>

namespace parlivo {

// The standard phrase of a status number ("Not Found" for 404); empty for a number without one.
std::string_view standard_reason(long status);

// "404 Not Found"; "599 <unknown status code>" for a number without a standard phrase.
std::string status_with_reason(long status);

}  // namespace parlivo
