#!/usr/bin/env bash
# One job of scripts/grade-farm.sh, run by GNU parallel on a worker (or here, for `:`), in a work
# folder that holds what parallel sent along: this script, the chain, farm.conf and slots.
#   bash grade-farm-piece.sh picture|video INPUT OUTPUT [MATRIX RANGE TAGS ENCODE]
# picture: `tonalith apply` on the picture. video: the whole file (or a piece cut from one)
# decoded to YUV4MPEG2 in presentation order, every frame once, graded and encoded with the
# farm's encoder arguments into Matroska. The result is written beside OUTPUT and renamed into
# place only when complete, so a job that dies leaves nothing parallel would bring back.
set -euo pipefail
kind=$1 input=$2 output=$3
# A video's matrix and range (`-` where the source does not say) for `tonalith apply`, and its
# colour tags as ffmpeg options for the encoder, so the graded file is tagged as its source; the
# encoder's ffmpeg options.
apply_args=()
if [ "${4:--}" != - ]; then apply_args+=(--matrix "$4"); fi
if [ "${5:--}" != - ]; then apply_args+=(--range "$5"); fi
tags=()
if [ "${6:--}" != - ]; then read -ra tags <<<"$6"; fi
encode=()
if [ "${7:--}" != - ]; then read -ra encode <<<"$7"; fi

# farm.conf (written by grade-farm.sh with `declare -p`): tonalith, the command split into words.
# shellcheck source=/dev/null
source ./farm.conf

# `tonalith apply` takes every core by default; a host running several jobs at once shares its
# cores among them. slots holds "JOBS<TAB>SSHLOGIN" for each line of the login file.
slots=0
while IFS=$'\t' read -r n login; do
    if [ "$login" = "${PARALLEL_SSHLOGIN:-:}" ]; then slots=$n; fi
done <slots
threads=1
if [ "$slots" -gt 0 ]; then threads=$(($(nproc) / slots)); fi
if [ "$threads" -lt 1 ]; then threads=1; fi

mkdir -p "$(dirname "$output")"
partial="$output.partial"
rm -f "$partial"
case $kind in
picture)
    # The extension picks the format, so the partial file keeps it in front.
    partial="$(dirname "$output")/.partial.$(basename "$output")"
    rm -f "$partial"
    "${tonalith[@]}" apply --threads "$threads" ./chain "$input" "$partial"
    ;;
video)
    ffmpeg -nostdin -v error -i "$input" -map 0:v:0 -fps_mode passthrough -strict -1 -f yuv4mpegpipe - \
        | "${tonalith[@]}" apply --threads "$threads" "${apply_args[@]}" ./chain - - \
        | ffmpeg -nostdin -v error -f yuv4mpegpipe -i - "${encode[@]}" "${tags[@]}" -f matroska "$partial"
    ;;
*)
    echo "grade-farm-piece.sh: unknown kind '$kind'" >&2
    exit 2
    ;;
esac
mv -f "$partial" "$output"
