#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program needs, when missing.
# Safe to run again: it only calls apt-get for packages that are not yet installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config git python3
  clang-14 libclang-rt-14-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev strace
  libsqlite3-dev sqlite3 liblmdb-dev
  python3-xlrd python3-xlwt libreoffice-calc-nogui
  whois  # mkpasswd: yescrypt hashes made outside the program
  poppler-utils unrtf libxml2-utils
  python3-pyftpdlib python3-openssl openssl curl
  xvfb xauth xdotool imagemagick  # the program driven through its windows under a real X server
  python3-xlib  # the close box's request, as a window manager sends it
  openbox       # a window manager for the test that focus comes back after a dialog, with one and without
  # libraries
  zlib1g-dev libjpeg62-turbo-dev libcurl4-openssl-dev libsane-dev libsane1 sane-utils libsodium-dev libcrypt-dev
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev libgl-dev
  qt6-qpa-plugins libqt6svg6
  libfontconfig-dev  # the font configuration loaded ahead at start-up
  # Qt's own texts (edit menus, standard buttons) in Traditional Chinese
  qt6-translations-l10n
  # fonts: Chinese text must show and print; Latin text and digits on screen in one sans family
  fonts-arphic-uming fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all required packages are installed."
  exit 0
fi

echo "setup: installing missing Debian packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "setup: not root and no sudo; install these packages by hand: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "setup: done."
