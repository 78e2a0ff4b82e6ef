#!/usr/bin/env bash
# Checks the Windows release archive: check-windows-archive.sh ZIP [UNPACKED_DIR]
# One folder tonalith-VERSION-win32/ with tonalith.dll (no .debug file beside it), INSTALL.txt
# (plain ASCII, every line ended by CR LF, saying where the DLL goes), and for each look NAME.json a
# NAME.bin of 680 bytes that `tonalith chain convert` turns back into the same chain.
set -euo pipefail
cd "$(dirname "$0")/.."
archive=$1
fail() { echo "check-windows-archive: $archive: $*" >&2; exit 1; }
[ -f "$archive" ] || fail "no such file"
unpacked=${2:-}
if [ -z "$unpacked" ]; then
    unpacked=$(mktemp -d)
    trap 'rm -rf "$unpacked"' EXIT
    unzip -q "$archive" -d "$unpacked" || fail "unzip failed"
fi
names=$(unzip -Z1 "$archive")
! grep -E '\.(debug|pdb)$' <<<"$names" || fail "holds debug files"
folder=$(sed -n 's#^\(tonalith-[0-9.]*-win32\)/tonalith\.dll$#\1#p' <<<"$names")
[ -n "$folder" ] || fail "no tonalith-VERSION-win32/tonalith.dll in: $names"
[ "$(basename "$archive")" = "$folder.zip" ] || fail "the folder $folder does not match the archive's name"
dir=$unpacked/$folder
note=$dir/INSTALL.txt
[ -s "$note" ] || fail "no INSTALL.txt"
! LC_ALL=C grep -nP '[^\x00-\x7F]' "$note" || fail "INSTALL.txt is not plain ASCII"
[ "$(grep -c $'\r$' "$note")" = "$(wc -l <"$note")" ] || fail "INSTALL.txt has lines not ended by CR LF"
grep -q "your video editor's plug-in folder" "$note" || fail "INSTALL.txt does not say where the DLL goes"
tool=${TONALITH:-build/linux/cli/tonalith}
looks=0
for look in examples/*.json; do
    base=$(basename "$look" .json)
    cmp -s "$look" "$dir/looks/$base.json" || fail "looks/$base.json differs from $look"
    [ "$(stat -c %s "$dir/looks/$base.bin")" = 680 ] || fail "looks/$base.bin is not a 680-byte block"
    if [ -x "$tool" ]; then
        [ "$("$tool" chain show "$dir/looks/$base.bin")" = "$("$tool" chain show "$look")" ] \
            || fail "looks/$base.bin is not the chain of looks/$base.json"
    fi
    looks=$((looks + 1))
done
[ "$(grep -c '^[^/]*/looks/' <<<"$names")" = $((2 * looks)) ] || fail "the looks folder holds other files: $names"
echo "check-windows-archive: $archive: tonalith.dll, INSTALL.txt and $looks looks as .json and .bin"
