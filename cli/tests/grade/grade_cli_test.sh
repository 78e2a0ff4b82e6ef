#!/usr/bin/env bash
# `tonalith grade` as a command: starting, --open, stopping on a signal, and its errors.
#   grade_cli_test.sh CASE TONALITH
set -uo pipefail
case_name=$1
tonalith=$2
source "$(dirname "$0")/../command_test_lib.sh"
# A case that fails, wherever it fails, leaves no server behind: every server started is ended
# and waited for on the way out.
servers=()
trap 'for p in "${servers[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
# Every check below asks the server through curl: without it a check would see only a failed
# request, which some checks expect.
command -v curl >/dev/null || fail "curl is missing (scripts/install-deps.sh all installs it)"

# Starts the server in the background; waits for its address; sets pid, url, port, token.
# GRADE_PATH, when set, is the server's PATH.
start() {
    # The last server's address must not be read for this one's before it has written its own.
    rm -f server.out
    env PATH="${GRADE_PATH:-$PATH}" "$tonalith" grade "$@" >server.out 2>server.err &
    pid=$!
    servers+=("$pid")
    for _ in $(seq 1 300); do
        url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' server.out 2>/dev/null) && break
        kill -0 "$pid" 2>/dev/null || fail "grade $* exited early: $(cat server.err)"
        sleep 0.1
    done
    [ -n "${url:-}" ] || fail "grade $* printed no address"
    port=${url#http://127.0.0.1:}
    port=${port%%/*}
    token=${url##*=}
}
get() { curl -s -o "$2" -w '%{http_code}' -H "X-Tonalith-Token: $token" "http://127.0.0.1:$port$1"; }
stop_with() {
    kill -"$1" "$pid"
    wait "$pid"
    status=$?
    local kept=() p
    for p in "${servers[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
    servers=("${kept[@]}")
    pid=
    [ "$status" = "$2" ] || fail "SIG$1: exit $status, expected $2"
    # Refused is curl's status 7; any other (an answer, a curl that did not run) is a failure.
    local answered=0
    curl -s -o /dev/null "http://127.0.0.1:$port/" || answered=$?
    [ "$answered" = 7 ] || fail "port $port is not refused after SIG$1 (curl status $answered)"
}

ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=1 -frames:v 1 picture.png || fail "ffmpeg"

case $case_name in
stop)
    # Ctrl-C and SIGTERM stop the server with the signal's status and free the port.
    for signal in INT:130 TERM:143 HUP:129; do
        start picture.png
        [ "$(get /api/state state.json)" = 200 ] || fail "state"
        stop_with "${signal%%:*}" "${signal##*:}"
        grep -q "stopped" server.err || fail "no word on stopping: $(cat server.err)"
    done
    ;;
open)
    # --open hands xdg-open a private page that forwards to the address, token included (the
    # token itself on no command line: grade_limits_test.py open_private).
    mkdir bin
    printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/opened.txt"\n' "$PWD" > bin/xdg-open
    chmod +x bin/xdg-open
    GRADE_PATH="$PWD/bin:$PATH" start --open picture.png
    for _ in $(seq 1 100); do [ -s opened.txt ] && break; sleep 0.1; done
    opened=$(cat opened.txt)
    [ -f "$opened" ] && grep -qF "$url" "$opened" || fail "xdg-open got '$opened', not a page leading to '$url'"
    stop_with INT 130
    [ ! -e "$opened" ] || fail "the page $opened outlives the server"
    # Without xdg-open: a note, and the server runs all the same.
    mkdir nobin
    GRADE_PATH="$PWD/nobin" start --open picture.png
    # The note follows the address.
    for _ in $(seq 1 50); do grep -q "no xdg-open" server.err && break; sleep 0.1; done
    grep -q "no xdg-open" server.err || fail "no note without xdg-open: $(cat server.err)"
    [ "$(get /api/state state.json)" = 200 ] || fail "state without xdg-open"
    stop_with INT 130
    ;;
video)
    # Any file ffmpeg decodes: frames counted, the frame slider's requests checked.
    ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=5 -frames:v 6 -c:v ffv1 clip.mkv || fail "ffmpeg"
    start clip.mkv
    get /api/state state.json >/dev/null
    grep -q '"video":{"frame":0,"frames":6,' state.json || fail "state of a clip: $(cat state.json)"
    code=$(curl -s -o out.json -w '%{http_code}' -H "X-Tonalith-Token: $token" -d '{"frame":6}' "http://127.0.0.1:$port/api/frame")
    [ "$code" = 400 ] || fail "frame past the end: $code"
    code=$(curl -s -o out.json -w '%{http_code}' -H "X-Tonalith-Token: $token" -d '{"frame":5}' "http://127.0.0.1:$port/api/frame")
    [ "$code" = 200 ] && grep -q '"frame":5' out.json || fail "frame 6: $code $(cat out.json)"
    [ "$(get /api/frame.y4m frame.y4m)" = 200 ] && head -c 9 frame.y4m | grep -q YUV4MPEG2 || fail "frame.y4m"
    stop_with INT 130
    # HD colour bars in a clip that says its matrix, and in one that does not: the page's original
    # is the bars' own colours either way (a BT.601 tag beats the HD guess).
    ffmpeg -v error -f lavfi -i smptehdbars=size=1280x720 -frames:v 1 -pix_fmt rgb24 -f rawvideo bars.rgb || fail "ffmpeg bars"
    for clip in "bt709 -colorspace bt709" "bt601 -colorspace smpte170m" "bt709"; do
        read -r m tag <<<"$clip"
        # shellcheck disable=SC2086
        ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 1280x720 -i bars.rgb -vf scale=out_color_matrix=$m:out_range=tv \
            -pix_fmt yuv444p $tag -color_range tv -c:v ffv1 bars.mkv || fail "ffmpeg could not encode the bars in $m"
        start bars.mkv
        [ "$(get /api/original original.rgb)" = 200 ] || fail "$clip: the original"
        worst=$(max_difference bars.rgb original.rgb)
        [ "$worst" -le 2 ] || fail "$clip: the original is $worst codes from the bars"
        stop_with INT 130
    done
    # A picture has no frames.
    start picture.png
    [ "$(get /api/frame.y4m frame.y4m)" = 400 ] || fail "frame.y4m of a picture"
    stop_with INT 130
    ;;
orientation)
    # A picture is shown the way a viewer shows it under each EXIF orientation (the preview is
    # `tonalith apply`'s output turned as ImageMagick turns it for that tag, the original too);
    # the download is apply's output byte for byte, as stored, the tag as it came.
    "$tonalith" chain convert --stage 'HSV: H(offs)=30, S(con2)=64' --stage 'RGB: R(off)=12' chain.json || fail "chain"
    convert picture.png -quality 95 base.jpg || fail "convert"
    names=(TopLeft TopRight BottomRight BottomLeft LeftTop RightTop RightBottom LeftBottom)
    check_orientation() {  # check_orientation PICTURE ORIENTATION
        "$tonalith" apply chain.json "$1" applied.tif 2>/dev/null || fail "$1: apply"
        "$tonalith" apply --stage RGB "$1" as-stored.tif 2>/dev/null || fail "$1: apply (no change)"
        local name=${names[$2 - 1]}
        convert applied.tif -orient "$name" -auto-orient rgb:expected.rgb || fail "$1: convert"
        convert as-stored.tif -orient "$name" -auto-orient rgb:expected-original.rgb || fail "$1: convert"
        local size
        size=$(convert applied.tif -orient "$name" -auto-orient -format '%w,%h' info:)
        start "$1" chain.json
        code=$(get /api/state state.json)
        [ "$code" = 200 ] || fail "$1: state: $code $(cat state.json server.err)"
        grep -q "\"width\":${size%,*}[,}]" state.json && grep -q "\"height\":${size#*,}[,}]" state.json || fail "$1 ($name): state $(cat state.json), shown $size"
        [ "$(get /api/preview preview.rgb)" = 200 ] || fail "$1: preview"
        cmp -s preview.rgb expected.rgb || fail "$1 ($name): the preview is not apply's output turned as the tag says"
        [ "$(get /api/original original.rgb)" = 200 ] || fail "$1: original"
        cmp -s original.rgb expected-original.rgb || fail "$1 ($name): the original is not the picture turned as the tag says"
        [ "$(get '/api/picture?format=tif' download.tif)" = 200 ] || fail "$1: download"
        cmp download.tif applied.tif || fail "$1 ($name): the download is not apply's output"
        stop_with INT 130
    }
    for o in 1 2 3 4 5 6 7 8; do
        cp base.jpg o$o.jpg
        exiv2 -M"set Exif.Image.Orientation Short $o" o$o.jpg || fail "exiv2 could not tag o$o.jpg"
        check_orientation o$o.jpg $o
    done
    # A phone photo taken upside down, as the phone stored it.
    phone=/usr/share/forensics-samples/original-files/pic2/IMG_20200124_231153.jpg
    [ -f "$phone" ] || skip "$phone is absent (forensics-samples-files)"
    [ "$(exiv2 -q -Pv -g Exif.Image.Orientation "$phone")" = 3 ] || fail "$phone: expected orientation 3"
    check_orientation "$phone" 3
    ;;
odd_profile)
    # The page's download of a picture whose profile libpng calls a known incorrect sRGB: every
    # format, the profile byte for byte.
    src=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
    [ -f "$src" ] || skip "$src is absent (python3-skimage)"
    exiv2 -pC "$src" >src.icc && [ -s src.icc ] || fail "fixture: exiv2 read no profile from $src"
    start "$src"
    for format in png tif jpg; do
        [ "$(get "/api/picture?format=$format" "graded.$format")" = 200 ] || fail "$format: $(cat "graded.$format")"
        exiv2 -pC "graded.$format" | cmp src.icc - || fail "$format: the profile changed"
    done
    stop_with INT 130
    ;;
video_decoder)
    # The ffmpeg left open for a clip: a child of the server while frames are asked for, never a
    # zombie (killed, it is waited for at once and the next frame comes all the same), and ended
    # and waited for when the server stops.
    ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 60 -c:v libx264 -preset ultrafast -g 20 \
        clip.mp4 || fail "ffmpeg"
    start clip.mp4
    frame() {
        code=$(curl -s -o out.json -w '%{http_code}' -H "X-Tonalith-Token: $token" -d "{\"frame\":$1}" \
            "http://127.0.0.1:$port/api/frame")
        [ "$code" = 200 ] && grep -q "\"frame\":$1," out.json || fail "frame $1: $code $(cat out.json)"
    }
    # The server's children by their parent, with their state.
    children() {
        for status in /proc/[0-9]*/status; do
            awk -v parent="$pid" '/^Name:/ {name=$2} /^State:/ {state=$2} /^PPid:/ {if ($2 == parent) print name, state}' \
                "$status" 2>/dev/null
        done
    }
    frame 30
    frame 31
    decoder=$(for status in /proc/[0-9]*/status; do
        awk -v parent="$pid" '/^Name:/ {name=$2} /^PPid:/ {if ($2 == parent && name == "ffmpeg") print FILENAME}' \
            "$status" 2>/dev/null
    done | head -1 | cut -d/ -f3)
    [ -n "$decoder" ] || fail "no ffmpeg left open for the clip: $(children)"
    kill -KILL "$decoder"
    sleep 1
    if children | grep -q ' Z'; then fail "a killed ffmpeg is left a zombie: $(children)"; fi
    frame 32
    frame 50
    children | grep -q '^ffmpeg' || fail "no ffmpeg open after a jump: $(children)"
    server=$pid
    stop_with INT 130
    left=$(pid=$server children)
    [ -z "$left" ] || fail "children outlive the server: $left"
    ;;
video_files)
    # A name with a colon is a file, not a protocol; the frame the slider names is the frame of
    # that number in a decode from the start (a variable frame rate: a long first frame, then
    # irregular steps), and the graded frame through a zero YCbCr chain is that frame.
    ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 12 \
        -vf "setpts='(N/25+gte(N\,1)*0.15+eq(mod(N\,4)\,3)*0.013)/TB'" -fps_mode vfr -c:v libx264 -preset ultrafast \
        "file:2024-01-01T10:11:12.mp4" || fail "ffmpeg"
    printf '{"format":"tonalith-chain","version":1,"stages":[{"model":"YCbCr","tracks":{}}]}' > zero.json
    start "2024-01-01T10:11:12.mp4" zero.json
    get /api/state state.json >/dev/null
    grep -q '"video":{"frame":0,"frames":12,' state.json || fail "state of a clip named with a colon: $(cat state.json)"
    for n in 3 11; do
        code=$(curl -s -o out.json -w '%{http_code}' -H "X-Tonalith-Token: $token" -d "{\"frame\":$n}" "http://127.0.0.1:$port/api/frame")
        [ "$code" = 200 ] || fail "frame $n: $code $(cat out.json)"
        [ "$(get /api/frame.y4m frame.y4m)" = 200 ] || fail "frame.y4m of frame $n"
        got=$(ffmpeg -v error -i frame.y4m -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}')
        want=$(ffmpeg -v error -i "file:2024-01-01T10:11:12.mp4" -vf "select=eq(n\,$n)" -fps_mode passthrough -f framemd5 - |
            grep -v '^#' | awk -F, '{print $NF}')
        [ -n "$want" ] && [ "$got" = "$want" ] || fail "frame $n: the page's frame is not frame $n of the clip"
    done
    stop_with INT 130
    # Layouts the stream reader does not take are converted by the ffmpeg grade runs, and said so.
    ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=5 -frames:v 3 -pix_fmt gray -c:v ffv1 grey.mkv || fail "ffmpeg"
    start grey.mkv
    grep -q "grey.mkv: its gray frames are decoded as yuv420p (grey given neutral chroma)" server.err ||
        fail "no note on stderr: $(cat server.err)"
    get /api/state state.json >/dev/null
    grep -q '"notes":\["grey.mkv: its gray frames are decoded as yuv420p' state.json || fail "no note for the page: $(cat state.json)"
    stop_with INT 130
    ;;
budget)
    # The frame size comes from ffprobe, before ffmpeg decodes a frame: a fake ffmpeg records
    # whether it was run at all.
    ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=5 -frames:v 2 -c:v ffv1 clip.mkv || fail "ffmpeg"
    mkdir bin
    ln -s "$(command -v ffprobe)" bin/ffprobe
    printf '#!/bin/sh\ntouch "%s/ffmpeg-ran"\nexit 1\n' "$PWD" > bin/ffmpeg
    chmod +x bin/ffmpeg
    expect_error "clip.mkv: frames of 640x480 pixels is over the budget of 300000 (--max-pixels)" \
        env PATH="$PWD/bin" "$tonalith" grade --max-pixels 300000 clip.mkv
    [ ! -e ffmpeg-ran ] || fail "ffmpeg was run on a video over the budget"
    # Within the budget it starts.
    start --max-pixels 307200 clip.mkv
    get /api/state state.json >/dev/null
    grep -q '"width":640' state.json || fail "640x480 within a budget of 307200: $(cat state.json)"
    stop_with INT 130
    ;;
errors)
    expect_error "missing.png" "$tonalith" grade missing.png
    head -c 1000 /dev/urandom > noise.bin
    expect_error "noise.bin: not a picture, and ffmpeg" "$tonalith" grade noise.bin
    start picture.png
    # A port in use is said to be, and the one that cannot listen ends at once, whatever it does.
    expect_error "cannot listen on 127.0.0.1:$port: port $port is already in use" \
        timeout 10 "$tonalith" grade --port "$port" picture.png
    # A port below 1024 without the privilege (root in a user namespace of its own has none in
    # this network namespace), where this machine keeps those ports privileged.
    if [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 0)" -gt 80 ] &&
        unshare -r true 2>/dev/null; then
        expect_error "cannot listen on 127.0.0.1:80: permission denied" \
            timeout 10 unshare -r "$tonalith" grade --port 80 picture.png
    fi
    stop_with INT 130
    ;;
without_curl)
    # The error case on a machine without curl fails and says why, not passing unchecked.
    mkdir bin
    # shellcheck disable=SC2046
    find $(tr ':' ' ' <<<"$PATH") -maxdepth 1 -executable ! -type d ! -name curl -exec ln -s -t bin {} + 2>/dev/null
    [ -e bin/ffmpeg ] && [ ! -e bin/curl ] || fail "fixture: a PATH without curl"
    if PATH="$PWD/bin" bash "$0" errors "$tonalith" >out.txt 2>err.txt; then fail "passed without curl"; fi
    grep -q "curl is missing" err.txt || fail "no word on the missing curl: $(cat err.txt)"
    ;;
*) fail "no case $case_name" ;;
esac
echo "ok: grade $case_name"
