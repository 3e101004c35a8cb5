#pragma once
// The script that replaces the program after this process has ended. It runs under /bin/sh
// with three arguments, never spliced into its text: the program's path, the downloaded file
// and the process id to wait for. The downloaded file and the script share a private folder,
// which the script removes when it is done.

#include <string_view>

namespace parlivo::updater {

// Waits (once a second) until the process is gone, copies the download beside the program,
// makes it executable and renames it over the program; then starts the program, detached, so
// a failed replace starts the old one again.
inline constexpr std::string_view APPLY_SCRIPT = R"(#!/bin/sh
# Replaces the Parlivo program once the process that runs it has ended, then starts it again.
# Arguments: the program's path, the downloaded file, the id of the process to wait for.
target=$1
download=$2
pid=$3
work=$(dirname -- "$0")

# An ended process may stay listed as a zombie until its parent collects it.
running() {
  state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$pid/status" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}
while running; do sleep 1; done

# Beside the program, so that the rename stays on one file system and replaces it atomically.
staged=$target.update-$$
if cp -- "$download" "$staged" && chmod 0755 -- "$staged" && mv -f -- "$staged" "$target"; then
  :
else
  rm -f -- "$staged"
  echo "Falha ao copiar atualizacao." >&2
fi
# The new program, or the old one when the replace failed.
"$target" </dev/null &
rm -f -- "$download" "$0"
rmdir -- "$work"
)";

}  // namespace parlivo::updater
