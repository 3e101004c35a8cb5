#pragma once
// The script that replaces the program after this process has ended. It runs under /bin/sh
// with five arguments, never spliced into its text: the program's path, the new program already
// staged beside it, the process id to wait for, the file where a failure is reported for the
// next start, and how many seconds the new program has to say it has started. The script lives
// in a private folder, which it removes when it is done.

#include <string_view>

namespace parlivo::updater {

// Waits (once a second) until the process is gone, keeps the old program under a second name
// beside it and renames the staged file over the program; then starts the new program and waits
// for its start mark (START_MARK_VARIABLE). A new program that ends first or stays silent past
// the limit is stopped and the old one is put back and started, detached; so is the old one when
// the replace fails. The old one then finds the failure's report.
inline constexpr std::string_view APPLY_SCRIPT = R"(#!/bin/sh
# Replaces the Parlivo program once the process that runs it has ended, then starts it again.
# Arguments: the program's path, the new program beside it, the id of the process to wait for,
# the file that tells the next start why the update failed, the seconds the new program has to
# say it has started.
target=$1
staged=$2
pid=$3
report=$4
limit=$5
work=$(dirname -- "$0")
previous=$staged.previous
mark=$work/started

# An ended process may stay listed as a zombie until its parent collects it.
running() {
  state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

finish() {
  rm -f -- "$mark" "$0"
  rmdir -- "$work"
  exit 0
}

# The old program, started again with the reason it is still there.
fall_back() {
  printf '%s\n' "$1" > "$report"
  "$target" </dev/null &
  finish
}

while running "$pid"; do sleep 1; done

# The old program stays under a second name until the new one has started.
if ! failure=$( { ln -f -- "$target" "$previous" || cp -p -- "$target" "$previous"; } 2>&1); then
  rm -f -- "$staged" "$previous"
  echo "Falha ao copiar atualizacao." >&2
  fall_back "${failure:-ln falhou}"
fi
# One rename on the same file system: the program is either the old one or the new one.
if ! failure=$(mv -fT -- "$staged" "$target" 2>&1); then
  rm -f -- "$staged" "$previous"
  echo "Falha ao copiar atualizacao." >&2
  fall_back "${failure:-mv falhou}"
fi

PARLIVO_UPDATE_STARTED=$mark "$target" </dev/null &
new=$!
ticks=0
while [ ! -e "$mark" ] && running "$new" && [ "$ticks" -lt $((limit * 5)) ]; do
  sleep 0.2
  ticks=$((ticks + 1))
done
if [ -e "$mark" ]; then
  rm -f -- "$previous"
  finish
fi

if running "$new"; then
  kill -KILL "$new"
  wait "$new"
  reason="o novo programa não disse que iniciou em $limit s"
else
  wait "$new"
  reason="o novo programa terminou com o código $? antes de iniciar"
fi
if ! failure=$(mv -fT -- "$previous" "$target" 2>&1); then
  printf '%s\n' "$reason; o programa antigo não voltou: ${failure:-mv falhou}" > "$report"
  finish
fi
fall_back "$reason"
)";

}  // namespace parlivo::updater
