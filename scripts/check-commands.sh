#!/usr/bin/env bash
# Looks up every command of scripts/external-commands.txt on this machine: a line each, "ok" or
# "MISSING" with the package that brings it, and a count; exits non-zero on a missing one.
# Run by the test suite and, inside a fresh Debian root, by scripts/fresh-machine.sh.
set -uo pipefail
list="$(cd "$(dirname "$0")" && pwd)/external-commands.txt"
found=0
missing=0
while read -r command package _; do
    case $command in '' | '#'*) continue ;; esac
    case $command in
    python3:*) resolves() { /usr/bin/python3 -c "import ${command#python3:}" >/dev/null 2>&1; } ;;
    */*) resolves() { [ -x "$command" ]; } ;;
    *) resolves() { command -v "$command" >/dev/null; } ;;
    esac
    if resolves; then
        echo "ok       $command ($package)"
        found=$((found + 1))
    else
        echo "MISSING  $command ($package)"
        missing=$((missing + 1))
    fi
done <"$list"
echo "$found found, $missing missing"
[ "$found" -gt 0 ] && [ "$missing" -eq 0 ]
