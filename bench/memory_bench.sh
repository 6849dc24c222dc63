#!/usr/bin/env bash
# Memory of a listing and of one edit on the workloads of bench/gen_big_sheet.py: `huge.xlsx`
# (a sheet part of just under 1 GiB, forty number cells a row) and `empty.xlsx` (ten million
# empty formatted cells). Each apply runs on a fresh copy and sets one constant cell that
# formulas read, so the save also drops their cached values. Prints wall and processor seconds
# (user + system) and the peak memory of `quillon-cli` (/usr/bin/time).
#
# Usage: bench/memory_bench.sh BUILD_DIR [WORKLOAD_DIR]   (default /tmp/quillon-bench-big)
set -euo pipefail

build=$1
workload=${2:-/tmp/quillon-bench-big}
cli=$build/bin/quillon-cli
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillon-memory-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

timed() { # timed LABEL COMMAND...
    local label=$1; shift
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
    read -r secs user sys kb <"$tmp/time"
    printf '%-24s wall %7.2f s  cpu %7.2f s  %6d MB\n' "$label" "$secs" \
        "$(awk "BEGIN { print $user + $sys }")" $((kb / 1024))
}

uptime
for name in huge empty; do
    book=$workload/$name.xlsx
    [ -f "$book" ] || { echo "no $book: run bench/gen_big_sheet.py first" >&2; exit 2; }
    timed "$name: list" "$cli" list "$book"
    cp "$book" "$tmp/book.xlsx"
    cell=C7 # read by B7 (and through it by A7) in huge; by D1 (and E1) in empty
    printf 'Filename,Sheetname,Cell,Formula,New Formula\n%s,Data,%s,,9\n' "$tmp/book.xlsx" "$cell" >"$tmp/edits.csv"
    timed "$name: apply, one edit" "$cli" apply "$tmp/edits.csv"
    rm -f "$tmp/book.xlsx"
done
