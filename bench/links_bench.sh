#!/usr/bin/env bash
# The link inventory and re-pointing at scale, through quillon-cli:
#   1. `links` beside `list` of the same workbooks: small/ (200) and linked/ (1,000 workbooks with
#      five links each), the fastest of RUNS runs (bench/measure.py);
#   2. `relink` of linked/ (1,000 workbooks, five links each) from sources/old/ to sources/new/
#      (readable: the links' caches are refreshed and the using cells lose their values) and to
#      a folder that is not there (only the targets change), beside `apply` writing one formula
#      in each of the same workbooks; each run on a fresh copy, the fastest of RUNS;
#      (with backups, relink's default, once each);
#   3. the peak memory of relink for one small linked workbook and for million-linked.xlsx (the
#      same five links beside a 57 MB sheet part).
# Prints wall and processor seconds (user + system) and peak memory (MB).
#
# Usage: bench/links_bench.sh BUILD_DIR [WORKLOAD_DIR]    (RUNS=N, default 5)
#   WORKLOAD_DIR is written by bench/gen_workload.py (default /tmp/quillon-bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=${2:-/tmp/quillon-bench}
cli=$build/bin/quillon-cli
runs=${RUNS:-5}
measure="$root/bench/measure.py"
[ -d "$work/linked" ] || { echo "no $work/linked: run bench/gen_workload.py first" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

row() { # row LABEL WALL CPU MB
    printf '%-58s wall %7.3f s  cpu %7.3f s  %5s MB\n' "$1" "$2" "$3" "$4"
}

for name in small linked; do
    read -r w c m < <("$measure" "$runs" "$cli" list "$work/$name")
    row "$name ($(ls "$work/$name" | wc -l) workbooks): list" "$w" "$c" "$m"
    read -r w c m < <("$measure" "$runs" "$cli" links "$work/$name")
    row "$name: links" "$w" "$c" "$m"
done

# fresh RUNS LABEL COMMAND...: each run on a fresh copy of linked/ in $tmp/books.
fresh() {
    local label=$1; shift
    local best_w=999999 best_c=999999 peak=0 _
    for _ in $(seq "$runs"); do
        rm -rf "$tmp/books"
        cp -r "$work/linked" "$tmp/books"
        sync
        /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
        read -r secs user sys kb <"$tmp/time"
        best_w=$(awk -v a="$best_w" -v b="$secs" 'BEGIN { print (b < a ? b : a) }')
        best_c=$(awk -v a="$best_c" -v b="$user" -v s="$sys" 'BEGIN { c = b + s; print (c < a ? c : a) }')
        peak=$(( kb / 1024 > peak ? kb / 1024 : peak ))
    done
    row "$label" "$best_w" "$best_c" "$peak"
}

# One formula of each workbook (its first listed row) given =1+1.
"$cli" list "$work/linked" | awk -F, -v dir="$tmp/books/" '
    NR == 1 { print; next }
    { n = split($1, p, "/"); if (p[n] != last) { last = p[n]; print dir p[n] "," $2 "," $3 ",,=1+1" } }' \
    >"$tmp/one-each.csv"
fresh "linked: apply, one formula in each workbook" "$cli" apply "$tmp/one-each.csv"
fresh "linked: relink 5 links each, readable targets, no backup" \
    "$cli" relink --from "$work/sources/old/" --to "$work/sources/new/" --no-backup "$tmp/books"
fresh "linked: relink 5 links each, unreadable targets, no backup" \
    "$cli" relink --from "$work/sources/old/" --to /nonexistent/share/ --no-backup "$tmp/books"
# With backups (relink's default): one run each, they are slow.
runs=1 fresh "linked: apply, one formula in each workbook, backups" \
    "$cli" apply --backup "$tmp/backups" "$tmp/one-each.csv"
runs=1 fresh "linked: relink 5 links each, readable targets, backups" \
    "$cli" relink --from "$work/sources/old/" --to "$work/sources/new/" --backup "$tmp/backups" "$tmp/books"

for book in linked/book0000.xlsx million-linked.xlsx; do
    cp "$work/$book" "$tmp/one.xlsx"
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" "$cli" relink --from "$work/sources/old/" \
        --to "$work/sources/new/" --no-backup "$tmp/one.xlsx" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
    read -r secs user sys kb <"$tmp/time"
    row "relink of $book alone" "$secs" "$(awk "BEGIN { print $user + $sys }")" $((kb / 1024))
done
