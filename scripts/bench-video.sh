#!/usr/bin/env bash
# tonalith and ffmpeg on the same YUV4MPEG2 files, file to file, one process each, in one run:
#   scripts/bench-video.sh            # 1920x1080 (120 frames) and 3840x2160 (30 frames)
#   scripts/bench-video.sh --quick    # 1920x1080 only, 30 frames, one round
#   ROUNDS=5 FRAMES_HD=120 FRAMES_UHD=30 WORK=/path OUT=/path/out.y4m scripts/bench-video.sh
#   CASES="zero ycbcr" FILES="4:2:0 4:2:2" scripts/bench-video.sh   # some cases, files whose name has one of the words
#   BENCH_BASELINE_BUILD=build/base scripts/bench-video.sh          # also an older build's tonalith, before/after
# Each file is 8- or 10-bit, 4:4:4, 4:2:2 or 4:2:0. Cases, tonalith beside its ffmpeg counterpart:
#   zero   an all-zero YCbCr chain          -vf null
#   ycbcr  examples/bleach-bypass.json      lutyuv (one table per plane)
#   rgb    examples/warm-film.json          curves through planar RGB of the same depth
#   hsv    examples/teal-orange.json        hue=h=30:s=1.2
#   rgb709 the rgb case with the stream read and written as BT.709 (--matrix bt709), ffmpeg's
#          conversions to and from planar RGB told the same
#   hsvrgb examples/teal-orange.json        hue=h=30:s=1.2, then curves (preset vintage) through
#          RGB24 at 8 bits, planar RGB of the same depth deeper: HSV stages then an RGB stage
# The other cases read every stream as BT.601 (--matrix bt601), as ffmpeg reads these untagged
# files; HD without --matrix would be BT.709, at the cost the rgb709 case shows.
# Printed per case: frames per second (wall clock) for tonalith at its default threads (the cores
# available) and ffmpeg at its defaults, and CPU (user + sys) per frame for tonalith at its default
# threads and both at one thread (`--threads 1`; `-threads 1 -filter_threads 1`); then the ratios:
# fps tonalith / ffmpeg (above 1: faster), CPU at one thread tonalith / ffmpeg (below 1: cheaper).
# Every figure is the best of ROUNDS runs. With BENCH_BASELINE_BUILD, the same cases run with that
# build's tonalith too (a build directory, its tonalith in cli/), and its ratios are printed
# beside the new ones. The goals are printed at the end, each met or not met.
# Both write the stream to standard output, redirected into the same file (OUT, in /dev/shm by
# default), so both do the same I/O (given a file name, tonalith also syncs the finished file
# before renaming it into place).
# The machine may be shared: CPU time is the steadier figure, and the ratios are measured in the
# same run, so they hold up where absolute figures do not.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=0
[[ "${1:-}" == "--quick" ]] && quick=1
ROUNDS=${ROUNDS:-$([ $quick = 1 ] && echo 1 || echo 3)}
FRAMES_HD=${FRAMES_HD:-$([ $quick = 1 ] && echo 30 || echo 120)}
FRAMES_UHD=${FRAMES_UHD:-30}
WORK=${WORK:-${TMPDIR:-/tmp}/tonalith-bench-video}
BUILD_DIR=${BUILD_DIR:-build/linux}
CASES=${CASES:-zero ycbcr rgb hsv rgb709 hsvrgb}
FILES=${FILES:-}
tonalith=$root/$BUILD_DIR/cli/tonalith
baseline=""
if [[ -n "${BENCH_BASELINE_BUILD:-}" ]]; then
    baseline=$(cd "$BENCH_BASELINE_BUILD" && pwd)/cli/tonalith
    [[ -x "$baseline" ]] || { echo "bench-video: no tonalith in $BENCH_BASELINE_BUILD/cli" >&2; exit 1; }
fi

cmake --preset linux >/dev/null
cmake --build "$BUILD_DIR" -j2 --target tonalith_cli >/dev/null
mkdir -p "$WORK"
cd "$WORK"
# The output goes to memory (tmpfs) where there is some: the disk's write-back would otherwise add
# kernel time that depends on what else the machine writes, to whichever program runs then.
OUT=${OUT:-$([ -d /dev/shm ] && echo /dev/shm/tonalith-bench-video-$$.y4m || echo "$WORK/out.y4m")}
trap 'rm -f "$OUT"' EXIT

# name size frames pix_fmt
files=("1080p 8-bit 4:4:4|1920x1080|$FRAMES_HD|yuv444p"
       "1080p 10-bit 4:4:4|1920x1080|$FRAMES_HD|yuv444p10le"
       "1080p 8-bit 4:2:0|1920x1080|$FRAMES_HD|yuv420p"
       "1080p 10-bit 4:2:0|1920x1080|$FRAMES_HD|yuv420p10le"
       "1080p 10-bit 4:2:2|1920x1080|$FRAMES_HD|yuv422p10le")
if [ $quick = 0 ]; then
    files+=("4K 8-bit 4:2:0|3840x2160|$FRAMES_UHD|yuv420p"
            "4K 10-bit 4:4:4|3840x2160|$FRAMES_UHD|yuv444p10le")
fi

# time_run OUTVAR CMD...: runs ROUNDS times, standard output into $OUT; sets OUTVAR to
# "wall cpu" (seconds), each the best of the rounds
time_run() {
    local var=$1 walls=() cpus=() r
    shift
    for ((r = 0; r < ROUNDS; r++)); do
        rm -f "$OUT"
        /usr/bin/time -f "%e %U %S" -o time.txt "$@" >"$OUT" 2>err.txt || { cat err.txt >&2; return 1; }
        read -r wall user sys <time.txt
        walls+=("$wall")
        cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')")
    done
    printf -v "$var" '%s %s' "$(printf '%s\n' "${walls[@]}" | sort -g | head -1)" \
        "$(printf '%s\n' "${cpus[@]}" | sort -g | head -1)"
}

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $(nproc) cores available; ffmpeg $(ffmpeg -version | head -1 | awk '{print $3}')"
echo "# best of $ROUNDS rounds; fps from wall clock, CPU = user + sys per frame; 1t: one thread"
echo "# load average at the start (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
[[ -n "$baseline" ]] && echo "# before: $baseline"
hdr=$(printf '| %-19s | %-6s | %7s | %8s | %9s | %10s | %9s | %9s | %9s |' file case fps "CPU ms/f" "CPU 1t" \
    "ffmpeg fps" "ffmpeg 1t" "fps ratio" "CPU ratio")
rule='|---------------------|--------|---------|----------|-----------|------------|-----------|-----------|-----------|'
if [[ -n "$baseline" ]]; then
    hdr+=$(printf ' %10s | %11s |' "before fps" "before CPU")
    rule+='------------|-------------|'
fi
echo "$hdr"
echo "$rule"
declare -A fps_ratio cpu_ratio
t="" t1="" f="" f1="" b="" b1=""  # set by time_run
for entry in "${files[@]}"; do
    IFS='|' read -r label size frames fmt <<<"$entry"
    if [[ -n "$FILES" ]]; then
        keep=0
        for word in $FILES; do [[ $label == *"$word"* ]] && keep=1; done
        [ $keep = 1 ] || continue
    fi
    src="src-$size-$fmt-$frames.y4m"
    [ -s "$src" ] || ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" -pix_fmt "$fmt" \
        -strict -1 -f yuv4mpegpipe "$src"
    planar_rgb=gbrp
    [[ $fmt == *10le ]] && planar_rgb=gbrp10le
    for c in $CASES; do
        case $c in
        zero) ours=(--matrix bt601 --stage YCbCr); theirs="null" ;;
        ycbcr) ours=(--matrix bt601 "$root/examples/bleach-bypass.json"); theirs="lutyuv=y=negval:u=negval:v=negval" ;;
        rgb) ours=(--matrix bt601 "$root/examples/warm-film.json"); theirs="format=$planar_rgb,curves=preset=increase_contrast,format=$fmt" ;;
        hsv) ours=(--matrix bt601 "$root/examples/teal-orange.json"); theirs="hue=h=30:s=1.2" ;;
        rgb709) ours=(--matrix bt709 "$root/examples/warm-film.json")
            theirs="scale=in_color_matrix=bt709:in_range=tv,format=$planar_rgb,curves=preset=increase_contrast"
            theirs+=",scale=out_color_matrix=bt709:out_range=tv,format=$fmt" ;;
        # HSV stages then an RGB stage, beside hue then curves: in packed RGB24 at 8 bits (ffmpeg's
        # cheapest RGB there), in planar RGB of the same depth deeper.
        hsvrgb) ours=(--matrix bt601 "$root/examples/teal-orange.json")
            rgb=$planar_rgb
            [[ $fmt == *10le ]] || rgb=rgb24
            theirs="hue=h=30:s=1.2,format=$rgb,curves=preset=vintage,format=$fmt" ;;
        *) echo "bench-video: unknown case $c" >&2; exit 1 ;;
        esac
        time_run t "$tonalith" apply "${ours[@]}" "$src" -
        time_run t1 "$tonalith" apply --threads 1 "${ours[@]}" "$src" -
        time_run f ffmpeg -v error -i "$src" -vf "$theirs" -strict -1 -f yuv4mpegpipe -
        time_run f1 ffmpeg -v error -threads 1 -filter_threads 1 -i "$src" -vf "$theirs" -strict -1 -f yuv4mpegpipe -
        read -r tw tc <<<"$t"
        read -r _ t1c <<<"$t1"
        read -r fw _ <<<"$f"
        read -r _ f1c <<<"$f1"
        bw=0 b1c=0
        if [[ -n "$baseline" ]]; then
            time_run b "$baseline" apply "${ours[@]}" "$src" -
            time_run b1 "$baseline" apply --threads 1 "${ours[@]}" "$src" -
            read -r bw _ <<<"$b"
            read -r _ b1c <<<"$b1"
        fi
        line=$(awk -v l="$label" -v c="$c" -v n="$frames" -v tw="$tw" -v tc="$tc" -v t1c="$t1c" -v fw="$fw" \
            -v f1c="$f1c" -v bw="$bw" -v b1c="$b1c" -v base="${baseline:+1}" 'BEGIN {
            s = sprintf("| %-19s | %-6s | %7.1f | %8.2f | %9.2f | %10.1f | %9.2f | %8.2fx | %8.2fx |",
                l, c, n / tw, 1000 * tc / n, 1000 * t1c / n, n / fw, 1000 * f1c / n, fw / tw, t1c / f1c)
            if (base) s = s sprintf(" %9.2fx | %10.2fx |", fw / bw, b1c / f1c)
            print s }')
        echo "$line"
        fps_ratio["$label|$c"]=$(awk -v fw="$fw" -v tw="$tw" 'BEGIN {printf "%.2f", fw / tw}')
        cpu_ratio["$label|$c"]=$(awk -v a="$t1c" -v b="$f1c" 'BEGIN {printf "%.2f", a / b}')
    done
done

# goal LABEL CASE KIND BOUND: KIND cpu (ratio at most BOUND) or fps (ratio at least BOUND)
goal() {
    local key="$1|$2" value verdict
    if [[ $3 == cpu ]]; then
        value=${cpu_ratio[$key]:-}
        [[ -z "$value" ]] && return 0
        verdict=$(awk -v v="$value" -v b="$4" 'BEGIN {print (v <= b) ? "met" : "not met"}')
        printf -- '- %-19s %-6s CPU at one thread %sx ffmpeg'"'"'s (goal at most %sx): %s\n' "$1" "$2" "$value" "$4" "$verdict"
    else
        value=${fps_ratio[$key]:-}
        [[ -z "$value" ]] && return 0
        verdict=$(awk -v v="$value" -v b="$4" 'BEGIN {print (v >= b) ? "met" : "not met"}')
        printf -- '- %-19s %-6s fps at default threads %sx ffmpeg'"'"'s (goal at least %sx): %s\n' "$1" "$2" "$value" "$4" "$verdict"
    fi
}
echo
echo "# load average at the end (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ " $CASES " == *" ycbcr "* || " $CASES " == *" zero "* ]]; then
    echo "Goals (subsampled files, the chains that stay in YCbCr):"
    for label in "1080p 8-bit 4:2:0" "1080p 10-bit 4:2:0" "1080p 10-bit 4:2:2"; do
        goal "$label" ycbcr cpu 0.9
        goal "$label" zero cpu 1.1
    done
    for label in "1080p 8-bit 4:2:0" "1080p 10-bit 4:2:0" "1080p 10-bit 4:2:2" "4K 8-bit 4:2:0"; do
        goal "$label" ycbcr fps 1.5
        goal "$label" zero fps 1.5
    done
fi
# HSV stages then an RGB stage on subsampled files: no dearer than ffmpeg's hue then curves.
if [[ " $CASES " == *" hsvrgb "* ]]; then
    echo "Goals (subsampled files, HSV then RGB):"
    for label in "1080p 8-bit 4:2:0" "1080p 10-bit 4:2:0" "1080p 10-bit 4:2:2"; do
        goal "$label" hsvrgb cpu 1.0
    done
    for label in "1080p 8-bit 4:2:0" "1080p 10-bit 4:2:0" "1080p 10-bit 4:2:2" "4K 8-bit 4:2:0"; do
        goal "$label" hsvrgb fps 1.5
    done
fi
