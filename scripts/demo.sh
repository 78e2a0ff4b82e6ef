#!/usr/bin/env bash
# The main job on its built-in default: installs what the demo needs, builds the plug-in and the
# command-line host (the `release` preset, no tests), then applies a bundled example look to a
# built-in test chart (./tonalith-demo/) and to the bundled photograph (./tonalith-demo/photo/).
# Arguments, when given, go to `tonalith demo` instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The package installation and the build write to a log; the demo prints a line for each step.
mkdir -p "$root/build"
log="$root/build/demo.log"
: >"$log"
run() {  # WHAT COMMAND...: runs COMMAND with its output in the log, or shows the log's end
    local what=$1 t0=$SECONDS
    shift
    printf '%s ... ' "$what"
    if "$@" >>"$log" 2>&1; then
        echo "done ($((SECONDS - t0)) s)"
    else
        echo "failed"
        tail -n 25 "$log" >&2
        echo "demo: $what failed; the whole output is in $log" >&2
        exit 1
    fi
}
run "installing the packages the build needs (log: build/demo.log)" bash "$root/scripts/install-deps.sh" demo
run "configuring the release build" cmake -S "$root" --preset release
run "building the plug-in and tonalith (build/release)" cmake --build "$root/build/release" -j "$(nproc)"
tonalith="$root/build/release/cli/tonalith"
if (($#)); then
    exec "$tonalith" demo "$@"
fi
"$tonalith" demo
"$tonalith" demo --picture "$root/docs/photo/astronaut.jpg" -o tonalith-demo/photo
