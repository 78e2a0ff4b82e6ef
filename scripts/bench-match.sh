#!/usr/bin/env bash
# How close `tonalith match` comes to looks made by other tools and by our own chains, always
# fitted on one picture and judged on others, with every goal's figure and whether it is met:
# bench-match.sh [BUILD_DIR]. Without BUILD_DIR it builds the release preset. Not part of the
# test command. CIEDE2000 is skimage's (Debian's /usr/bin/python3), on the 8-bit sRGB pictures.
#
#   round trip  a chain of 1-3 of our stages, fitted on a colour sweep, judged on four photos
#   pair        ffmpeg looks, fitted on astronaut.png before and after (hue-selective ones with
#               --models rgb,ycbcr,hsv), judged on the other photos;
#               beside each, the best per-channel curve fitted on the same pair (the mean output of
#               each channel per input level of that channel) and the photo left untouched
#   LUT         an identity Hald CLUT through an ffmpeg look, fitted with --lut, judged on photos
#   shot        picture A matched with --shot to picture B graded with a look, judged against A
#               graded with the look; beside it A left alone and A histogram-matched per channel to
#               L(B). Two groups: the same scene (frames far apart of one clip, two crops of one
#               photo: what users match) and different content (unrelated photos), each summed up
#               over all its pixels against the goal
#   time        a pair at 1920x1080 and a 65-point LUT, wall seconds
#
# BENCH_MATCH_ONLY=shot, =pair or =roundtrip runs only those cases; BENCH_MATCH_SECONDS=N gives
# each shot fit a budget of N seconds instead of match's default, for quick trials.
set -euo pipefail
only=${BENCH_MATCH_ONLY:-}
case "$only" in ""|shot|pair|roundtrip) ;; *) echo "bench-match: BENCH_MATCH_ONLY is 'shot', 'pair', 'roundtrip' or unset, not '$only'" >&2; exit 1 ;; esac
runs() { [ -z "$only" ] || [ "$only" = "$1" ]; }  # runs KIND: whether this run includes KIND's cases
shot_seconds=()
[ -z "${BENCH_MATCH_SECONDS:-}" ] || shot_seconds=(--seconds "$BENCH_MATCH_SECONDS")
source_dir=$(realpath "$(dirname "$0")/..")
if [ $# -ge 1 ]; then
    build=$(realpath "$1")
else
    (cd "$source_dir" && cmake --preset release >/dev/null && cmake --build --preset release --target tonalith_cli tonalith_plugin >/dev/null)
    build=$source_dir/build/release
fi
tonalith=$build/cli/tonalith
data=/usr/lib/python3/dist-packages/skimage/data
python=/usr/bin/python3  # Debian's, with skimage
for f in astronaut.png coffee.png chelsea.png rocket.jpg; do
    [ -e "$data/$f" ] || { echo "bench-match: $data/$f is missing (install python3-skimage)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The photos as plain 8-bit sRGB PNGs (no embedded profile, so every tool reads the same values),
# and a sweep of colours to fit round trips on: every 8-bit colour of a 32-level cube, in blocks.
"$python" - "$data" <<'PY'
import sys, numpy as np
from skimage import io
for name in ["astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg"]:
    io.imsave(name[:-4] + ".png", io.imread(f"{sys.argv[1]}/{name}")[..., :3].astype(np.uint8), check_contrast=False)
levels = np.round(np.linspace(0, 255, 32)).astype(np.uint8)
r, g, b = np.meshgrid(levels, levels, levels, indexing="ij")
cube = np.stack([r, g, b], -1).reshape(32 * 32, 32, 3)  # 1024 x 32 colours
sweep = np.repeat(np.repeat(cube.reshape(128, 256, 3), 2, 0), 2, 1)
io.imsave("sweep.png", sweep, check_contrast=False)
PY
photos=(astronaut coffee chelsea rocket)

# Measurements: the mean and 95th percentile of CIEDE2000 over one or more picture pairs.
cat >measure.py <<'PY'
import sys, numpy as np
from skimage import io
from skimage.color import rgb2lab, deltaE_ciede2000
def load(path): return io.imread(path)[..., :3].astype(np.float64) / 255
def de(a, b): return deltaE_ciede2000(rgb2lab(load(a)), rgb2lab(load(b))).ravel()
def curves(before, after):
    """The best per-channel curve: each channel's mean output per input level, gaps interpolated."""
    x, y = (np.round(load(p) * 255).astype(int) for p in (before, after))
    table = []
    for c in range(3):
        count = np.bincount(x[..., c].ravel(), minlength=256)
        total = np.bincount(x[..., c].ravel(), weights=y[..., c].ravel(), minlength=256)
        seen = count > 0
        table.append(np.interp(np.arange(256), np.nonzero(seen)[0], total[seen] / count[seen]))
    return table
def apply_curves(table, src, dst):
    x = np.round(load(src) * 255).astype(int)
    io.imsave(dst, np.stack([np.round(table[c][x[..., c]]) for c in range(3)], -1).clip(0, 255).astype(np.uint8), check_contrast=False)
def histogram_match(src, ref, dst):
    from skimage.exposure import match_histograms
    out = match_histograms(load(src), load(ref), channel_axis=-1)
    io.imsave(dst, np.round(out * 255).clip(0, 255).astype(np.uint8), check_contrast=False)
mode = sys.argv[1]
if mode == "de":  # de A1 B1 A2 B2 ...: mean and 95th over all pixels of all pairs
    d = np.concatenate([de(a, b) for a, b in zip(sys.argv[2::2], sys.argv[3::2])])
    print(f"{d.mean():.2f} {np.percentile(d, 95):.2f}")
elif mode == "curves":  # curves BEFORE AFTER SRC DST ...: the per-channel curves of the pair applied to each SRC
    table = curves(sys.argv[2], sys.argv[3])
    for src, dst in zip(sys.argv[4::2], sys.argv[5::2]): apply_curves(table, src, dst)
elif mode == "histmatch":
    histogram_match(sys.argv[2], sys.argv[3], sys.argv[4])
PY
de() { "$python" measure.py de "$@"; }
look() { ffmpeg -v error -y -i "$1" -vf "$3" -pix_fmt rgb24 "$2"; }  # look IN OUT FILTER
apply_chain() { "$tonalith" apply "$1" "$2" "$3" >/dev/null; }
verdict() {  # verdict FIGURE LIMIT: "met" when FIGURE <= LIMIT
    awk -v f="$1" -v l="$2" 'BEGIN {print (f <= l ? "met" : "NOT met")}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
report() { printf '%-76s %-26s %s\n' "$1" "$2" "$3"; }

echo "tonalith match: mean / 95th percentile CIEDE2000 on pictures not fitted on ($(date -u +%F), $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"
report "case" "figure" "goal"

if runs roundtrip; then
# Round trip: chains of our own models.
round_trips=(
    "RGB: R(off)=20, R(gamm)=40, B(upper)=-30"
    "YCbCr: Y(0con)=30, Cb(con+)=20|RGB: G(gamm)=-25"
    "HSV: S(gamm)=40|YCbCr: Cr(off)=12|RGB: B(gamm)=30"
)
for chain in "${round_trips[@]}"; do
    args=()
    IFS='|' read -ra stages <<<"$chain"
    for s in "${stages[@]}"; do args+=(--stage "$s"); done
    "$tonalith" apply "${args[@]}" sweep.png sweep-after.png >/dev/null
    "$tonalith" match sweep.png sweep-after.png --models rgb,ycbcr,hsv -o fit.json >/dev/null
    pairs=()
    for p in "${photos[@]}"; do
        "$tonalith" apply "${args[@]}" "$p.png" "$p-truth.png" >/dev/null
        apply_chain fit.json "$p.png" "$p-fit.png"
        pairs+=("$p-fit.png" "$p-truth.png")
    done
    read -r mean p95 < <(de "${pairs[@]}")
    report "round trip: ${chain//|/ then }" "$mean / $p95" "mean <= 0.5: $(verdict "$mean" 0.5), 95th <= 1.5: $(verdict "$p95" 1.5)"
done
fi

if runs pair; then

# Pair mode, ffmpeg looks. Fitted on astronaut, judged on the others.
judged=(coffee chelsea rocket)
pair_look() {  # pair_look KIND FILTER
    local kind=$1 filter=$2 fit=() alone=() curve=() p models=()
    # Hue-selective looks are fitted with HSV stages among the models, which are not the default.
    [ "$kind" = expressible ] || models=(--models rgb,ycbcr,hsv)
    look astronaut.png astronaut-after.png "$filter"
    "$tonalith" match astronaut.png astronaut-after.png "${models[@]}" -o fit.json >/dev/null
    for p in "${judged[@]}"; do
        look "$p.png" "$p-truth.png" "$filter"
        apply_chain fit.json "$p.png" "$p-fit.png"
        "$python" measure.py curves astronaut.png astronaut-after.png "$p.png" "$p-curve.png"
        fit+=("$p-fit.png" "$p-truth.png") alone+=("$p.png" "$p-truth.png") curve+=("$p-curve.png" "$p-truth.png")
    done
    read -r mean p95 < <(de "${fit[@]}")
    read -r amean ap95 < <(de "${alone[@]}")
    read -r cmean cp95 < <(de "${curve[@]}")
    if [ "$kind" = expressible ]; then
        report "pair: $filter" "$mean / $p95" "mean <= 1.5: $(verdict "$mean" 1.5), 95th <= 4.0: $(verdict "$p95" 4.0)"
    else
        report "pair (not expressible): $filter" "$mean / $p95" "<= 0.4x untouched ($amean): $(ratio "$mean" "$amean")x $(verdict "$mean" "$(awk -v a="$amean" 'BEGIN {print 0.4 * a}')")"
    fi
    report "   untouched / best per-channel curve" "$amean / $ap95, $cmean / $cp95" ""
}
pair_look expressible "curves=preset=increase_contrast"
pair_look expressible "colortemperature=temperature=4500"
pair_look expressible "eq=contrast=1.2:saturation=1.3"
pair_look expressible "eq=brightness=0.05:gamma=1.2"
pair_look other "huesaturation=hue=30:saturation=0.3:colors=r+y"
pair_look other "colorbalance=rs=0.2:bh=-0.2"
fi

if [ -z "$only" ]; then

# LUT files: an identity Hald CLUT through an ffmpeg look.
lut_look() {  # lut_look FILTER
    local filter=$1 fit=() p
    ffmpeg -v error -y -f lavfi -i haldclutsrc=8 -frames:v 1 -vf "$filter" -pix_fmt rgb24 hald.png
    "$tonalith" match --lut hald.png -o fit.json >/dev/null
    for p in "${photos[@]}"; do
        look "$p.png" "$p-truth.png" "$filter"
        apply_chain fit.json "$p.png" "$p-fit.png"
        fit+=("$p-fit.png" "$p-truth.png")
    done
    read -r mean p95 < <(de "${fit[@]}")
    report "LUT: Hald CLUT through $filter" "$mean / $p95" "mean <= 2.0: $(verdict "$mean" 2.0), 95th <= 5.0: $(verdict "$p95" 5.0)"
}
lut_look "curves=preset=vintage"
lut_look "colortemperature=temperature=8000,eq=saturation=1.2"
fi

if runs shot; then
# Shot matching: A matched to L(B), judged against L(A).
declare -A group_fit group_alone group_hist
shot_look() {  # shot_look GROUP A B FILTER
    local group=$1 a=$2 b=$3 filter=$4 n=$((++shot_count))
    look "$a.png" "$n-truth.png" "$filter"
    look "$b.png" "$n-look.png" "$filter"
    "$tonalith" match --shot "$a.png" "$n-look.png" "${shot_seconds[@]}" -o fit.json >/dev/null
    apply_chain fit.json "$a.png" "$n-fit.png"
    "$python" measure.py histmatch "$a.png" "$n-look.png" "$n-hist.png"
    read -r mean p95 < <(de "$n-fit.png" "$n-truth.png")
    read -r amean _ < <(de "$a.png" "$n-truth.png")
    read -r hmean _ < <(de "$n-hist.png" "$n-truth.png")
    group_fit[$group]+=" $n-fit.png $n-truth.png" group_alone[$group]+=" $a.png $n-truth.png" group_hist[$group]+=" $n-hist.png $n-truth.png"
    report "shot ($group): $a to $b, $filter" "$mean / $p95" "$(ratio "$mean" "$amean")x untouched ($amean), $(ratio "$mean" "$hmean")x histogram ($hmean)"
}
shot_group() {  # shot_group GROUP: the group's pixels together against the goal
    local group=$1 mean p95 amean hmean
    [ -n "${group_fit[$group]:-}" ] || { report "shot ($group): no pairs (material missing)" "" ""; return; }
    # shellcheck disable=SC2086  # the lists are file names without spaces, made here
    read -r mean p95 < <(de ${group_fit[$group]})
    read -r amean _ < <(de ${group_alone[$group]})
    read -r hmean _ < <(de ${group_hist[$group]})
    report "shot ($group), all pairs" "$mean / $p95" "<= 0.8x untouched ($amean): $(ratio "$mean" "$amean")x $(verdict "$mean" "$(awk -v a="$amean" 'BEGIN {print 0.8 * a}')"), <= 0.8x histogram ($hmean): $(ratio "$mean" "$hmean")x $(verdict "$mean" "$(awk -v a="$hmean" 'BEGIN {print 0.8 * a}')")"
}
shot_count=0

# The same scene: frames far apart of one clip (python3-imageio's, forensics-samples-files' phone
# clip, scaled to 480 wide), the left and right 55% of a photo, a wide and a tight crop of a phone
# photo. A missing file skips its pair, saying so.
frames() {  # frames CLIP NAME FIRST SECOND: NAME-a.png and NAME-b.png, frames FIRST and SECOND
    [ -e "$1" ] || { echo "bench-match: $1 is missing, its shot pair is skipped" >&2; return 1; }
    ffmpeg -nostdin -v error -y -i "$1" -vf "select=eq(n\,$3)+eq(n\,$4),scale=480:-2" -vsync 0 -pix_fmt rgb24 "$2-%d.png"
    mv "$2-1.png" "$2-a.png" && mv "$2-2.png" "$2-b.png"
}
sides() {  # sides NAME: NAME-left.png and NAME-right.png, the left and right 55% of NAME.png
    ffmpeg -nostdin -v error -y -i "$1.png" -vf "crop=iw*0.55:ih:0:0" -pix_fmt rgb24 "$1-left.png"
    ffmpeg -nostdin -v error -y -i "$1.png" -vf "crop=iw*0.55:ih:iw*0.45:0" -pix_fmt rgb24 "$1-right.png"
}
crops() {  # crops PHOTO NAME: NAME-wide.png (640 wide) and NAME-tight.png (the middle 45%, 480 wide)
    [ -e "$1" ] || { echo "bench-match: $1 is missing, its shot pair is skipped" >&2; return 1; }
    ffmpeg -nostdin -v error -y -i "$1" -vf "scale=640:-2" -pix_fmt rgb24 "$2-wide.png"
    ffmpeg -nostdin -v error -y -i "$1" -vf "crop=iw*0.45:ih*0.45:iw*0.3:ih*0.35,scale=480:-2" -pix_fmt rgb24 "$2-tight.png"
}
clips=/usr/lib/python3/dist-packages/imageio/resources/images
phone=/usr/share/forensics-samples/original-files
! frames "$clips/cockatoo.mp4" cockatoo 10 270 ||
    shot_look "same scene" cockatoo-a cockatoo-b "colortemperature=temperature=4000"
! frames "$clips/realshort.mp4" realshort 0 35 ||
    shot_look "same scene" realshort-b realshort-a "eq=contrast=1.2:saturation=1.4"
! frames "$phone/movie1/VID_20191220_170832.mp4" phone 0 40 ||
    shot_look "same scene" phone-a phone-b "colorbalance=rs=0.15:gs=0.05:bh=-0.15"
sides coffee && shot_look "same scene" coffee-left coffee-right "colortemperature=temperature=9000,eq=gamma=1.15"
sides astronaut && shot_look "same scene" astronaut-left astronaut-right "colortemperature=temperature=7000"
sides chelsea && shot_look "same scene" chelsea-right chelsea-left "eq=contrast=1.15:saturation=0.8"
! crops "$phone/pic1/IMG_1054.JPG" city || shot_look "same scene" city-wide city-tight "eq=gamma=0.85:saturation=1.2"
! crops "$phone/pic2/IMG_20200608_111614.jpg" park || shot_look "same scene" park-tight park-wide "colorbalance=rm=0.1:bm=-0.1"
shot_group "same scene"

# Different content: unrelated photos, the same eight kinds of looks.
shot_look "different content" coffee chelsea "colortemperature=temperature=4000"
shot_look "different content" chelsea astronaut "eq=contrast=1.2:saturation=1.4"
shot_look "different content" astronaut rocket "colorbalance=rs=0.15:gs=0.05:bh=-0.15"
shot_look "different content" rocket coffee "colortemperature=temperature=9000,eq=gamma=1.15"
shot_look "different content" chelsea coffee "colortemperature=temperature=7000"
shot_look "different content" coffee rocket "eq=contrast=1.15:saturation=0.8"
shot_look "different content" rocket astronaut "eq=gamma=0.85:saturation=1.2"
shot_look "different content" astronaut chelsea "colorbalance=rm=0.1:bm=-0.1"
shot_group "different content"
fi

[ -z "$only" ] || exit 0
# Time: a 1080p pair and a 65-point LUT.
ffmpeg -v error -y -i astronaut.png -vf scale=1920:1080 -pix_fmt rgb24 big.png
look big.png big-after.png "eq=contrast=1.2:saturation=1.3"
start=$(date +%s.%N)
"$tonalith" match big.png big-after.png -o fit.json >/dev/null
seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.1f", e - s}')
report "time: pair at 1920x1080" "$seconds s" "<= 30 s: $(verdict "$seconds" 30)"
"$tonalith" lut "$source_dir/examples/warm-film.json" --size 65 -o film.cube >/dev/null
start=$(date +%s.%N)
"$tonalith" match --lut film.cube -o fit.json >/dev/null
seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.1f", e - s}')
report "time: 65-point LUT" "$seconds s" "<= 30 s: $(verdict "$seconds" 30)"
