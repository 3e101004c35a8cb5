# Shared by scripts/setup, scripts/env, scripts/run, scripts/test and scripts/bench.
# Decides where the build environment lives and how commands enter it.
set -euo pipefail

PARLIVO_CHECKOUT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PARLIVO_SHARED=$(cd "$PARLIVO_CHECKOUT/.." && pwd)/shared
PARLIVO_PACKAGES="$PARLIVO_CHECKOUT/scripts/packages.txt"
# A sanitized build (PARLIVO_SANITIZE) has a folder of its own, so neither rebuilds the other.
PARLIVO_BUILD_DIR=${PARLIVO_BUILD_DIR:-$PARLIVO_CHECKOUT/build${PARLIVO_SANITIZE:+-asan}}
PARLIVO_ROOT_CACHE=${PARLIVO_ROOT_CACHE:-/var/cache/parlivo}

# What the sanitized programs report: every ASan and UBSan finding ends the process with a
# stack, and leaks count except those of the libraries beneath us that the suppressions name.
if [ -n "${PARLIVO_SANITIZE:-}" ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PARLIVO_CHECKOUT/tests/support/leak_suppressions.txt:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi

say() { printf 'parlivo: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

package_list() { grep -v '^\s*#' "$PARLIVO_PACKAGES" | grep -v '^\s*$' | tr '\n' ' '; }

package_hash() { package_list | sha256sum | cut -c1-16; }

# Forky or sid hosts install the packages natively; older hosts use a cached forky root. The
# answer (an apt-cache look-up of about a second) is taken once and handed to the scripts that
# this one starts.
host_is_native() {
  if [ -z "${PARLIVO_HOST_KIND:-}" ]; then
    if [ -z "${PARLIVO_FORCE_ROOT:-}" ] && apt-cache show libwhisper-dev >/dev/null 2>&1; then
      PARLIVO_HOST_KIND=native
    else
      PARLIVO_HOST_KIND=root
    fi
    export PARLIVO_HOST_KIND
  fi
  [ "$PARLIVO_HOST_KIND" = native ]
}
root_dir() { printf '%s/forky-%s' "$PARLIVO_ROOT_CACHE" "$(package_hash)"; }

root_ready() { [ -f "$(root_dir)/.parlivo-ready" ]; }

native_ready() {
  [ -f "$PARLIVO_ROOT_CACHE/native-$(package_hash).ok" ]
}

environment_ready() {
  if host_is_native; then native_ready; else root_ready; fi
}

# What a command inside the root gets of the host's environment: the session (display, bus,
# sound, locale, folders), the program's and the tests' own settings, and a proxy if one is set.
# Anything else (library and module search paths, tool settings) belongs to the host's own
# programs and would mislead the root's.
sandbox_environment() {
  local name
  printf '%s\0' PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  while IFS= read -r name; do
    case "$name" in
      HOME|USER|LOGNAME|SHELL|TERM|COLORTERM|NO_COLOR|TZ|LANG|LANGUAGE|LC_*|CI|TMPDIR) ;;
      DISPLAY|WAYLAND_DISPLAY|XAUTHORITY|DBUS_SESSION_BUS_ADDRESS|PULSE_SERVER|NO_AT_BRIDGE) ;;
      XDG_RUNTIME_DIR|XDG_DATA_HOME|XDG_CONFIG_HOME|XDG_CACHE_HOME|XDG_SESSION_TYPE|XDG_CURRENT_DESKTOP) ;;
      PARLIVO_*|SPDLOG_*|LOCALAPPDATA|HF_HOME|HF_HUB_CACHE|GTEST_*|CTEST_*) ;;
      ASAN_OPTIONS|LSAN_OPTIONS|UBSAN_OPTIONS) ;;
      http_proxy|https_proxy|no_proxy|HTTP_PROXY|HTTPS_PROXY|NO_PROXY) ;;
      *) continue ;;
    esac
    printf '%s=%s\0' "$name" "${!name}"
  done < <(compgen -e)
}
# The host folders the sandbox shows at their own paths, one a line.
bound_folders() {
  printf '%s\n' /tmp "$PARLIVO_CHECKOUT"
  [ -d "$PARLIVO_SHARED" ] && realpath "$PARLIVO_SHARED"
  [ -d "$PARLIVO_BUILD_DIR" ] && realpath "$PARLIVO_BUILD_DIR"
  [ -n "${HOME:-}" ] && [ -d "$HOME" ] && printf '%s\n' "$HOME"
  [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && printf '%s\n' "$XDG_RUNTIME_DIR"
  [ -n "${PARLIVO_DATA_DIR:-}" ] && [ -d "$PARLIVO_DATA_DIR" ] && printf '%s\n' "$PARLIVO_DATA_DIR"
  return 0
}
# Runs "$@" inside the environment, with the checkout, ../shared, the build folder, /tmp, the
# home folder, the runtime folder and PARLIVO_DATA_DIR at the same paths.
in_env() {
  if host_is_native; then
    "$@"
    return
  fi
  local root; root=$(root_dir)
  local here=$PWD folder inside=""
  while IFS= read -r folder; do
    case "$here/" in "$folder"/*) inside=1 ;; esac
  done < <(bound_folders)
  [ -n "$inside" ] || die "the build environment cannot see $here: run this from inside the checkout ($PARLIVO_CHECKOUT), your home folder or /tmp."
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
  [ -d "$PARLIVO_BUILD_DIR" ] && args+=(--bind "$(realpath "$PARLIVO_BUILD_DIR")" "$(realpath "$PARLIVO_BUILD_DIR")")
  [ -n "${HOME:-}" ] && [ -d "$HOME" ] && args+=(--bind "$HOME" "$HOME")
  [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && args+=(--bind "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR")
  [ -n "${PARLIVO_DATA_DIR:-}" ] && [ -d "$PARLIVO_DATA_DIR" ] && args+=(--bind "$PARLIVO_DATA_DIR" "$PARLIVO_DATA_DIR")
  [ -d /dev/shm ] && args+=(--bind /dev/shm /dev/shm)
  [ -d /dev/dri ] && args+=(--dev-bind /dev/dri /dev/dri)
  [ -d /dev/snd ] && args+=(--dev-bind /dev/snd /dev/snd)
  args+=(--chdir "$here")
  if [ "$(id -u)" != 0 ] && ! bwrap --ro-bind / / true 2>/dev/null; then
    die "this system lets only root make the sandbox of the build environment: run as root, or allow user namespaces (sysctl kernel.unprivileged_userns_clone=1)."
  fi
  local -a environment=()
  mapfile -d '' environment < <(sandbox_environment)
  # The root in use is held with a shared lock on its ready mark, so pruning passes it by.
  if [ -z "${root_in_use:-}" ]; then
    exec {root_in_use}<"$root/.parlivo-ready"
    flock -s "$root_in_use"
  fi
  env -i "${environment[@]}" bwrap "${args[@]}" "$@"
}
# Runs "$@" inside the environment on a virtual desktop of its own (scripts/virtual-desktop), in
# a folder under /tmp that goes with it. The exit status is the command's.
on_virtual_desktop() {
  local desktop status=0
  desktop=$(mktemp -d /tmp/parlivo-desktop-XXXXXX)
  # Inside the sandbox the runtime folder is a mount point that only the host side can remove.
  trap 'rm -rf "$desktop"' EXIT
  mkdir -m 700 "$desktop/runtime"
  (
    export XDG_RUNTIME_DIR="$desktop/runtime"
    in_env bash "$PARLIVO_CHECKOUT/scripts/virtual-desktop" "$desktop" "$@"
  ) || status=$?
  rm -rf "$desktop"
  trap - EXIT
  return "$status"
}
