# Two (or more) ssh workers on 127.0.0.1 for scripts/grade-farm.sh, sourced by its test and its
# benchmark: each an sshd in a private mount namespace, with a host key and a user key made in
# $work, its PATH starting with $work/worker-N/bin (tonalith there linked from the install in
# $work/prefix unless the caller put something else first). Nothing outside $work is read or
# written. The caller defines skip (cannot run here) and stops the workers on exit (stop_workers).
#   start_worker N     starts worker N, sets port_N, adds its login line to $work/logins
#                      (SLOTS jobs at once, default 1)
#   stop_worker N      kills its sshd and every session under it, by pid
worker_pids=()
# The pid and every process below it, children first.
descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1"); do descendants "$child"; done
    echo "$1"
}
stop_worker() {  # stop_worker N: its sshd and every session under it
    local pid=${worker_pids[$1]:-}
    [ -n "$pid" ] || return 0
    # shellcheck disable=SC2046
    kill -KILL $(descendants "$pid") 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    worker_pids[$1]=""
}
stop_workers() { local n; for n in "${!worker_pids[@]}"; do stop_worker "$n"; done; }

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

ssh-keygen -q -t ed25519 -N "" -f "$work/host_key" && ssh-keygen -q -t ed25519 -N "" -f "$work/user_key" || skip "ssh-keygen failed"
cp "$work/user_key.pub" "$work/authorized_keys"
: >"$work/logins"
# start_worker N: sshd for worker N on a free port; its login line goes to $work/logins.
start_worker() {
    local n=$1 port
    [ "$(id -u)" = 0 ] || skip "the workers' sshd need root (a private mount namespace for /run/sshd)"
    [ -x /usr/sbin/sshd ] || skip "sshd is not installed (openssh-server; scripts/install-deps.sh installs it)"
    mkdir -p "$work/worker-$n/bin"
    [ -e "$work/worker-$n/bin/tonalith" ] || [ -L "$work/worker-$n/bin/tonalith" ] ||
        ln -s "$work/prefix/bin/tonalith" "$work/worker-$n/bin/tonalith"
    port=$(free_port)
    cat >"$work/sshd-$n.conf" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd-$n.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
SetEnv PATH=$work/worker-$n/bin:/usr/local/bin:/usr/bin:/bin
MaxStartups 100
LogLevel ERROR
EOF
    # sshd insists on /run/sshd: a tmpfs over /run in a mount namespace of its own gives it one
    # without touching the machine's.
    unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec /usr/sbin/sshd -D -e -f "$1"' \
        sh "$work/sshd-$n.conf" 2>"$work/sshd-$n.log" &
    worker_pids[$n]=$!
    local login="ssh -F /dev/null -o UserKnownHostsFile=$work/known_hosts -o StrictHostKeyChecking=accept-new"
    login+=" -o BatchMode=yes -o IdentitiesOnly=yes -o ConnectTimeout=5 -i $work/user_key -p $port root@127.0.0.1"
    local tries
    for tries in $(seq 50); do
        # shellcheck disable=SC2086
        $login true 2>/dev/null && break
        kill -0 "${worker_pids[$n]}" 2>/dev/null || skip "sshd could not start: $(head -3 "$work/sshd-$n.log")"
        sleep 0.1
    done
    # shellcheck disable=SC2086
    $login true 2>/dev/null || skip "sshd on port $port does not answer: $(head -3 "$work/sshd-$n.log")"
    eval "port_$n=$port"
    echo "${SLOTS:-1}/$login" >>"$work/logins"
}

