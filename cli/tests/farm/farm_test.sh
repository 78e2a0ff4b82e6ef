#!/usr/bin/env bash
# scripts/grade-farm.sh over two workers: sshd on 127.0.0.1, each in a private mount namespace,
# with keys made here. Everything the workers, ssh and GNU parallel read or write lives in the
# test's folder; both sshd are stopped by pid, with their sessions, however the case ends.
#   farm_test.sh CASE TONALITH SOURCE_DIR
set -uo pipefail
case_name=$1
tonalith=$2
source_dir=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../command_test_lib.sh
source "$here/../command_test_lib.sh"
farm=$source_dir/scripts/grade-farm.sh
examples=$source_dir/examples

for tool in parallel ssh ssh-keygen rsync mkvmerge ffmpeg ffprobe unshare python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
export PARALLEL_HOME=$work/parallel-home TMPDIR=$work/tmp
mkdir -p "$PARALLEL_HOME" "$TMPDIR"

# ---- the install the workers run: cmake --install into a prefix here -------------------------
build=$(cd "$(dirname "$tonalith")/.." && pwd)
cmake --install "$build" --prefix "$work/prefix" >install.log 2>&1 || fail "cmake --install failed: $(tail -3 install.log)"
"$work/prefix/bin/tonalith" --version | grep -qx "plug-in: $work/prefix/lib/\(.*/\)\?tonalith/tonalith.so" ||
    fail "the installed tonalith does not take the installed plug-in: $("$work/prefix/bin/tonalith" --version)"
# The local host's tonalith is the installed one too.
export PATH=$work/prefix/bin:$PATH

# ---- the workers ---------------------------------------------------------------------------------
# shellcheck source=loopback_workers.sh
source "$here/loopback_workers.sh"
trap 'stop_workers; rm -rf "$work"' EXIT

# ---- material and references ---------------------------------------------------------------------
chain=$examples/warm-film.json
# make_clip NAME SIZE FRAMES KEYFRAME_INTERVAL: testsrc2 with a sine, H.264 tagged BT.709, 25 fps.
make_clip() {
    ffmpeg -v error -f lavfi -i "testsrc2=size=$2:rate=25" -f lavfi -i sine=frequency=440:sample_rate=48000 \
        -frames:v "$3" -c:v libx264 -preset ultrafast -g "$4" -keyint_min "$4" -sc_threshold 0 -pix_fmt yuv420p \
        -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -c:a aac -shortest "$1" ||
        fail "ffmpeg could not make $1"
}
# The one-machine result's frames, decoded to raw and hashed frame by frame.
reference_frames() {
    ffmpeg -v error -i "$1" -map 0:v:0 -fps_mode passthrough -f yuv4mpegpipe - |
        tonalith apply --matrix bt709 "$chain" - - 2>/dev/null |
        ffmpeg -v error -f yuv4mpegpipe -i - -f framemd5 - | grep -v '^#' | cut -d, -f6
}
frame_hashes() { ffmpeg -v error -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#' | cut -d, -f6; }
pts_list() { ffprobe -v error -select_streams "$2" -show_entries frame=pts_time -of default=nw=1:nk=1 "$1"; }
# same_as_one_machine SOURCE OUTPUT: every frame once, in order, as one machine grades it; the
# video's and the audio's presentation times, and the audio itself, as in the source.
same_as_one_machine() {
    reference_frames "$1" >reference.md5
    frame_hashes "$2" >farm.md5
    [ "$(wc -l <reference.md5)" -gt 0 ] || fail "no reference frames"
    cmp -s reference.md5 farm.md5 ||
        fail "$2: frames differ from one machine's ($(wc -l <farm.md5) for $(wc -l <reference.md5)): $(diff reference.md5 farm.md5 | head -4)"
    cmp -s <(pts_list "$1" v:0) <(pts_list "$2" v:0) || fail "$2: the video's timestamps differ from the source's"
    cmp -s <(pts_list "$1" a:0) <(pts_list "$2" a:0) || fail "$2: the audio's timestamps differ from the source's"
    cmp -s <(ffmpeg -v error -i "$1" -map 0:a -c copy -f md5 -) <(ffmpeg -v error -i "$2" -map 0:a -c copy -f md5 -) ||
        fail "$2: the audio differs from the source's"
}
# Successful jobs in a job log: "SEQ<TAB>HOST", one a line.
done_jobs() { awk -F'\t' 'NR > 1 && $7 == 0 { print $1 "\t" $2 }' "$1"; }
# wait_for SECONDS COMMAND...: until the command succeeds, checking ten times a second.
wait_for() {
    local limit=$(($1 * 10)) i
    shift
    for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
    return 1
}

case $case_name in
errors)
    # Refusals before anything runs: one message naming the file, status 1, nothing written.
    make_clip clip.mp4 320x180 50 25
    echo ':' >local
    printf 'no chain\n' >text.json
    printf '2x/ssh host\n' >bad-count
    printf '# only a comment\n\n' >no-hosts
    printf '1/ssh -p 22 "host"\n' >quoted
    printf '1/ssh -p 22\n' >no-host
    mkdir folder
    touch taken.mp4
    cp clip.mp4 other.mp4 && mkdir sub && cp clip.mp4 sub/clip.mp4
    ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 in.png || fail "ffmpeg could not make in.png"
    : >out.txt && : >err.txt  # expect_error's own
    listing=$(ls -R | md5sum)
    while IFS='|' read -r expected args; do
        # shellcheck disable=SC2086
        expect_error "$expected" bash "$farm" $args
        [ "$(ls -R | md5sum)" = "$listing" ] || fail "'$args' left files behind: $(ls -R)"
    done <<EOF
no --sshloginfile|$chain clip.mp4 -o out
no-such-logins: cannot read the login file|--sshloginfile no-such-logins $chain clip.mp4 -o out
bad-count line 1: '2x/ssh host': a job count before / must be a number from 1 up|--sshloginfile bad-count $chain clip.mp4 -o out
no-hosts: no hosts in the login file|--sshloginfile no-hosts $chain clip.mp4 -o out
quoted line 1: '1/ssh -p 22 "host"': quotes and shell characters are not taken here|--sshloginfile quoted $chain clip.mp4 -o out
no-host line 1: '1/ssh -p 22': does not end in a host (user@host)|--sshloginfile no-host $chain clip.mp4 -o out
no-such.json: cannot read the chain|--sshloginfile local no-such.json clip.mp4 -o out
text.json: not a chain tonalith reads|--sshloginfile local text.json clip.mp4 -o out
no-such.mp4: no such file|--sshloginfile local $chain no-such.mp4 -o out
folder: not a regular file|--sshloginfile local $chain folder -o out
text.json: no video stream ffmpeg can read|--sshloginfile local --split $chain text.json -o out.mp4
local: neither a picture|--sshloginfile local $chain local -o out
both would be graded into clip.mp4|--sshloginfile local $chain clip.mp4 sub/clip.mp4 -o out
in.png: a picture; --split cuts a video|--sshloginfile local --split $chain in.png -o out.mp4
--split takes one video, not 2 inputs|--sshloginfile local --split $chain clip.mp4 other.mp4 -o out.mp4
taken.mp4: exists; refusing to overwrite it (--force replaces it)|--sshloginfile local --split $chain clip.mp4 -o taken.mp4
clip.mp4: is the input; refusing to overwrite it|--sshloginfile local --split --force $chain clip.mp4 -o clip.mp4
folder: is a folder; --split writes one file|--sshloginfile local --split $chain clip.mp4 -o folder
the folder no-such-folder does not exist|--sshloginfile local --split $chain clip.mp4 -o no-such-folder/out.mp4
the folder no-such-folder does not exist|--sshloginfile local $chain clip.mp4 -o no-such-folder/out
clip.mp4: exists and is not a folder|--sshloginfile local $chain other.mp4 -o clip.mp4
sub/clip.mp4: is an input; refusing to overwrite it|--sshloginfile local --force $chain sub/clip.mp4 -o sub
--piece-seconds: '0' is not a number of seconds above 0|--sshloginfile local --split --piece-seconds 0 $chain clip.mp4 -o out.mp4
EOF
    # --force replaces an existing output, through this machine alone (`:`), and only once it
    # is complete.
    bash "$farm" --sshloginfile local --split --force --piece-seconds 1 "$chain" clip.mp4 -o taken.mp4 2>farm.err ||
        fail "--force did not replace taken.mp4: $(cat farm.err)"
    [ "$(frame_hashes taken.mp4 | wc -l)" = 50 ] || fail "taken.mp4 is not the graded clip"
    [ ! -e taken.mp4.grade-farm ] || fail "the work folder was left after a successful run"
    # CHAIN may be a look's name, as for tonalith: the look goes to the workers; a name no look
    # has is refused with tonalith's own reason.
    ffmpeg -v error -f lavfi -i testsrc2=size=96x64 -frames:v 1 named.png || fail "ffmpeg"
    bash "$farm" --sshloginfile local warm-film named.png -o by-name 2>farm.err ||
        fail "a look's name was not taken: $(cat farm.err)"
    tonalith apply "$chain" named.png ref-named.png 2>/dev/null || fail "tonalith apply"
    cmp -s ref-named.png by-name/named.png || fail "the look by name graded differently from its file"
    expect_error 'no-such-look: no look "no-such-look"' \
        bash "$farm" --sshloginfile local no-such-look named.png -o by-bad-name
    [ ! -e by-bad-name ] || fail "a refused run left by-bad-name behind"
    ;;
phone)
    # A phone's clip as recorded (1080p BT.709 4:2:0, variable frame rate, AAC) graded whole on a
    # worker, beside a made clip into Matroska: frames as one machine grades them, the phone's
    # uneven frame times and its audio kept.
    clip=/usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4
    [ -r "$clip" ] || skip "$clip is absent (Debian's forensics-samples-files)"
    ffprobe -v error -select_streams v:0 -show_entries packet=duration_time -of csv=p=0 "$clip" | sort -u | wc -l >durations
    [ "$(cat durations)" -gt 1 ] || fail "the phone's clip was expected to have uneven frame times"
    cp "$clip" phone.mp4
    make_clip made.mp4 320x180 50 25
    ffmpeg -v error -i made.mp4 -map 0 -c copy made.mkv || fail "ffmpeg could not remux the made clip"
    start_worker 1 && start_worker 2
    bash "$farm" --sshloginfile logins --remote-dir "$work/remote" "$chain" phone.mp4 made.mkv -o out 2>farm.err ||
        fail "the farm failed: $(cat farm.err)"
    same_as_one_machine phone.mp4 out/phone.mp4
    same_as_one_machine made.mkv out/made.mkv
    ;;
pictures)
    # 20 pictures over both workers: each output the same bytes as `tonalith apply` here.
    start_worker 1 && start_worker 2
    mkdir in
    photos=/usr/lib/python3/dist-packages/skimage/data
    for name in astronaut.png camera.png coffee.png chelsea.png rocket.jpg color.png coins.png horse.png \
        logo.png motorcycle_left.png page.png text.png; do
        [ -r "$photos/$name" ] && cp "$photos/$name" in/
    done
    [ -n "$(ls in)" ] || echo "note: scikit-image's photographs are absent (python3-skimage); made pictures only"
    phone=/usr/share/forensics-samples/original-files/pic1/IMG_1054.JPG
    if [ -r "$phone" ]; then cp "$phone" in/phone.jpg; else echo "note: $phone is absent (forensics-samples-files)"; fi
    i=0
    while [ "$(ls in | wc -l)" -lt 20 ]; do
        i=$((i + 1))
        ext=$(echo png jpg tif | cut -d' ' -f$((i % 3 + 1)))
        ffmpeg -v error -f lavfi -i "testsrc2=size=$((160 + 16 * i))x120" -frames:v 1 "in/made-$i.$ext" || fail "ffmpeg"
    done
    bash "$farm" --sshloginfile logins --remote-dir "$work/remote" --keep-work "$chain" in/* -o out 2>farm.err ||
        fail "the farm failed: $(cat farm.err)"
    for picture in in/*; do
        name=$(basename "$picture")
        tonalith apply "$chain" "$picture" "ref-$name" 2>/dev/null || fail "tonalith apply $name"
        cmp -s "ref-$name" "out/$name" || fail "out/$name differs from tonalith apply's"
    done
    [ "$(ls out | wc -l)" = 20 ] || fail "20 pictures in, $(ls out | wc -l) out: $(ls out)"
    hosts=$(done_jobs out/.grade-farm/joblog | cut -f2 | sort -u | wc -l)
    [ "$hosts" = 2 ] || fail "the pictures did not go over both workers: $(cat out/.grade-farm/joblog)"
    grep -q "port $port_1: " farm.err && grep -q "port $port_2: " farm.err || fail "no summary per host: $(cat farm.err)"
    [ ! -e remote ] || [ -z "$(ls -A remote)" ] || fail "the workers' folders were left behind: $(ls -R remote)"
    # Again into the same folder: refused, nothing touched; --force replaces.
    expect_error "exists; refusing to overwrite it (--force replaces it)" \
        bash "$farm" --sshloginfile logins --remote-dir "$work/remote" "$chain" in/* -o out
    ;;
split)
    # A 250-frame 1080p clip with audio, a keyframe every 50 frames, in 5 pieces over both workers.
    make_clip clip.mp4 1920x1080 250 50
    start_worker 1 && start_worker 2
    bash "$farm" --sshloginfile logins --remote-dir "$work/remote" --keep-work --split --piece-seconds 1 \
        "$chain" clip.mp4 -o graded.mp4 2>farm.err || fail "the farm failed: $(cat farm.err)"
    [ "$(done_jobs graded.mp4.grade-farm/joblog | wc -l)" = 5 ] || fail "not 5 pieces: $(cat graded.mp4.grade-farm/joblog)"
    [ "$(done_jobs graded.mp4.grade-farm/joblog | cut -f2 | sort -u | wc -l)" = 2 ] ||
        fail "the pieces did not go over both workers: $(cat graded.mp4.grade-farm/joblog)"
    same_as_one_machine clip.mp4 graded.mp4
    [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=color_space,color_range -of csv=p=0 graded.mp4)" = "tv,bt709" ] ||
        fail "graded.mp4 is not tagged as its source"
    ;;
dead_worker)
    # A worker's sshd killed, with its sessions, while it grades a piece: the pieces it had or
    # would have had run on the other one, and the result is the same.
    make_clip clip.mp4 640x360 250 25
    # Worker 2 waits a few seconds before it grades, so that the piece it is seen grading is still
    # unfinished when its sshd goes (a piece of this clip grades in well under a second).
    mkdir -p worker-2/bin
    printf '#!/bin/sh\n[ "$1" != apply ] || sleep 5\nexec %s "$@"\n' "$work/prefix/bin/tonalith" >worker-2/bin/tonalith
    chmod +x worker-2/bin/tonalith
    start_worker 1 && start_worker 2
    bash "$farm" --sshloginfile logins --remote-dir "$work/remote" --keep-work --split --piece-seconds 0.5 \
        "$chain" clip.mp4 -o graded.mkv 2>farm.err &
    farm_pid=$!
    # The piece worker 2 is grading when it goes (GNU parallel's job log keeps each job's last try).
    grading_on_2() {
        descendants "${worker_pids[2]}" | xargs -r ps -o comm= -p | grep -q '^tonalith$' &&
            descendants "${worker_pids[2]}" | xargs -r ps -o args= -p | grep -o 'pieces/piece-[0-9]*\.mkv' | head -1 >lost-piece
    }
    wait_for 60 grading_on_2 || fail "worker 2 never took a piece: $(cat farm.err)"
    stop_worker 2
    wait $farm_pid || fail "the farm failed with a worker gone: $(cat farm.err)"
    log=graded.mkv.grade-farm/joblog
    [ "$(done_jobs $log | cut -f1 | sort -un | wc -l)" = 10 ] || fail "not every piece done once: $(cat $log)"
    lost=$(cat lost-piece)
    [ -n "$lost" ] || fail "could not tell which piece worker 2 was grading"
    awk -F'\t' -v piece="$lost" -v p="-p $port_1 " 'NR > 1 && $7 == 0 && index($2, p) && index($9, piece " ")' $log | grep -q . ||
        fail "$lost, cut off on worker 2, was not graded again on worker 1: $(cat $log)"
    ffmpeg -v error -i clip.mp4 -map 0 -c copy remuxed.mkv || fail "ffmpeg could not remux the source"
    same_as_one_machine remuxed.mkv graded.mkv
    ;;
resume)
    # The farm stopped mid-run, then the same command again: the pieces already done are not
    # graded again, and the result is the same as one machine's.
    make_clip clip.mp4 640x360 250 25
    start_worker 1 && start_worker 2
    farm_args=(--sshloginfile logins --remote-dir "$work/remote" --keep-work --split --piece-seconds 0.5 "$chain" clip.mp4 -o graded.mp4)
    bash "$farm" "${farm_args[@]}" 2>first.err &
    farm_pid=$!
    log=graded.mp4.grade-farm/joblog
    some_done() { [ -f $log ] && [ "$(done_jobs $log | wc -l)" -ge 1 ]; }
    wait_for 60 some_done || fail "no piece was done: $(cat first.err)"
    kill -TERM $farm_pid
    wait $farm_pid && fail "the first run was not interrupted: it ended before the signal"
    [ ! -e graded.mp4 ] || fail "an interrupted run left graded.mp4"
    grep -q "interrupted; the same command again resumes" first.err || fail "no word on resuming: $(cat first.err)"
    done_jobs $log | cut -f1 | sort -n >first-done
    [ "$(wc -l <first-done)" -lt 10 ] || fail "every piece was done before the signal"
    # The first run's graded pieces, as files: the second must leave them as they are.
    while read -r seq; do sed -n "${seq}p" graded.mp4.grade-farm/jobs | cut -f3; done <first-done >first-outputs
    stat_outputs() { (cd graded.mp4.grade-farm && xargs -d '\n' stat -c '%n %Y %i %s' <../first-outputs); }
    stat_outputs >first-stat || fail "the first run's pieces are not in its work folder"
    bash "$farm" "${farm_args[@]}" 2>second.err || fail "the resumed run failed: $(cat second.err)"
    grep -q "resuming in .*: $(wc -l <first-done) of 10 jobs done" second.err || fail "no word of resuming: $(cat second.err)"
    stat_outputs | cmp -s - first-stat || fail "the first run's pieces were graded again"
    # Each piece done once in all: none of the first run's pieces is in the job log twice.
    [ "$(done_jobs $log | cut -f1 | sort -n | uniq -d)" = "" ] || fail "pieces graded twice: $(cat $log)"
    [ "$(done_jobs $log | cut -f1 | sort -un | wc -l)" = 10 ] || fail "not every piece done: $(cat $log)"
    same_as_one_machine clip.mp4 graded.mp4
    ;;
versions)
    # A worker with another tonalith, or none: refused before any piece runs, naming the host.
    make_clip clip.mp4 320x180 50 25
    mkdir -p worker-2/bin
    for worker_tonalith in other missing; do
        rm -f worker-2/bin/tonalith calls
        if [ $worker_tonalith = other ]; then
            printf '#!/bin/sh\necho "$*" >>%s/calls\necho "tonalith 0.9"\n' "$work" >worker-2/bin/tonalith
            chmod +x worker-2/bin/tonalith
            expected="runs 'tonalith 0.9', not '$(tonalith --version | head -1)' as here"
        else
            # a name on PATH that is not there
            ln -s "$work/nowhere/tonalith" worker-2/bin/tonalith
            expected="cannot run 'tonalith --version' there"
        fi
        start_worker 1 && start_worker 2
        expect_error "host " bash "$farm" --sshloginfile logins --remote-dir "$work/remote" --split "$chain" clip.mp4 -o graded.mp4
        grep -qF -- "-p $port_2 root@127.0.0.1: $expected" err.txt || fail "$worker_tonalith: the refusal does not name worker 2 and why: $(cat err.txt)"
        [ ! -e graded.mp4 ] && [ ! -e graded.mp4.grade-farm/joblog ] && [ ! -e remote ] ||
            fail "$worker_tonalith: something ran before the refusal"
        if [ $worker_tonalith = other ]; then
            [ "$(sort -u calls)" = "--version" ] || fail "the other tonalith was asked more than its version: $(cat calls)"
        fi
        stop_workers
        : >logins
        rm -rf graded.mp4.grade-farm
    done
    ;;
esac
echo "ok: $case_name"
