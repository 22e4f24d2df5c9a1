#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages (once; fast when
# everything is present) and the page-test packages from package-lock.json.
# Nothing is downloaded when the program runs.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang-14 lld clang-tidy clang-format
  nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libboost1.81-dev libcpp-httplib-dev
  libturbojpeg0-dev libjpeg-turbo-progs libssl-dev libtesseract-dev tesseract-ocr-eng libutf8proc-dev espeak-ng
  libsodium-dev libbrotli-dev libmuparser-dev libsystemd-dev librsvg2-bin
  tesseract-ocr tesseract-ocr-deu tesseract-ocr-fra tesseract-ocr-ita tesseract-ocr-spa tesseract-ocr-jpn
  tesseract-ocr-chi-sim tesseract-ocr-chi-tra tesseract-ocr-ara python3-pil
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium fonts-wqy-microhei fonts-noto-color-emoji nodejs npm
  libx11-dev xvfb openbox x11-utils x11-apps wmctrl
  libxcb1-dev libxcb-xinput-dev libxcb-xkb-dev libxcb-xtest0-dev libxcb-xfixes0-dev libxcb-randr0-dev
  libxcb-shm0-dev libxcb-res0-dev libxcb-record0-dev libxkbcommon-dev libxkbcommon-x11-dev libatspi2.0-dev libpng-dev
  dbus-daemon libglib2.0-bin at-spi2-core xdotool xclip x11-xkb-utils x11-xserver-utils
  python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0 python3-tk xterm rofi
  lame
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # node and npm may come from elsewhere than Debian's packages
    if { [ "$p" = nodejs ] && command -v node >/dev/null; } || { [ "$p" = npm ] && command -v npm >/dev/null; }; then
      continue
    fi
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  stamp=node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    echo "setup: npm ci"
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json "$stamp"
  fi
fi
