#!/bin/sh
# Installs the Debian packages a make target needs, or stops with the exact
# install line when it cannot (not root and no password-less sudo).
#   scripts/deps.sh build   compiler, cmake, Xlib headers
#   scripts/deps.sh test    + GoogleTest, Xvfb, core fonts, xdotool, xclip, a window manager,
#                           unshare (util-linux: a pid namespace with its own /proc),
#                           libpng, desktop-file-validate, python3 (JSON checks),
#                           Prometheus, node exporter, systemd-analyze
#   scripts/deps.sh bench   + Google Benchmark, procps
#   scripts/deps.sh fuzz    + clang
# KILLRANK_NO_DEPS=1 skips the check (a machine set up by other means).
set -eu
[ "${KILLRANK_NO_DEPS:-}" = 1 ] && exit 0

build="g++ cmake make libx11-dev"
test="$build libgtest-dev xvfb xfonts-base xdotool openbox x11-utils libpng-dev libxtst-dev groff-base
  xclip desktop-file-utils util-linux python3 prometheus prometheus-node-exporter systemd"
bench="$test libbenchmark-dev procps valgrind"
fuzz="$test clang libclang-rt-14-dev"

case "${1:-build}" in
  build) want=$build ;;
  test) want=$test ;;
  bench) want=$bench ;;
  fuzz) want=$fuzz ;;
  *) echo "usage: $0 build|test|bench|fuzz" >&2; exit 2 ;;
esac

missing=""
for p in $want; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

line="apt-get install -y$missing"
if [ "$(id -u)" = 0 ]; then
  run=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  run="sudo"
else
  echo "killrank: missing Debian packages:$missing" >&2
  echo "install them with: sudo apt-get update && sudo $line" >&2
  exit 1
fi
echo "installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
$run apt-get update -qq
$run $line
