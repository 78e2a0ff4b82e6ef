#!/usr/bin/env bash
# Installs the Debian 12 packages this repository needs. Idempotent: installs only what is
# missing, and touches apt only then.
#   install-deps.sh demo   what the demo and an install need: a compiler, CMake, Ninja and the
#                          libraries `tonalith` links (116 MB to download on a fresh Debian 12)
#   install-deps.sh valgrind  the demo's set, GoogleTest and valgrind: what scripts/valgrind.sh needs
#   install-deps.sh        (or `all`) that and everything the tests, checks and benchmarks need
#                          (1.4 GB to download)
# Every command the tests and scripts call is listed, with its package, in
# scripts/external-commands.txt; scripts/fresh-machine.sh checks on a fresh Debian 12 root that
# this script brings them all (run it after changing this file).
set -euo pipefail

set_name=${1:-all}
demo_packages=(
    build-essential cmake ninja-build pkg-config
    libpng-dev libjpeg62-turbo-dev libtiff-dev liblcms2-dev libexiv2-dev libcli11-dev nlohmann-json3-dev
    libmicrohttpd-dev
    # frei0r's header (18 kB), so the same release build makes the frei0r filter module
    frei0r-plugins-dev
)
test_packages=(
    # toolchains: 32-bit x86 (multilib), Windows cross (i686 and x86_64), clang for the fuzzers
    g++-multilib mingw-w64 clang libclang-rt-14-dev
    # running the 32-bit suite and the Win32 check
    qemu-user wine64 xvfb xauth locales fonts-ipafont-gothic
    # the test command's plain Release build goes through ccache
    ccache
    # tests and benchmarks; ImageMagick, ffmpeg and Ghostscript's ICC profiles are the test's
    # real consumers and fixture makers
    googletest libgtest-dev libbenchmark-dev imagemagick ffmpeg libgs-common exiv2
    # real material the tests grade: scikit-image's photographs (one with a profile libpng calls
    # a known incorrect sRGB), phone photos with their EXIF orientation and a phone's
    # variable-frame-rate clip, and python3-imageio's 4:4:4 H.264 cockatoo.mp4
    python3-skimage forensics-samples-files python3-imageio
    # peak memory of a command (GNU time), private mount and network namespaces for device-node
    # cases and the grade server on port 80 (util-linux's unshare, iproute2's ip); python3 for the
    # grade server's raw-socket tests
    time util-linux iproute2 python3
    # the grade tests' HTTP client, and ps for the farm test's workers (neither is in a minimal root)
    curl procps
    # the LUT exports' readers, run by the tests
    opencolorio-tools
    # the browser test of `tonalith grade`: Debian's chromium, driven from Node (playwright-core
    # from npm, below)
    chromium nodejs
    # checks
    valgrind libc-bin
    # melt to run the frei0r filter in (ffmpeg is above, the header in the demo's set)
    melt
    # the frei0r filter inside GStreamer (gst-launch-1.0 and the frei0r bridge in plugins-bad)
    gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    # scripts/grade-farm.sh and its test: GNU parallel over ssh (rsync carries the files), mkvmerge
    # to give graded frames their source's times, sshd for the test's two workers on 127.0.0.1
    parallel openssh-client openssh-server rsync mkvtoolnix
    # the packages: lintian checks the .deb (dpkg-shlibdeps and dpkg-architecture come with
    # build-essential's dpkg-dev), zip makes the Windows archive and unzip opens it for its checks,
    # debootstrap makes the fresh root scripts/package-check.sh installs the .deb in
    lintian zip unzip debootstrap
)
case $set_name in
demo) packages=("${demo_packages[@]}") ;;
valgrind) packages=("${demo_packages[@]}" googletest libgtest-dev valgrind) ;;
all) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
*) echo "usage: install-deps.sh [demo|valgrind|all]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    $SUDO apt-get update -qq
    # The demo's and valgrind's sets are what they name; the full set keeps the packages'
    # recommendations (Wine's fonts, ...).
    recommends=()
    if [ "$set_name" != all ]; then recommends=(--no-install-recommends); fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${recommends[@]}" "${missing[@]}"
fi

# A Japanese locale lets the Win32 check run Wine with the editor's code page (932), so the
# dialog's Shift-JIS texts show as they do for users.
if [ "$set_name" = all ] && ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
    $SUDO localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

# playwright-core (a release that runs on Debian 12's Node 18) drives Debian's chromium; it
# downloads no browser. Debian's nodejs comes without npm; a Node from elsewhere brings its own.
if [ "$set_name" = all ]; then
    if ! command -v npm >/dev/null 2>&1; then
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq npm
    fi
    browser_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
    if ! npm ls --prefix "$browser_dir" playwright-core >/dev/null 2>&1; then
        PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$browser_dir" --no-audit --no-fund
    fi
fi
