#!/usr/bin/env bash
# The README's commands on a fresh Debian 12 machine: a minbase root made by debootstrap (kept
# pristine under DIR and copied anew for every run), this repository's committed HEAD cloned into
# it, `bash scripts/demo.sh` run there, then the test command's dependency step
# (`bash scripts/install-deps.sh all`), and then every command in scripts/external-commands.txt
# looked up inside the root (scripts/check-commands.sh). Prints a transcript (kept in DIR/transcript.log, each step's output
# in DIR/steps.log) and exits non-zero on a failed step or a command that does not resolve.
#   fresh-machine.sh [DIR]     DIR defaults to /var/cache/tonalith-fresh
# Run it as root, after changing scripts/install-deps.sh or what the tests call. It downloads
# (about 1.5 GB the first time; the packages are kept in DIR/debs for later runs) and takes a
# while; it is not part of the test command. The host's /dev is never touched: the root's mounts
# live in a private mount namespace and go with it.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cache=${1:-/var/cache/tonalith-fresh}
suite=bookworm

if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-machine.sh: run as root (debootstrap and chroot need it)" >&2
    exit 2
fi
for tool in unshare chroot git; do
    command -v "$tool" >/dev/null || { echo "fresh-machine.sh: $tool is missing" >&2; exit 2; }
done
if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi

# The Debian mirror this machine uses (sources.list or deb822 .sources), else Debian's own.
mirror=$(
    {
        grep -hE '^\s*deb\s' /etc/apt/sources.list 2>/dev/null | awk '{print $2}'
        grep -hE '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}'
    } | grep -v -- '-security' | head -1 || true
)
mirror=${mirror:-http://deb.debian.org/debian}

mkdir -p "$cache/debs"
pristine=$cache/minbase
root=$cache/root
transcript=$cache/transcript.log
steps=$cache/steps.log
: >"$transcript"
: >"$steps"
say() { printf '%s\n' "$*" | tee -a "$transcript"; }
started=$SECONDS
# Runs one step with its output in steps.log; the transcript gets its name, time and outcome.
step() {
    local name=$1 t0=$SECONDS rc=0
    shift
    printf '\n==== %s\n' "$name" >>"$steps"
    "$@" >>"$steps" 2>&1 || rc=$?
    if ((rc)); then
        say "FAILED ($rc, $((SECONDS - t0)) s): $name"
        tail -20 "$steps" | sed 's/^/    /' | tee -a "$transcript"
        say "the whole output: $steps"
        exit 1
    fi
    say "ok ($((SECONDS - t0)) s): $name"
}

say "fresh machine: Debian $suite minbase from $mirror under $cache"
if [ ! -e "$pristine/.complete" ]; then
    rm -rf "$pristine"
    step "debootstrap --variant=minbase $suite" debootstrap --variant=minbase "$suite" "$pristine" "$mirror"
    touch "$pristine/.complete"
fi

rm -rf "$root"
step "a copy of the pristine root" cp -a "$pristine" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Certificate authorities this machine added to its own (a network that inspects TLS, as on the
# way to the npm registry here) are trusted inside too, from when ca-certificates installs.
if compgen -G '/usr/local/share/ca-certificates/*' >/dev/null; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
# No service starts inside the root (openssh-server's, ...).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
commit=$(git -C "$repo" rev-parse --short HEAD)
step "git clone (HEAD $commit)" git clone -q --no-hardlinks "$repo" "$root/root/tonalith"

# Inside a private mount namespace: the root's own proc, sys, devpts and /dev/shm, and the kept
# packages as its apt archive; everything unmounts when the namespace ends.
cat >"$cache/enter.sh" <<'ENTER'
set -euo pipefail
root=$1 debs=$2
shift 2
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mkdir -p "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
mount --bind "$debs" "$root/var/cache/apt/archives"
exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
ENTER
inside() { unshare -m --propagation private bash "$cache/enter.sh" "$root" "$cache/debs" "$@" </dev/null; }

step "bash scripts/demo.sh (the README's first command)" \
    inside bash -c 'cd /root/tonalith && bash scripts/demo.sh'
step "bash scripts/install-deps.sh all (the test command's dependency step)" \
    inside bash -c 'cd /root/tonalith && bash scripts/install-deps.sh all'

# Every command of the list, looked up inside the root.
say "the commands the tests and scripts call (scripts/external-commands.txt):"
check=$(inside bash /root/tonalith/scripts/check-commands.sh) || true
say "$check"
missing=$(grep -c '^MISSING' <<<"$check" || true)
found=$(grep -c '^ok' <<<"$check" || true)
say "$found found, $missing missing, in $((SECONDS - started)) s"
((found > 0 && missing == 0))
