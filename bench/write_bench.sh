#!/usr/bin/env bash
# One edit to the 1,000,000-formula workbook, side by side: the floor (inflate, splice, deflate
# the sheet part), the engine's open, one row of the apply job through the engine, many edits of
# one sheet saved once, and openpyxl's load-edit-save of the same cell (Debian python3-openpyxl).
# Each run edits a fresh copy.
# Prints wall and processor seconds (user + system; the steadier figure on a shared machine) and
# peak memory (MB).
#
# Usage: bench/write_bench.sh BUILD_DIR [WORKLOAD_DIR] [--no-openpyxl]
#   WORKLOAD_DIR holds million.xlsx from bench/gen_workload.py (default /tmp/quillon-bench).
set -euo pipefail

build=$1
workload=${2:-/tmp/quillon-bench}
openpyxl=yes
[ "${3:-}" = "--no-openpyxl" ] && openpyxl=no
tool=$build/bin/write_one_edit
book=$workload/million.xlsx
[ -f "$book" ] || { echo "no $book: run the workload generator first" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sheet=Data
formula='=A50001*7+$A$1'

run() { # run LABEL CELL COMMAND...
    local label=$1 cell=$2; shift 2
    cp "$book" "$tmp/book.xlsx"
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
    read -r secs user sys kb <"$tmp/time"
    printf '%-32s %-7s wall %7.2f s  cpu %7.2f s  %6d MB\n' "$label" "$cell" "$secs" \
        "$(awk "BEGIN { print $user + $sys }")" $((kb / 1024))
}

for cell in F50500 B50001; do
    run "floor: inflate+splice+deflate" $cell "$tool" floor "$tmp/book.xlsx" $sheet $cell "$formula"
    run "engine open alone" $cell "$tool" open "$tmp/book.xlsx" $sheet $cell "$formula"
    run "apply row (open+set+save)" $cell "$tool" engine "$tmp/book.xlsx" $sheet $cell "$formula"
done
for edits in 10 100 1000; do
    run "apply, $edits edits, one save" F50500 "$tool" edits=$edits "$tmp/book.xlsx" $sheet F50500 "$formula"
done
if [ $openpyxl = yes ]; then
    run "openpyxl load+edit+save" F50500 /usr/bin/python3 -c '
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
wb[sys.argv[2]][sys.argv[3]] = sys.argv[4]
wb.save(sys.argv[1])' "$tmp/book.xlsx" $sheet F50500 "$formula"
fi
