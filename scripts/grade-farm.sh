#!/usr/bin/env bash
# Grades many files, or one long video in pieces, on several machines through GNU parallel over
# ssh. GNU parallel does the scheduling, the transfers, the job log, the retries and the resume;
# this script checks the input, cuts and joins, and builds the parallel command.
#
#   grade-farm.sh --sshloginfile FILE [OPTIONS] CHAIN INPUT... -o OUTDIR
#   grade-farm.sh --sshloginfile FILE [OPTIONS] --split CHAIN VIDEO -o OUT
#
# Run with --help for the options. The job itself is grade-farm-piece.sh, sent to each worker
# with the chain.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() {
    cat <<'EOF'
usage: grade-farm.sh --sshloginfile FILE [OPTIONS] CHAIN INPUT... -o OUTDIR
       grade-farm.sh --sshloginfile FILE [OPTIONS] --split CHAIN VIDEO -o OUT

Grades pictures and videos (each whole, on some host) into OUTDIR under their own names, or with
--split one video cut at keyframes into pieces graded on the hosts and joined into OUT, its audio
and timestamps kept. FILE is GNU parallel's login file: `:` for this machine, `N/ssh -p PORT -i
KEY user@host` (or `N/user@host`) for a worker running N jobs at once. Workers need `tonalith`
(the same version as here), ffmpeg, bash, perl and rsync on PATH. CHAIN is a chain file or a
look's name (`tonalith looks` lists them), read here and sent to the workers.

options:
  --sshloginfile FILE  the hosts (required)
  --split              one video in pieces (OUT a file) instead of whole files (OUTDIR a folder)
  -o OUT               the output file (--split) or folder
  --tonalith CMD       the tonalith command on the workers and here (default: tonalith)
  --encode 'ARGS'      ffmpeg encoder arguments for the graded video (default: lossless, FFV1,
                       or x264 -qp 0 into .mp4/.m4v), e.g. '-c:v libx264 -crf 18 -preset slow'
  --piece-seconds S    --split: a piece every S seconds at least, cut at the next keyframe
                       (default 10)
  --retries N          tries of a job, on another host when one fails (default 3)
  --remote-dir DIR     the work folder on the workers, relative to the login's home unless
                       absolute (default .grade-farm); each run takes a folder of its own in it
  --force              replace outputs that exist, and start over instead of resuming
  --keep-work          keep the work folder (pieces, job log) after a successful run
  -h, --help           this text

An interrupted or failed run leaves its work folder (OUT.grade-farm, or OUTDIR/.grade-farm) with
GNU parallel's job log: the same command again resumes, without redoing finished jobs.
EOF
}

die() { echo "grade-farm.sh: $*" >&2; exit 1; }
# Phases timed for the summary (wall clock, seconds).
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
run_start=$(now)

loginfile="" split=0 out="" tonalith_cmd=tonalith encode_text="" piece_seconds=10 retries=3
remote_dir=.grade-farm force=0 keep_work=0
positional=()
while (($#)); do
    case $1 in
    --sshloginfile | --slf) loginfile=${2?"--sshloginfile needs a file"}; shift 2 ;;
    --split) split=1; shift ;;
    -o) out=${2?"-o needs an output"}; shift 2 ;;
    --tonalith) tonalith_cmd=${2?"--tonalith needs a command"}; shift 2 ;;
    --encode) encode_text=${2?"--encode needs ffmpeg arguments"}; shift 2 ;;
    --piece-seconds) piece_seconds=${2?"--piece-seconds needs a number"}; shift 2 ;;
    --retries) retries=${2?"--retries needs a number"}; shift 2 ;;
    --remote-dir) remote_dir=${2?"--remote-dir needs a folder"}; shift 2 ;;
    --force) force=1; shift ;;
    --keep-work) keep_work=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; positional+=("$@"); break ;;
    -?*) die "unknown option $1 (see --help)" ;;
    *) positional+=("$1"); shift ;;
    esac
done

# ---- the command line -----------------------------------------------------------------------
[ -n "$loginfile" ] || die "no --sshloginfile (see --help)"
[ -n "$out" ] || die "no output: -o OUTDIR, or -o OUT with --split"
((${#positional[@]} >= 2)) || die "needs a chain and at least one input (see --help)"
[[ $piece_seconds =~ ^[0-9]+([.][0-9]+)?$ ]] && awk -v s="$piece_seconds" 'BEGIN {exit !(s > 0)}' \
    || die "--piece-seconds: '$piece_seconds' is not a number of seconds above 0"
[[ $retries =~ ^[1-9][0-9]*$ ]] || die "--retries: '$retries' is not a count from 1 up"
chain=${positional[0]}
inputs=("${positional[@]:1}")
if ((split)) && ((${#inputs[@]} != 1)); then die "--split takes one video, not ${#inputs[@]} inputs"; fi
read -ra tonalith <<<"$tonalith_cmd"
((${#tonalith[@]})) || die "--tonalith: an empty command"
for tool in parallel ffmpeg ffprobe mkvmerge rsync; do
    command -v "$tool" >/dev/null || die "needs $tool here (Debian: parallel, ffmpeg, mkvtoolnix, rsync)"
done

# ---- the login file: GNU parallel's format, checked here so a typo is one clear message -------
# Each line: `:` (this machine) or an sshlogin (`user@host`, or an ssh command line ending in
# one), with `N/` in front for N jobs at once; blank lines and `#` comments are skipped.
[ -f "$loginfile" ] && [ -r "$loginfile" ] || die "$loginfile: cannot read the login file"
logins=() login_slots=()
line_number=0
while IFS= read -r line || [ -n "$line" ]; do
    line_number=$((line_number + 1))
    line=${line%$'\r'}
    trimmed=$(sed 's/^[[:space:]]*//; s/[[:space:]]*$//' <<<"$line")
    [[ -z $trimmed || $trimmed == \#* ]] && continue
    slots=0 login=$trimmed
    count=${trimmed%%/*}
    if [[ $trimmed == */* && -n $count && $count != *[[:space:]]* ]]; then
        # N/ in front: N must be a count
        [[ $count =~ ^[1-9][0-9]*$ ]] ||
            die "$loginfile line $line_number: '$trimmed': a job count before / must be a number from 1 up"
        slots=$count login=${trimmed#*/}
    fi
    [[ -n $login ]] || die "$loginfile line $line_number: '$trimmed': no host after the job count"
    if [[ $login != : ]]; then
        [[ $login != *[\'\"\`\$\;\&\|\<\>]* ]] ||
            die "$loginfile line $line_number: '$trimmed': quotes and shell characters are not taken here"
        read -ra words <<<"$login"
        last=${words[-1]} before=""
        ((${#words[@]} > 1)) && before=${words[-2]}
        # The last word is the host unless it is the value of an ssh option (-p 22).
        [[ $last =~ ^([A-Za-z0-9._-]+@)?[A-Za-z0-9._:-]+$ && $last != -* && ! $before =~ ^-[bcDEeFIiJLlmOopQRSWw]$ ]] ||
            die "$loginfile line $line_number: '$trimmed': does not end in a host (user@host)"
    fi
    logins+=("$login") login_slots+=("$slots")
done <"$loginfile"
((${#logins[@]})) || die "$loginfile: no hosts in the login file"

# ---- the chain and the inputs -----------------------------------------------------------------
reference_version=$("${tonalith[@]}" --version 2>/dev/null | head -n 1) ||
    die "cannot run '${tonalith[*]} --version' here (--tonalith names the command)"
[ -n "$reference_version" ] || die "cannot run '${tonalith[*]} --version' here (--tonalith names the command)"
# CHAIN is a path when it holds a '/', ends in .json, .txt or .bin, or is '-'; anything else is a
# look's name, as for tonalith itself, and tonalith here writes that look's chain for the workers.
if [[ $chain != */* && ! ${chain,,} =~ \.(json|txt|bin)$ && $chain != - ]]; then
    look_copy=$(mktemp "${TMPDIR:-/tmp}/grade-farm-look.XXXXXX")
    trap 'rm -f "$look_copy"' EXIT
    "${tonalith[@]}" chain convert --to json "$chain" "$look_copy" 2>"$look_copy.err" || {
        msg=$(head -n 3 "$look_copy.err"); rm -f "$look_copy.err"; die "$chain: ${msg#tonalith: }"
    }
    rm -f "$look_copy.err"
    chain=$look_copy
fi
[ -f "$chain" ] && [ -r "$chain" ] || die "$chain: cannot read the chain"
"${tonalith[@]}" chain show "$chain" >/dev/null 2>"${TMPDIR:-/tmp}/grade-farm-chain.$$" || {
    msg=$(head -n 3 "${TMPDIR:-/tmp}/grade-farm-chain.$$"); rm -f "${TMPDIR:-/tmp}/grade-farm-chain.$$"
    die "$chain: not a chain tonalith reads: $msg"
}
rm -f "${TMPDIR:-/tmp}/grade-farm-chain.$$"

picture_extension() { [[ ${1,,} =~ \.(png|jpe?g|tiff?)$ ]]; }
has_video() { [ -n "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_type -of csv=p=0 "file:$1" 2>/dev/null)" ]; }

declare -A seen_names=()
kinds=()
for input in "${inputs[@]}"; do
    [ -e "$input" ] || die "$input: no such file"
    [ -f "$input" ] || die "$input: not a regular file"
    [ -r "$input" ] || die "$input: cannot read it"
    name=$(basename "$input")
    if ((split)); then
        ! picture_extension "$name" || die "$input: a picture; --split cuts a video"
        has_video "$input" || die "$input: no video stream ffmpeg can read"
        kinds+=(video)
    elif picture_extension "$name"; then
        kinds+=(picture)
    elif has_video "$input"; then
        kinds+=(video)
    else
        die "$input: neither a picture (.png, .jpg, .tif) nor a video ffmpeg can read"
    fi
    [ -z "${seen_names[$name]:-}" ] || die "$input and ${seen_names[$name]}: both would be graded into $name"
    seen_names[$name]=$input
done

# The lossless default suits the output's container: FFV1 where it goes (Matroska, QuickTime,
# NUT, AVI), x264's lossless mode in MP4, which does not take FFV1.
default_encode() {
    case ${1,,} in
    *.mp4 | *.m4v) echo "-c:v libx264 -qp 0 -preset ultrafast" ;;
    *) echo "-c:v ffv1 -level 3" ;;
    esac
}

# ---- the outputs: never overwritten unless --force, never one of the inputs ------------------
if ((split)); then
    [ ! -d "$out" ] || die "$out: is a folder; --split writes one file"
    out_dir=$(dirname "$out")
    [ -d "$out_dir" ] || die "$out: the folder $out_dir does not exist"
    [ -w "$out_dir" ] || die "$out: cannot write into $out_dir"
    if [ -e "$out" ] || [ -L "$out" ]; then
        [ "$out" -ef "${inputs[0]}" ] && die "$out: is the input; refusing to overwrite it"
        [ -f "$out" ] || die "$out: exists and is not a regular file; refusing to replace it"
        ((force)) || die "$out: exists; refusing to overwrite it (--force replaces it)"
    fi
    case ${out,,} in
    *.mkv | *.mka | *.mov | *.mp4 | *.m4v | *.nut | *.avi) ;;
    *) [ -n "$encode_text" ] || die "$out: a Matroska (.mkv), QuickTime (.mov) or MP4 (.mp4) name, or --encode for another container" ;;
    esac
else
    make_out=0
    if [ -e "$out" ]; then
        [ -d "$out" ] || die "$out: exists and is not a folder"
        [ -w "$out" ] || die "$out: cannot write into the folder"
    else
        [ -d "$(dirname "$out")" ] || die "$out: the folder $(dirname "$out") does not exist"
        [ -w "$(dirname "$out")" ] || die "$out: cannot make the folder in $(dirname "$out")"
        make_out=1
    fi
    for i in "${!inputs[@]}"; do
        target=$out/$(basename "${inputs[$i]}")
        [ "${inputs[$i]}" -ef "$target" ] && die "$target: is an input; refusing to overwrite it"
        if [ -e "$target" ] || [ -L "$target" ]; then
            [ -f "$target" ] || die "$target: exists and is not a regular file; refusing to replace it"
            ((force)) || die "$target: exists; refusing to overwrite it (--force replaces it)"
        fi
        if [ "${kinds[$i]}" = video ]; then
            case ${target,,} in
            *.mkv | *.mov | *.mp4 | *.m4v | *.nut | *.avi) ;;
            *) [ -n "$encode_text" ] || die "${inputs[$i]}: no lossless codec for its container here; pass --encode" ;;
            esac
        fi
    done
fi
[ "$chain" -ef "$out" ] && die "$out: is the chain; refusing to overwrite it"
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
out=$(abs "$out")
if ((split)); then work=$out.grade-farm; else work=$out/.grade-farm; fi
chain=$(abs "$chain")
loginfile=$(abs "$loginfile")
for i in "${!inputs[@]}"; do inputs[$i]=$(abs "${inputs[$i]}"); done

# ---- every host runs the same tonalith, before any job starts ----------------------------------
export PARALLEL_HOME=${PARALLEL_HOME:-$HOME/.parallel}
parallel_base=(parallel --will-cite)
need_ffmpeg=0
for kind in "${kinds[@]}"; do [ "$kind" = video ] && need_ffmpeg=1; done
probe="${tonalith[*]} --version 2>&1 | head -n 1"
((need_ffmpeg)) && probe+="; command -v ffmpeg >/dev/null 2>&1 || echo 'no ffmpeg'"
for login in "${logins[@]}"; do
    answer=$(timeout 60 "${parallel_base[@]}" --nonall -S "$login" "$probe" 2>&1) || true
    first=$(head -n 1 <<<"$answer")
    if [ "$first" != "$reference_version" ]; then
        if [[ $first == tonalith\ * ]]; then
            die "host $login: runs '$first', not '$reference_version' as here; install the same tonalith there"
        fi
        die "host $login: cannot run '${tonalith[*]} --version' there: ${first:-no answer}"
    fi
    grep -qx 'no ffmpeg' <<<"$answer" && die "host $login: has no ffmpeg on its PATH"
done

# ---- the work folder: this run's description, so a rerun of the same command resumes -------
describe_run() {
    echo "mode: $split"
    echo "chain: $(sha256sum <"$chain" | cut -d' ' -f1)"
    for input in "${inputs[@]}"; do echo "input: $input $(stat -c '%s %Y' "$input")"; done
    echo "encode: $encode_text"
    echo "piece-seconds: $piece_seconds"
    echo "tonalith: $reference_version"
}
if ! ((split)) && ((make_out)); then mkdir "$out" || die "$out: cannot make the folder"; fi
if [ -e "$work" ] && ((force)); then rm -rf "$work"; fi
if [ -e "$work" ]; then
    [ -f "$work/run" ] || die "$work: is in the way (not a work folder of this script); remove it"
    cmp -s "$work/run" <(describe_run) ||
        die "$work: holds another run (another chain, input or setting); remove it, or --force to start over"
    resuming=1
else
    mkdir "$work.new.$$" || die "$work: cannot make the work folder"
    describe_run >"$work.new.$$/run"
    # Each run takes a folder of its own on the workers.
    echo "$remote_dir/$(hostname)-$(date +%Y%m%d%H%M%S)-$$" >"$work.new.$$/remote"
    mv "$work.new.$$" "$work"
    resuming=0
fi
remote_work=$(cat "$work/remote")

# ---- the jobs: one line each, KIND INPUT OUTPUT MATRIX RANGE TAGS ENCODE, tab-separated -------
# A video's matrix, range and colour tags, from ffprobe, so the workers grade and tag it as this
# one would. `-` where the source says nothing.
video_facts() {
    local facts space range primaries transfer matrix="-" levels="-" tags=()
    facts=$(ffprobe -v error -select_streams v:0 \
        -show_entries stream=width,height,color_space,color_range,color_primaries,color_transfer -of default=nw=1 "file:$1")
    space=$(sed -n 's/^color_space=//p' <<<"$facts")
    range=$(sed -n 's/^color_range=//p' <<<"$facts")
    primaries=$(sed -n 's/^color_primaries=//p' <<<"$facts")
    transfer=$(sed -n 's/^color_transfer=//p' <<<"$facts")
    case $space in
    bt709) matrix=bt709 ;;
    smpte170m | bt470bg) matrix=bt601 ;;
    bt2020nc | bt2020c) matrix=bt2020 ;;
    *)
        # Untagged: tonalith's own guess by frame size, said once here rather than by every job.
        local width height
        width=$(sed -n 's/^width=//p' <<<"$facts") height=$(sed -n 's/^height=//p' <<<"$facts")
        matrix=bt601
        if ((width > 1024 || height > 576)); then matrix=bt709; fi
        echo "grade-farm.sh: note: $2: no colour matrix tagged; graded as $matrix by its frame size" >&2
        ;;
    esac
    case $range in
    tv) levels=limited ;;
    pc) levels=full ;;
    esac
    [[ -n $space && $space != unknown ]] && tags+=(-colorspace "$space")
    [[ -n $primaries && $primaries != unknown ]] && tags+=(-color_primaries "$primaries")
    [[ -n $transfer && $transfer != unknown ]] && tags+=(-color_trc "$transfer")
    [[ -n $range && $range != unknown ]] && tags+=(-color_range "$range")
    local tag_text="${tags[*]}"
    printf '%s\t%s\t%s' "$matrix" "$levels" "${tag_text:--}"
}

cut_time=0
cd "$work"
if ((split)); then
    source_video=${inputs[0]}
    if [ ! -f pieces.done ]; then
        cut_start=$(now)
        # Stream copy: the segment muxer cuts only at keyframes, the first one at or after each
        # multiple of --piece-seconds.
        rm -rf pieces.partial && mkdir pieces.partial
        ffmpeg -nostdin -v error -i "file:$source_video" -map 0:v:0 -c copy -f segment -segment_time "$piece_seconds" \
            -segment_format matroska -reset_timestamps 0 pieces.partial/piece-%05d.mkv ||
            die "${inputs[0]}: ffmpeg could not cut it into pieces"
        rm -rf pieces && mv pieces.partial pieces
        facts=$(video_facts "$source_video" "$source_video")
        encoder=${encode_text:-$(default_encode "$out")}
        for piece in pieces/*.mkv; do
            printf 'video\t%s\tgraded/%s\t%s\t%s\n' "$piece" "$(basename "$piece")" "$facts" "$encoder"
        done >jobs
        touch pieces.done
        cut_time=$(since "$cut_start")
    fi
elif [ ! -f jobs ]; then
    mkdir -p inputs
    for i in "${!inputs[@]}"; do
        name=$(basename "${inputs[$i]}")
        # parallel sends the file under its path here; the link names it inside this folder
        # (rsync follows it, --rsync-opts below).
        ln -sfn "${inputs[$i]}" "inputs/$name"
        if [ "${kinds[$i]}" = video ]; then
            printf 'video\tinputs/%s\tgraded/%s.mkv\t%s\t%s\n' "$name" "$name" "$(video_facts "inputs/$name" "${inputs[$i]}")" \
                "${encode_text:-$(default_encode "$name")}"
        else
            printf 'picture\tinputs/%s\tgraded/%s\t-\t-\t-\t-\n' "$name" "$name"
        fi
    done >jobs.partial
    mv jobs.partial jobs
fi
total=$(wc -l <jobs)

# What travels with every job (--basefile: once per host): the job script, the chain, the
# tonalith command, and each host's job count.
cp "$here/grade-farm-piece.sh" grade-farm-piece.sh
cp "$chain" chain
declare -p tonalith >farm.conf
for i in "${!logins[@]}"; do printf '%s\t%s\n' "${login_slots[$i]}" "${logins[$i]}"; done >slots

# The local host (`:`) runs its jobs here, where the files already are.
job="[ \"\$PARALLEL_SSHLOGIN\" != : ] || cd $(printf '%q' "$work"); bash grade-farm-piece.sh {1} {2} {3} {4} {5} {6} {7}"
progress=()
[ -t 2 ] && progress=(--bar)
done_before=0
[ -f joblog ] && done_before=$(awk -F'\t' 'NR > 1 && $7 == 0' joblog | wc -l)
if ((resuming)); then echo "grade-farm.sh: resuming in $work: $done_before of $total jobs done" >&2; fi
grade_start=$(now)
"${parallel_base[@]}" --sshloginfile "$loginfile" --colsep '\t' \
    --basefile grade-farm-piece.sh --basefile chain --basefile farm.conf --basefile slots \
    --transferfile {2} --return {3} --cleanup --workdir "$remote_work" --rsync-opts -rLR \
    --retries "$retries" --joblog joblog --resume-failed "${progress[@]}" \
    "$job" <jobs &
parallel_pid=$!
stop() {
    kill -INT "$parallel_pid" 2>/dev/null || true
    wait "$parallel_pid" 2>/dev/null || true
    echo "grade-farm.sh: interrupted; the same command again resumes from $work" >&2
    exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
status=0
wait "$parallel_pid" || status=$?
grade_time=$(since "$grade_start")
trap - INT TERM HUP

# ---- the summary: jobs per host from the job log, wall time ------------------------------------
# A login as the summary names it: user@host, and the port when the login gives one.
short_login() {
    if [ "$1" = : ]; then echo "this machine (:)"; return; fi
    local host=${1##*[[:space:]]} port
    port=$(sed -nE 's/.*(^|[[:space:]])-p[[:space:]]*([0-9]+)([[:space:]].*|$)/\2/p' <<<"$1")
    echo "$host${port:+ port $port}"
}
summary() {
    echo "grade-farm.sh: $(awk -F'\t' 'NR > 1 && $7 == 0' joblog | cut -f1 | sort -u | wc -l) of $total jobs done in $grade_time s ($done_before before this run)"
    awk -F'\t' 'NR > 1 { if ($7 == 0) ok[$2]++; else failed[$2]++; hosts[$2] = 1 }
        END { for (h in hosts) printf "%s\t%d\t%d\n", h, ok[h], failed[h] }' joblog | sort |
        while IFS=$'\t' read -r host ok failed; do
            line="  $(short_login "$host"): $ok done"
            if ((failed)); then line+=", $failed failed"; fi
            echo "$line"
        done
}
[ -f joblog ] || die "GNU parallel stopped before any job (status $status)"
summary >&2
((status == 0)) || die "jobs failed (GNU parallel's status $status); see $work/joblog (the same command again retries them)"
while IFS=$'\t' read -r _ _ output _; do [ -s "$output" ] || die "$work/$output: missing after the run"; done <jobs

# ---- the outputs, each put in place only when complete -------------------------------------------
# finish_video SOURCE GRADED FINAL: the graded frames take the source's presentation times (its
# video packets' times, in order; the job's YUV4MPEG2 carried none), its audio and subtitles and
# its metadata, in FINAL's container, at the source's time base.
finish_video() {
    local source=$1 graded=$2 final=$3 time_base frames count extra=()
    time_base=$(ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 "file:$source")
    ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags -of csv=p=0 "file:$source" |
        awk -F, -v tb="$time_base" 'BEGIN { split(tb, r, "/") } $2 !~ /D/ && $1 != "N/A" { printf "%.6f\n", $1 * r[1] * 1000 / r[2] }' |
        sort -g >timestamps.body
    frames=$(wc -l <timestamps.body)
    count=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$graded")
    [ "$frames" = "$count" ] || die "$source: $count frames graded for $frames in the source; left in $work"
    { echo "# timestamp format v2"; cat timestamps.body; } >timestamps.txt
    rm -f timed.mkv
    mkvmerge -q -o timed.mkv --timestamp-scale 1000 --timestamps 0:timestamps.txt "$graded" ||
        (($? == 1)) || die "$source: mkvmerge could not set the frames' times"
    case ${final,,} in
    *.mp4 | *.m4v | *.mov) extra=(-video_track_timescale "${time_base#*/}") ;;
    esac
    local partial="final.${final##*.}"
    rm -f "$partial"
    ffmpeg -nostdin -v error -copyts -i timed.mkv -i "file:$source" -map 0:v -map '1:a?' -map '1:s?' -map_metadata 1 \
        -c copy "${extra[@]}" "$partial" || die "$source: ffmpeg could not join the graded video with its audio"
    place "$partial" "$final"
}
# place COMPLETE FINAL: a complete file from the work folder (on FINAL's file system) into place;
# without --force never over a file that appeared meanwhile.
place() {
    if ((force)); then
        mv -f "$1" "$2"
    else
        ln "$1" "$2" 2>/dev/null || die "$2: appeared during the run; refusing to overwrite it (the graded file is in $work)"
        rm -f "$1"
    fi
}

join_start=$(now)
if ((split)); then
    while IFS=$'\t' read -r _ _ output _; do printf "file '%s'\n" "$work/$output"; done <jobs >concat.txt
    rm -f joined.mkv
    ffmpeg -nostdin -v error -f concat -safe 0 -i concat.txt -map 0:v -c copy joined.mkv ||
        die "ffmpeg could not join the graded pieces (left in $work)"
    finish_video "$source_video" joined.mkv "$out"
    echo "grade-farm.sh: $out: $total pieces; cut $cut_time s, graded $grade_time s, joined $(since "$join_start") s, in all $(since "$run_start") s" >&2
else
    while IFS=$'\t' read -r kind input output _; do
        name=$(basename "$input")
        if [ "$kind" = video ]; then
            finish_video "$(readlink -f "$input")" "$output" "$out/$name"
        else
            place "$output" "$out/$name"
        fi
    done <jobs
    echo "grade-farm.sh: $total files graded into $out; in all $(since "$run_start") s" >&2
fi
cd /
((keep_work)) || rm -rf "$work"
