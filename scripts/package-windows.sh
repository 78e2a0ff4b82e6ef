#!/usr/bin/env bash
# Makes the Windows release archive, build/dist/tonalith-VERSION-win32.zip: the stripped 32-bit
# tonalith.dll the mingw preset builds (its tonalith.dll.debug stays out), INSTALL.txt (plain
# ASCII, CRLF line ends) and every bundled look twice, looks/NAME.json and looks/NAME.bin (the
# 680-byte block, written by `tonalith chain convert`), all in one folder tonalith-VERSION-win32/.
# Builds the mingw preset, and the release preset's tonalith when no build of it is at hand.
# Prints the archive's path as its last line (everything else goes to standard error).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v zip >/dev/null || { echo "package-windows: zip is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
{
    cmake --preset mingw >/dev/null
    cmake --build --preset mingw
} >&2
dll=build/mingw/tonalith.dll
bash scripts/check-dll.sh "$dll" >&2

tool=${TONALITH:-}
for candidate in build/linux/cli/tonalith build/release/cli/tonalith build/package/cli/tonalith; do
    [ -n "$tool" ] || { [ -x "$candidate" ] && tool=$candidate; }
done
if [ -z "$tool" ]; then
    { cmake --preset release >/dev/null && cmake --build --preset release --target tonalith_cli; } >&2
    tool=build/release/cli/tonalith
fi
version=$("$tool" --version | sed -n 's/^tonalith \([0-9][0-9.]*\)$/\1/p')
[ -n "$version" ] || { echo "package-windows: $tool gave no version" >&2; exit 1; }
name=tonalith-$version-win32

mkdir -p build/dist
stage=$(mktemp -d build/dist/.stage.XXXXXX)
trap 'rm -rf "$stage"' EXIT
folder=$stage/$name
mkdir -p "$folder/looks"
cp "$dll" "$folder/tonalith.dll"
for look in examples/*.json; do
    base=$(basename "$look" .json)
    cp "$look" "$folder/looks/$base.json"
    "$tool" chain convert "$look" "$folder/looks/$base.bin" >&2
    [ "$(stat -c %s "$folder/looks/$base.bin")" = 680 ] || { echo "package-windows: looks/$base.bin is not 680 bytes" >&2; exit 1; }
done
# The note: plain ASCII, each line ended by CR LF as Windows' editors expect.
if LC_ALL=C grep -nP '[^\x00-\x7F]' packaging/windows/INSTALL.txt >&2; then
    echo "package-windows: packaging/windows/INSTALL.txt must be plain ASCII" >&2
    exit 1
fi
sed -e "s/@VERSION@/$version/g" -e 's/\r$//' -e 's/$/\r/' packaging/windows/INSTALL.txt >"$folder/INSTALL.txt"

# Fixed times and sorted names: the same inputs give the same archive. Written beside the final
# name and moved over it only when complete.
find "$folder" -exec touch -h -d "2026-01-01 00:00:00 UTC" {} +
archive=build/dist/$name.zip
(cd "$stage" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -9 -q -@ "$name.zip")
if unzip -Z1 "$stage/$name.zip" | grep -E '\.debug$|\.pdb$' >&2; then
    echo "package-windows: the archive holds debug files" >&2
    exit 1
fi
mv -f "$stage/$name.zip" "$archive"
unzip -l "$archive" >&2
echo "$archive"
