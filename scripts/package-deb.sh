#!/usr/bin/env bash
# Builds the Debian package: the package preset (Release, prefix /usr) into build/package, then
# `cpack -G DEB` (dependencies from dpkg-shlibdeps), then lintian, which must report no error.
# Prints the package's path as its last line (everything else goes to standard error), and leaves
# lintian's report in build/package/lintian.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in cmake cpack dpkg-shlibdeps lintian; do
    command -v "$tool" >/dev/null || { echo "package-deb: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
build=build/package
{
    cmake --preset package >/dev/null
    cmake --build --preset package -j "$(nproc)"
} >&2
rm -f "$build"/tonalith_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; echo "package-deb: cpack failed" >&2; exit 1; }
debs=("$build"/tonalith_*.deb)
[ -f "${debs[0]}" ] && [ ${#debs[@]} -eq 1 ] || { echo "package-deb: cpack made no single tonalith_*.deb in $build" >&2; exit 1; }
deb=${debs[0]}

# lintian: no errors. The warnings it gives are listed in the README's "Packages" section.
lintian --display-info "$deb" >"$build/lintian.txt" 2>&1 || true
sed 's/^/lintian: /' "$build/lintian.txt" >&2
if grep -q '^E: ' "$build/lintian.txt"; then
    echo "package-deb: lintian reports errors on $deb" >&2
    exit 1
fi
echo "$deb"
