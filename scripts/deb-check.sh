#!/usr/bin/env bash
# Quick checks of the Debian package, with nothing downloaded: deb-check.sh [DEB]
# (default: build it with scripts/package-deb.sh). The files it lists, its dependencies as
# dpkg-shlibdeps computed them (every library the binaries load is there, by its package), stripped
# binaries, a gzipped man page, and the unpacked tool run from where the package puts it: it takes
# the packaged plug-in from the multiarch libdir and applies a packaged look.
# The full check in a fresh Debian root is scripts/package-check.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=${1:-$(bash scripts/package-deb.sh)}
[ -f "$deb" ] || { echo "deb-check: no package at $deb" >&2; exit 1; }
fail() { echo "deb-check: $deb: $*" >&2; exit 1; }

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
listing=$(dpkg-deb -c "$deb" | awk '{print $NF}')
expected=(./usr/bin/tonalith "./usr/lib/$multiarch/tonalith/tonalith.so" ./usr/lib/frei0r-1/tonalith.so
    ./usr/share/man/man1/tonalith.1.gz ./usr/share/bash-completion/completions/tonalith
    ./usr/share/doc/tonalith/copyright ./usr/share/doc/tonalith/changelog.Debian.gz)
for look in examples/*.json; do expected+=("./usr/share/tonalith/looks/$(basename "$look")"); done
for f in "${expected[@]}"; do
    grep -qxF "$f" <<<"$listing" || fail "lacks $f"
done
[ "$(dpkg-deb -f "$deb" Package Architecture Section | tr '\n' ' ')" = "Package: tonalith Architecture: $(dpkg --print-architecture) Section: video " ] \
    || fail "control fields: $(dpkg-deb -f "$deb" Package Architecture Section)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"

# owner PATH: the package that holds a library, by any of the names merged /usr gives it.
owner() {
    local real candidate
    real=$(readlink -f "$1")
    for candidate in "$1" "$real" "${real#/usr}" "/usr${1#/usr}"; do
        dpkg -S "$candidate" 2>/dev/null | awk -F: 'NR == 1 {print $1}' | grep . && return 0
    done
    return 0
}

# Depends is computed from the binaries: each library they need is there by its package's name.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "Depends is empty"
depended=$(sed -e 's/([^)]*)//g' -e 's/[,|]/\n/g' <<<"$depends" | tr -d ' ')
libraries=$(ldconfig -p)
binaries=(usr/bin/tonalith "usr/lib/$multiarch/tonalith/tonalith.so" usr/lib/frei0r-1/tonalith.so)
for binary in "${binaries[@]}"; do
    sections=$(readelf -S -W "$root/$binary")
    grep -qE ' \.(symtab|debug_[a-z]+) ' <<<"$sections" && fail "$binary is not stripped"
    for soname in $(readelf -d "$root/$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path=$(awk -v n="$soname" '$1 == n && /x86-64/ && !found {print $NF; found = 1}' <<<"$libraries")
        [ -n "$path" ] || fail "$binary needs $soname, which this machine lacks"
        package=$(owner "$path")
        [ -n "$package" ] || fail "no installed package owns $path ($soname)"
        grep -qxF "$package" <<<"$depended" || fail "$binary needs $soname ($package), not in Depends: $depends"
    done
done
gzip -t "$root/usr/share/man/man1/tonalith.1.gz" || fail "the man page is not gzipped"

# The unpacked tool takes the packaged plug-in and applies a packaged look.
tool=$root/usr/bin/tonalith
"$tool" --version | grep -qx "plug-in: $root/usr/lib/$multiarch/tonalith/tonalith.so" \
    || fail "the packaged tool does not find the packaged plug-in: $("$tool" --version)"
"$tool" demo -o "$work/demo" >/dev/null || fail "the packaged tool's demo failed"
"$tool" apply "$root/usr/share/tonalith/looks/warm-film.json" "$work/demo/before.png" "$work/out.png" \
    || fail "the packaged tool cannot apply a packaged look"
cmp -s "$work/out.png" "$work/demo/after.png" || fail "the packaged look gave another picture than the demo's"
echo "deb-check: $deb holds ${#expected[@]} expected files, stripped binaries, Depends: $depends"
