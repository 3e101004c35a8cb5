#pragma once
// The script that replaces the program after this process has ended. It runs under /bin/sh
// with four arguments, never spliced into its text: the program's path, the new program already
// staged beside it, the process id to wait for and the file where a failure is reported for the
// next start. The script lives in a private folder, which it removes when it is done.

#include <string_view>

namespace parlivo::updater {

// Waits (once a second) until the process is gone and renames the staged file over the program;
// then starts the program, detached, so a failed replace starts the old one again, which finds
// the failure's report.
inline constexpr std::string_view APPLY_SCRIPT = R"(#!/bin/sh
# Replaces the Parlivo program once the process that runs it has ended, then starts it again.
# Arguments: the program's path, the new program beside it, the id of the process to wait for,
# the file that tells the next start why the replace failed.
target=$1
staged=$2
pid=$3
report=$4
work=$(dirname -- "$0")

# An ended process may stay listed as a zombie until its parent collects it.
running() {
  state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$pid/status" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}
while running; do sleep 1; done

# One rename on the same file system: the program is either the old one or the new one.
if ! failure=$(mv -fT -- "$staged" "$target" 2>&1); then
  rm -f -- "$staged"
  echo "Falha ao copiar atualizacao." >&2
  printf '%s\n' "${failure:-mv falhou}" > "$report"
fi
# The new program, or the old one when the replace failed.
"$target" </dev/null &
rm -f -- "$0"
rmdir -- "$work"
)";

}  // namespace parlivo::updater
