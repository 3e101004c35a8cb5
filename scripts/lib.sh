# Shared by scripts/setup, scripts/env, scripts/run, scripts/test and scripts/bench.
# Decides where the build environment lives and how commands enter it.
set -euo pipefail

PARLIVO_CHECKOUT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PARLIVO_SHARED=$(cd "$PARLIVO_CHECKOUT/.." && pwd)/shared
PARLIVO_PACKAGES="$PARLIVO_CHECKOUT/scripts/packages.txt"
PARLIVO_BUILD_DIR=${PARLIVO_BUILD_DIR:-$PARLIVO_CHECKOUT/build}
PARLIVO_ROOT_CACHE=${PARLIVO_ROOT_CACHE:-/var/cache/parlivo}

say() { printf 'parlivo: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

package_list() { grep -v '^\s*#' "$PARLIVO_PACKAGES" | grep -v '^\s*$' | tr '\n' ' '; }

package_hash() { package_list | sha256sum | cut -c1-16; }

# Forky or sid hosts install the packages natively; older hosts use a cached forky root.
host_is_native() {
  [ -n "${PARLIVO_FORCE_ROOT:-}" ] && return 1
  apt-cache show libwhisper-dev >/dev/null 2>&1
}

root_dir() { printf '%s/forky-%s' "$PARLIVO_ROOT_CACHE" "$(package_hash)"; }

root_ready() { [ -f "$(root_dir)/.parlivo-ready" ]; }

native_ready() {
  [ -f "$PARLIVO_ROOT_CACHE/native-$(package_hash).ok" ]
}

environment_ready() {
  if host_is_native; then native_ready; else root_ready; fi
}

# Runs "$@" inside the environment, with the checkout, ../shared, /tmp, the home folder,
# the runtime folder and PARLIVO_DATA_DIR at the same paths.
in_env() {
  if host_is_native; then
    "$@"
    return
  fi
  local root; root=$(root_dir)
  # The sandbox's own / is a fresh tmpfs holding the root's folders read-only, so runs cannot
  # change the environment that others share, and the host's paths can be mounted anywhere.
  local -a args=()
  local entry name
  for entry in "$root"/*; do
    name=${entry##*/}
    case "$name" in proc|dev|sys|tmp|run) continue ;; esac
    if [ -L "$entry" ]; then args+=(--symlink "$(readlink "$entry")" "/$name")
    elif [ -d "$entry" ]; then args+=(--ro-bind "$entry" "/$name")
    fi
  done
  args+=(--proc /proc --dev /dev --ro-bind /sys /sys --tmpfs /run --tmpfs /var/tmp
    --bind /tmp /tmp --bind "$PARLIVO_CHECKOUT" "$PARLIVO_CHECKOUT"
    --ro-bind /etc/resolv.conf /etc/resolv.conf --die-with-parent)
  if [ -d "$PARLIVO_SHARED" ]; then
    args+=(--bind "$(realpath "$PARLIVO_SHARED")" "$(realpath "$PARLIVO_SHARED")")
    # A symbolic link in a folder that is bound anyway (/tmp, the home folder) is already there.
    case "$PARLIVO_SHARED" in
      /tmp/*|"${HOME:-/nonexistent}"/*) ;;
      *) [ -L "$PARLIVO_SHARED" ] && args+=(--symlink "$(readlink "$PARLIVO_SHARED")" "$PARLIVO_SHARED") ;;
    esac
  fi
  [ -n "${HOME:-}" ] && [ -d "$HOME" ] && args+=(--bind "$HOME" "$HOME")
  [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && args+=(--bind "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR")
  [ -n "${PARLIVO_DATA_DIR:-}" ] && [ -d "$PARLIVO_DATA_DIR" ] && args+=(--bind "$PARLIVO_DATA_DIR" "$PARLIVO_DATA_DIR")
  [ -d /dev/shm ] && args+=(--bind /dev/shm /dev/shm)
  [ -d /dev/dri ] && args+=(--dev-bind /dev/dri /dev/dri)
  [ -d /dev/snd ] && args+=(--dev-bind /dev/snd /dev/snd)
  args+=(--chdir "$PWD")
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bwrap "${args[@]}" "$@"
}
