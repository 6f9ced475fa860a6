#!/bin/sh
# Installs the Debian packages a make target needs, or stops with the exact
# install line when it cannot (not root and no password-less sudo).
#   scripts/deps.sh build   compiler, cmake, Xlib headers
#   scripts/deps.sh test    + GoogleTest, Xvfb, core fonts, xdotool, xclip, a window manager,
#                           unshare (util-linux: a pid namespace with its own /proc),
#                           libpng, desktop-file-validate, man and groff (the manual page),
#                           python3 (JSON checks), Prometheus, node exporter, systemd-analyze,
#                           jq (the README's example),
#                           strace (the service's system calls against its filter),
#                           + what `vm` installs
#   scripts/deps.sh vm      qemu and a static busybox for the VM tests (tests/vm/), and
#                           Debian's cloud kernel and earlyoom unpacked into a cache outside
#                           the tree (earlyoom is never installed: its package would start a
#                           real OOM killer on the machine; the tests run their own copy):
#                           $KILLRANK_VM_CACHE, else /var/cache/killrank-vm as root, else
#                           ${XDG_CACHE_HOME:-~/.cache}/killrank-vm. Without it those tests skip.
#   scripts/deps.sh bench   + Google Benchmark, procps
#   scripts/deps.sh fuzz    + clang
# KILLRANK_NO_DEPS=1 skips the check (a machine set up by other means).
set -eu
[ "${KILLRANK_NO_DEPS:-}" = 1 ] && exit 0
kernel=no

build="g++ cmake make libx11-dev"
test="$build libgtest-dev xvfb xfonts-base xdotool openbox x11-utils libpng-dev libxtst-dev groff-base
  man-db bsdextrautils xclip desktop-file-utils util-linux python3 prometheus prometheus-node-exporter
  systemd jq strace qemu-system-x86 busybox-static"
vm="qemu-system-x86 busybox-static"
bench="$test libbenchmark-dev procps valgrind"
fuzz="$test clang libclang-rt-14-dev"

case "${1:-build}" in
  build) want=$build ;;
  test) want=$test; kernel=yes ;;
  vm) want=$vm; kernel=yes ;;
  bench) want=$bench ;;
  fuzz) want=$fuzz ;;
  *) echo "usage: $0 build|test|bench|fuzz|vm" >&2; exit 2 ;;
esac

if [ "$(id -u)" = 0 ]; then
  run=""
  can_install=yes
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  run="sudo"
  can_install=yes
else
  run=""
  can_install=no
fi

missing=""
for p in $want; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  line="apt-get install -y$missing"
  if [ "$can_install" = no ]; then
    echo "killrank: missing Debian packages:$missing" >&2
    echo "install them with: sudo apt-get update && sudo $line" >&2
    exit 1
  fi
  echo "installing:$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  $run apt-get update -qq
  $run $line
  updated=yes
fi

# The VM tests' kernel, the versioned package linux-image-cloud-amd64
# depends on, and earlyoom: each fetched with apt-get download (no root
# needed) and unpacked with dpkg-deb; `current` and `earlyoom` point at the
# unpacked trees. A failure here only makes those tests skip, so it warns and
# goes on.
[ "$kernel" = yes ] || exit 0
if [ -n "${KILLRANK_VM_CACHE:-}" ]; then
  cache=$KILLRANK_VM_CACHE
elif [ "$(id -u)" = 0 ]; then
  cache=/var/cache/killrank-vm
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/killrank-vm
fi
image_package() {
  apt-cache depends linux-image-cloud-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-cloud-amd64\)$/\1/p' | head -n 1
}
pkg=$(image_package)
if [ -z "$pkg" ] && [ "$can_install" = yes ] && [ -z "${updated:-}" ]; then
  $run apt-get update -qq || true
  pkg=$(image_package)
fi

# fetch PACKAGE LINK: unpacks PACKAGE's candidate version into the cache and
# points $cache/LINK at it, unless it is there already.
fetch() {
  version=$(apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
  if [ -z "$version" ]; then
    echo "killrank: no $1 in the apt lists; the tests that need it will skip" >&2
    return 0
  fi
  tree="$cache/${1}_$version"
  [ -d "$tree/usr" ] || [ -d "$tree/boot" ] &&
    [ "$(readlink "$cache/$2" 2>/dev/null)" = "${1}_$version" ] && return 0
  # Several builds may set up at once: one fetches, the others wait and reuse it.
  (
    flock 9
    if [ -d "$tree" ] && [ "$(readlink "$cache/$2" 2>/dev/null)" = "${1}_$version" ]; then
      exit 0
    fi
    echo "fetching $1 $version into $cache" >&2
    work=$(mktemp -d "$cache/.fetch.XXXXXX")
    if (cd "$work" && apt-get download -q "$1=$version" >/dev/null 2>&1) &&
       dpkg-deb -x "$work"/*.deb "$work/tree"; then
      rm -rf "$tree"
      mv "$work/tree" "$tree"
      ln -sfn "${1}_$version" "$cache/$2"
    else
      echo "killrank: could not fetch $1; the tests that need it will skip" >&2
    fi
    rm -rf "$work"
  ) 9>"$cache/.lock"
}

mkdir -p "$cache"
if [ -n "$pkg" ]; then
  fetch "$pkg" current
else
  echo "killrank: no linux-image-cloud-amd64 in the apt lists; the VM tests will skip" >&2
fi
fetch earlyoom earlyoom
