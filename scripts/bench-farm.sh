#!/usr/bin/env bash
# scripts/grade-farm.sh against one machine, on a 250-frame 1080p H.264 clip with audio (a
# keyframe every 50 frames, so 5 pieces):
#   scripts/bench-farm.sh            # as root: the workers' sshd run in private mount namespaces
#   WORK=/path FRAMES=250 scripts/bench-farm.sh
# Printed, wall clock:
#   one machine   ffmpeg | tonalith apply | ffmpeg, lossless x264 into MP4 with the audio, as a
#                 user grades a clip on one machine
#   farm          grade-farm.sh --split over two ssh workers on 127.0.0.1, one job each; again
#                 with ssh's ControlMaster in the login lines (one connection per worker)
#   overhead per piece, measured:
#     cut, join   grade-farm.sh's own timings of its cut and its join, divided by the pieces
#     transfer    each piece's job time in GNU parallel's job log (sending the piece, grading
#                 it, bringing it back, cleaning up, over ssh) less the same job run here
#                 without ssh, in a farm of one worker with one job at a time, so that nothing
#                 else runs beside either
# The two workers run on this machine: they share its cores with each other and with the farm's
# own ssh, rsync and ffmpeg, so the ratio shows the overhead on top of the same work, not a gain.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
WORK=${WORK:-${TMPDIR:-/tmp}/tonalith-bench-farm}
FRAMES=${FRAMES:-250}
BUILD_DIR=${BUILD_DIR:-build/linux}
chain=$root/examples/warm-film.json

cmake --preset linux >/dev/null
cmake --build "$BUILD_DIR" -j2 --target tonalith_cli tonalith_plugin tonalith_docs tonalith_frei0r >/dev/null
rm -rf "$WORK" && mkdir -p "$WORK"
work=$WORK
cd "$work"
skip() { echo "bench-farm.sh: cannot run here: $*" >&2; exit 1; }
cmake --install "$root/$BUILD_DIR" --prefix "$work/prefix" >/dev/null
export PATH=$work/prefix/bin:$PATH PARALLEL_HOME=$work/parallel-home TMPDIR=$work/tmp
mkdir -p "$PARALLEL_HOME" "$TMPDIR"
# shellcheck source=../cli/tests/farm/loopback_workers.sh
source "$root/cli/tests/farm/loopback_workers.sh"
trap 'stop_workers' EXIT

ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -frames:v "$FRAMES" -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p \
    -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -c:a aac -shortest clip.mp4

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# One machine.
start=$(now)
ffmpeg -v error -i clip.mp4 -map 0:v:0 -fps_mode passthrough -f yuv4mpegpipe - |
    tonalith apply --matrix bt709 "$chain" - - |
    ffmpeg -v error -f yuv4mpegpipe -i - -i clip.mp4 -map 0:v -map 1:a -c:v libx264 -qp 0 -preset ultrafast \
        -c:a copy one.mp4
one=$(since "$start")

# Two workers, one job each.
start_worker 1
start_worker 2
start=$(now)
bash "$root/scripts/grade-farm.sh" --sshloginfile logins --remote-dir "$work/remote" --split --piece-seconds 1 \
    "$chain" clip.mp4 -o farm.mp4 2>farm.err || { cat farm.err >&2; exit 1; }
farm=$(since "$start")
pieces=$(sed -n 's/.*farm.mp4: \([0-9]*\) pieces; .*/\1/p' farm.err)
cut=$(sed -n 's/.* cut \([0-9.]*\) s,.*/\1/p' farm.err)
join=$(sed -n 's/.* joined \([0-9.]*\) s,.*/\1/p' farm.err)
cmp -s <(ffmpeg -v error -i one.mp4 -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6) \
    <(ffmpeg -v error -i farm.mp4 -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6) ||
    { echo "bench-farm.sh: the farm's frames differ from one machine's" >&2; exit 1; }

# The same with each worker's ssh connection opened once and shared by all its jobs' transfers
# and commands (ssh's ControlMaster, asked for in the login lines).
sed 's|/ssh |/ssh -o ControlMaster=auto -o ControlPath='"$work"'/cm-%C -o ControlPersist=30 |' logins >shared-logins
start=$(now)
bash "$root/scripts/grade-farm.sh" --sshloginfile shared-logins --remote-dir "$work/remote" --split --piece-seconds 1 \
    "$chain" clip.mp4 -o shared.mp4 2>shared.err || { cat shared.err >&2; exit 1; }
shared=$(since "$start")
for socket in cm-*; do [ -S "$socket" ] && ssh -o ControlPath="$work/$socket" -O exit x 2>/dev/null; done

# The transfer: one worker, one job at a time, each job's time in the job log against the same
# job run here.
grep -m1 -- "-p $port_1 " logins >one-worker
worker_login=$(cat one-worker)
bash "$root/scripts/grade-farm.sh" --sshloginfile one-worker --remote-dir "$work/remote" --split --piece-seconds 1 \
    --keep-work "$chain" clip.mp4 -o serial.mp4 2>serial.err || { cat serial.err >&2; exit 1; }
remote_jobs=$(awk -F'\t' 'NR > 1 { s += $4 } END { printf "%.2f", s }' serial.mp4.grade-farm/joblog)
cd serial.mp4.grade-farm
# The worker's login, so the job takes the threads it took there.
export PARALLEL_SSHLOGIN=${worker_login#*/}
start=$(now)
while IFS=$'\t' read -r kind input output matrix range tags encode; do
    bash grade-farm-piece.sh "$kind" "$input" "local-$output" "$matrix" "$range" "$tags" "$encode"
done <jobs
local_jobs=$(since "$start")
cd "$work"

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# $FRAMES frames of 1920x1080 H.264 with AAC audio, $pieces pieces; lossless x264 into MP4"
awk -v one="$one" -v farm="$farm" -v shared="$shared" -v n="$pieces" -v cut="$cut" -v join="$join" -v r="$remote_jobs" -v l="$local_jobs" 'BEGIN {
    printf "one machine:                 %7.2f s\n", one
    printf "farm, 2 workers on loopback: %7.2f s   (farm / one machine: %.2f)\n", farm, farm / one
    printf "farm, ssh connections shared: %6.2f s   (farm / one machine: %.2f)\n", shared, shared / one
    printf "overhead per piece:          %7.2f s   (cut %.2f, join %.2f, transfer and ssh %.2f)\n",
        (cut + join + r - l) / n, cut / n, join / n, (r - l) / n
    printf "  the jobs one at a time: %.2f s through ssh, %.2f s here\n", r, l
}'
du -sh serial.mp4.grade-farm/graded | awk -v n="$pieces" '{ print "  the lossless pieces brought back: " $1 " for " n " pieces" }'
exit 0
