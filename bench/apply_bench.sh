#!/usr/bin/env bash
# The apply job at scale, through `quillon-cli apply` (each run on a fresh copy):
#   1. N edits in one workbook, N = 1, 10, 100, 1,000, 10,000, on hundred.xlsx (100,000 formulas)
#      and million.xlsx (1,000,000), beside openpyxl's load, edit N cells, save
#      (bench/openpyxl_edit.py; Debian's python3-openpyxl);
#   2. 10,000 edits spread over 1,000 small workbooks (small/ copied five times, ten rows each).
# The edits are the first N rows of `quillon-cli list`, each given the New Formula =1+1. Prints
# wall and processor seconds (user + system) and peak memory.
#
# Usage: [BOOKS="hundred million"] [COUNTS="1 10 ..."] bench/apply_bench.sh BUILD_DIR [WORKLOAD_DIR] [--no-openpyxl]
#   WORKLOAD_DIR is written by bench/gen_workload.py (default /tmp/quillon-bench); BOOKS="" runs
#   only the spread.
set -euo pipefail

build=$1
workload=${2:-/tmp/quillon-bench}
openpyxl=yes
[ "${3:-}" = "--no-openpyxl" ] && openpyxl=no
cli=$build/bin/quillon-cli
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

timed() { # timed LABEL COMMAND...
    local label=$1; shift
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
    read -r secs user sys kb <"$tmp/time"
    printf '%-40s wall %7.2f s  cpu %7.2f s  %6d MB\n' "$label" "$secs" \
        "$(awk "BEGIN { print $user + $sys }")" $((kb / 1024))
}

# edits LISTING N OUT: the first N rows of the listing, each with a New Formula.
edits() {
    awk -v n="$2" 'NR == 1 { print; next } NR <= n + 1 { sub(/,\r?$/, ""); print $0 ",\"" "=1+1" "\"" }' "$1" >"$3"
}

for name in ${BOOKS-hundred million}; do
    book=$workload/$name.xlsx
    [ -f "$book" ] || { echo "no $book: run bench/gen_workload.py first" >&2; exit 2; }
    cp "$book" "$tmp/book.xlsx"
    "$cli" list "$tmp/book.xlsx" >"$tmp/list.csv"
    for n in ${COUNTS:-1 10 100 1000 10000}; do
        edits "$tmp/list.csv" $n "$tmp/edits.csv"
        cp "$book" "$tmp/book.xlsx"
        timed "$name: quillon-cli apply, $n edits" "$cli" apply "$tmp/edits.csv"
        if [ $openpyxl = yes ] && { [ $name = hundred ] || [ $n = 1 ] || [ $n = 10000 ]; }; then
            cp "$book" "$tmp/book.xlsx"
            timed "$name: openpyxl, $n edits" /usr/bin/python3 "$here/openpyxl_edit.py" "$tmp/book.xlsx" $n
        fi
    done
done

mkdir -p "$tmp/spread"
for copy in 1 2 3 4 5; do
    for f in "$workload"/small/*.xlsx; do cp "$f" "$tmp/spread/c${copy}-$(basename "$f")"; done
done
"$cli" list "$tmp/spread" >"$tmp/spread.csv"
# Ten rows of each workbook: every eighteenth row of the listing (180 formulas a workbook).
awk 'NR == 1 { print; next } (NR - 2) % 18 == 0 { sub(/,\r?$/, ""); print $0 ",\"=1+1\"" }' \
    "$tmp/spread.csv" >"$tmp/spread-edits.csv"
echo "spread: $(($(wc -l <"$tmp/spread-edits.csv") - 1)) edits in $(ls "$tmp/spread" | wc -l) workbooks"
timed "spread: quillon-cli apply" "$cli" apply "$tmp/spread-edits.csv"
