#!/usr/bin/env bash
# CPU time per frame of the frei0r filter inside ffmpeg against `tonalith apply` on the same
# frames: bench-frei0r.sh [BUILD_DIR] [FRAMES] [SIZE]. Not part of the test command.
#
#   frei0r  ffmpeg decoding the clip to RGBA and running -vf frei0r, less the same ffmpeg run
#           without the filter: what the filter itself costs
#   apply   `tonalith apply` on the clip as 4:4:4 YUV4MPEG2 (file in, file out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
die() { echo "bench-frei0r: $*" >&2; exit 1; }
build=${1:-}
if [ -z "$build" ]; then
    # The demo's release build, else the linux preset's: whichever has the module.
    for b in release linux; do
        if [ -f "$root/build/$b/frei0r/modules/tonalith.so" ]; then build=$root/build/$b; break; fi
    done
    [ -n "$build" ] || die "no build with the frei0r module; \`bash scripts/demo.sh\` makes one (build/release)"
fi
build=$(realpath "$build")
frames=${2:-48}
size=${3:-1280x720}
examples=$root/examples
[ -f "$build/frei0r/modules/tonalith.so" ] || die "$build/frei0r/modules/tonalith.so is missing (frei0r-plugins-dev, then rebuild)"
[ -x "$build/cli/tonalith" ] || die "$build/cli/tonalith is missing"
command -v ffmpeg >/dev/null || die "needs ffmpeg (apt-get install ffmpeg)"
ffmpeg -hide_banner -filters 2>/dev/null | grep -qw frei0r || die "this ffmpeg has no frei0r filter"
export FREI0R_PATH=$build/frei0r/modules
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ffmpeg -v error -f lavfi -i "testsrc2=s=$size:r=25" -frames:v "$frames" -c:v ffv1 -pix_fmt bgr0 clip.mkv
ffmpeg -v error -i clip.mkv -pix_fmt yuv444p -f yuv4mpegpipe clip.y4m

cpu() {  # CPU seconds (user + system) of one command, which must succeed
    local TIMEFORMAT='%U %S' t
    t=$( { time "$@" >/dev/null 2>err.txt; } 2>&1 ) || die "failed: $* ($(tail -3 err.txt))"
    awk '{printf "%.3f", $1 + $2}' <<<"$t"
}

base=$(cpu ffmpeg -v error -i clip.mkv -vf format=rgba -f rawvideo -y plain.raw)
printf '%-22s %12s %12s %8s\n' chain "frei0r ms/f" "apply ms/f" ratio
for chain in warm-film bleach-bypass cmyk-print teal-orange; do
    with=$(cpu ffmpeg -v error -i clip.mkv -vf "format=rgba,frei0r=filter_name=tonalith:filter_params=$examples/$chain.json" \
        -f rawvideo -y filtered.raw)
    apply=$(cpu "$build/cli/tonalith" apply "$examples/$chain.json" clip.y4m out.y4m)
    awk -v w="$with" -v b="$base" -v a="$apply" -v n="$frames" -v c="$chain" \
        'BEGIN {f = (w - b) * 1000 / n; p = a * 1000 / n; printf "%-22s %12.2f %12.2f %8.2f\n", c, f, p, f / p}'
done
echo "($frames frames of $size; ffmpeg without the filter: $(awk -v b="$base" -v n="$frames" 'BEGIN {printf "%.2f", b * 1000 / n}') ms/frame)"
