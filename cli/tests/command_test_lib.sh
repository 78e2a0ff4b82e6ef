# Shared by the command-line test scripts (sourced): a private working folder, removed on exit,
# the two ways a case fails, and the way it skips.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
# A case whose real material is not on this machine (ctest counts status 77 as skipped).
skip() { echo "SKIP: $*" >&2; exit 77; }

# Runs a command that must fail; its stderr must contain the expected text.
expect_error() {
    local expected=$1
    shift
    if "$@" >out.txt 2>err.txt; then fail "succeeded: $*"; fi
    grep -qF -- "$expected" err.txt || fail "expected '$expected' from: $*; got: $(cat err.txt)"
}

# The largest difference between two files of the same size, byte for byte (0 when equal).
max_difference() {
    cmp -l "$1" "$2" | awk 'function octal(s,  v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 8 + substr(s, i, 1); return v }
        { d = octal($2) - octal($3); if (d < 0) d = -d; if (d > m) m = d } END { print m + 0 }'
}
