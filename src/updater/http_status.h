#pragma once
// HTTP status numbers as the updater's error texts show them.

#include <string>

namespace parlivo::updater {

// "404 Not Found"; "599 <unknown status code>" for a number without a standard phrase.
std::string status_with_reason(long status);

}  // namespace parlivo::updater
