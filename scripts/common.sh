# Shared by scripts/run and scripts/test: install what is missing, then build.
set -euo pipefail

QXV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QXV_PACKAGES=(cmake ninja-build g++ clang clang-format pkg-config zlib1g-dev libsodium-dev libgtest-dev libgmock-dev libssl-dev libbenchmark-dev libzxcvbn-dev qt6-base-dev libxcb1-dev libqt6svg6 fonts-noto-cjk shared-mime-info qt6-translations-l10n qt6-tools-dev qt6-l10n-tools xvfb xdotool openbox
              dpkg-dev file lintian appstream desktop-file-utils
              qt6-wayland libwayland-dev wayland-protocols sway wtype grim python3 gdb
              at-spi2-core python3-pyatspi dbus-daemon libglib2.0-bin qt6-base-private-dev libicu-dev age)

qxv_install_missing() {
    local missing=()
    for package in "${QXV_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# qxv_build DIR [cmake options...] [-- targets...]: every target unless named.
qxv_build() {
    local dir=$1
    shift
    local options=() targets=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
    [ $# -gt 0 ] && shift && targets=(--target "$@")
    cmake -S "$QXV_ROOT" -B "$QXV_ROOT/$dir" -G Ninja "${options[@]}" >/dev/null
    cmake --build "$QXV_ROOT/$dir" "${targets[@]}"
}
