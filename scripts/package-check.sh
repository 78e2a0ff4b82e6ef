#!/usr/bin/env bash
# Installs the Debian package in a fresh Debian 12 root and uses it there as a user would:
#   package-check.sh [DEB]     (default: build it with scripts/package-deb.sh)
# A minbase root made once by debootstrap (kept in $TONALITH_PACKAGE_CHECK_CACHE, default
# /var/cache/tonalith-package-check, with the downloaded packages, so a second run is quick) is
# copied afresh, then inside it `apt-get install ./tonalith_*.deb ffmpeg gstreamer1.0-tools
# gstreamer1.0-plugins-bad man-db` pulls what the package needs, and with no FREI0R_PATH or other
# variable set: a look applied with `tonalith apply`, ffmpeg's frei0r filter, GStreamer's element,
# and the man page. Downloads from the machine's Debian mirror: not part of the test suite. Root
# only; /proc and /dev (a tmpfs with its own device nodes) are mounted in a private mount namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "package-check: run as root (debootstrap, chroot, mounts)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "package-check: debootstrap is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
deb=${1:-$(bash scripts/package-deb.sh)}
[ -f "$deb" ] || { echo "package-check: no package at $deb" >&2; exit 1; }
deb=$(readlink -f "$deb")
cache=${TONALITH_PACKAGE_CHECK_CACHE:-/var/cache/tonalith-package-check}
mkdir -p "$cache/archives/partial"

# The Debian mirror this machine's apt uses for bookworm (deb822 or one-line sources).
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
    /^URIs:/ {uri = $2} /^Suites:/ && / bookworm( |$)/ && uri !~ /security/ {print uri; exit}')
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}

if [ ! -f "$cache/base.ok" ]; then
    echo "package-check: debootstrap --variant=minbase bookworm from $mirror (once)"
    rm -rf "$cache/base.partial" "$cache/base"
    debootstrap --variant=minbase bookworm "$cache/base.partial" "$mirror" >"$cache/debootstrap.log" 2>&1 \
        || { tail -20 "$cache/debootstrap.log" >&2; echo "package-check: debootstrap failed" >&2; exit 1; }
    mv "$cache/base.partial" "$cache/base"
    touch "$cache/base.ok"
fi

root=$cache/run
rm -rf "$root"
cp -a "$cache/base" "$root"
echo "deb $mirror bookworm main" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" && chmod 755 "$root/usr/sbin/policy-rc.d"
cp "$deb" "$root/tmp/"
package=/tmp/$(basename "$deb")

cat >"$root/tmp/use-it.sh" <<'EOS'
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "$1" ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-bad man-db >/tmp/apt.log 2>&1 \
    || { tail -30 /tmp/apt.log; echo "apt-get install failed"; exit 1; }
echo "== installed: $(dpkg-query -W -f='${Package} ${Version}' tonalith); Depends: $(dpkg-query -W -f='${Depends}' tonalith)"
echo "== environment: FREI0R_PATH=${FREI0R_PATH-unset} GST_PLUGIN_PATH=${GST_PLUGIN_PATH-unset}"
cd /tmp
fail() { echo "FAILED: $*"; exit 1; }
echo "== tonalith --version"
tonalith --version | tee version.txt
grep -q '^plug-in: /usr/lib/.*/tonalith/tonalith.so$' version.txt || fail "the tool does not find the packaged plug-in"
tonalith demo -o demo >/dev/null
look=/usr/share/tonalith/looks/warm-film.json
if tonalith apply warm-film demo/before.png by-name.png 2>/tmp/by-name.err; then
    cmp -s by-name.png demo/after.png || fail "the look by name gave another picture than the demo's"
    echo "== tonalith apply warm-film (a look by name): the same picture as the demo's"
else
    echo "== a look by name is not in this build ($(head -1 /tmp/by-name.err)); applied by its installed path"
fi
tonalith apply "$look" demo/before.png by-path.png
cmp -s by-path.png demo/after.png || fail "the installed look gave another picture than the demo's"
echo "== tonalith apply $look: the same picture as the demo's"
echo "== ffmpeg -vf frei0r=filter_name=tonalith (no FREI0R_PATH)"
ffmpeg -v error -y -i demo/before.png -vf "frei0r=filter_name=tonalith:filter_params=$look" ffmpeg.png
rgb() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgb24 - | md5sum | cut -d' ' -f1; }
[ "$(rgb ffmpeg.png)" = "$(rgb by-path.png)" ] || fail "ffmpeg's frei0r picture differs from tonalith apply's"
echo "  ffmpeg's picture has the same pixels as tonalith apply's (RGB md5 $(rgb ffmpeg.png))"
echo "== gst-inspect-1.0 frei0r-filter-tonalith"
gst-inspect-1.0 frei0r-filter-tonalith >gst.txt 2>&1 || fail "GStreamer has no frei0r-filter-tonalith: $(cat gst.txt)"
grep -E 'Long-name|Filename|Description' gst.txt | sed 's/^ */  /'
gst-launch-1.0 -q videotestsrc num-buffers=3 ! video/x-raw,width=64,height=48 ! videoconvert ! \
    frei0r-filter-tonalith ! videoconvert ! fakesink || fail "a GStreamer pipeline through the filter failed"
echo "  gst-launch-1.0 ran three frames through it"
echo "== man -P cat tonalith | head"
man -P cat tonalith 2>/dev/null >man.txt || fail "man tonalith failed"
grep -q '^NAME' man.txt || fail "man tonalith shows no page"
head -8 man.txt
echo "== done"
EOS

# Everything mounted here is gone when the namespace ends; the host's /dev is never used.
if ! unshare -m bash -euc '
    root=$1; cache=$2; package=$3
    mount --make-rprivate /
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=755,size=1m dev "$root/dev"
    for node in "null c 1 3" "zero c 1 5" "full c 1 7" "random c 1 8" "urandom c 1 9" "tty c 5 0"; do
        set -- $node; mknod -m 666 "$root/dev/$1" "$2" "$3" "$4"
    done
    ln -s /proc/self/fd "$root/dev/fd"
    mkdir -p "$root/dev/pts" "$root/dev/shm"
    mount --bind "$cache/archives" "$root/var/cache/apt/archives"
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb \
        chroot "$root" sh /tmp/use-it.sh "$package"
' package-check "$root" "$cache" "$package"; then
    echo "package-check: failed; the root is left in $root" >&2
    exit 1
fi
rm -rf "$root"
echo "package-check: $deb installs and works in a fresh Debian 12 root"
