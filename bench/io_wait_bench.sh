#!/usr/bin/env bash
# Listing and applying on slow storage, through strace's fault injection, beside the same jobs on
# quiet storage:
#   list:  200 small workbooks (small/ of bench/gen_workload.py), every file open delayed 10 ms;
#   apply: 100 of them, 10 edits each (New Formula =1+1), every flush (fsync, fdatasync)
#          delayed 50 ms, as on a network share or a busy disk.
# Each figure is the fastest of RUNS runs (default 3), wall seconds; apply runs on a fresh copy.
#
# Usage: bench/io_wait_bench.sh BUILD_DIR [WORKLOAD_DIR] [OTHER_CLI]
#   OTHER_CLI: a second quillon-cli (an earlier build, say) timed on the same runs.
set -euo pipefail

build=$1
workload=${2:-/tmp/quillon-bench}
runs=${RUNS:-3}
clis=("$build/bin/quillon-cli")
[ -n "${3:-}" ] && clis+=("$3")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -d "$workload/small" ] || { echo "no $workload/small: run bench/gen_workload.py first" >&2; exit 2; }

slowOpens=(strace -f -qq -o /dev/null -e trace=openat -e inject=openat:delay_enter=10000)
slowFlushes=(strace -f -qq -o /dev/null -e trace=fsync,fdatasync -e inject=fsync,fdatasync:delay_enter=50000)

# fastest COMMAND...: the fastest wall time of $runs runs; `prepare` runs before each.
fastest() {
    local best=
    for _ in $(seq "$runs"); do
        prepare
        /usr/bin/time -f "%e" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
        local t
        t=$(cat "$tmp/time")
        if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
    done
    echo "$best"
}

mkdir -p "$tmp/list" "$tmp/apply"
cp "$workload"/small/*.xlsx "$tmp/list/"
prepare() { :; }
for cli in "${clis[@]}"; do
    printf '%s\n' "$cli"
    printf '  list 200 workbooks, quiet:              %s s\n' "$(fastest "$cli" list "$tmp/list")"
    printf '  list 200 workbooks, opens +10 ms:       %s s\n' "$(fastest "${slowOpens[@]}" "$cli" list "$tmp/list")"
done

books=("$workload"/small/*.xlsx)
printf '%s\n' "${books[@]:0:100}" >"$tmp/books"
prepare() {
    rm -rf "$tmp/apply"
    mkdir -p "$tmp/apply"
    xargs -a "$tmp/books" -d '\n' cp -t "$tmp/apply"
}
prepare
"${clis[0]}" list "$tmp/apply" >"$tmp/apply.csv"
# The first ten rows of each workbook.
awk -F, 'NR == 1 { print; next } ++seen[$1] <= 10 { sub(/,\r?$/, ""); print $0 ",\"=1+1\"" }' \
    "$tmp/apply.csv" >"$tmp/edits.csv"
echo "apply: $(($(wc -l <"$tmp/edits.csv") - 1)) edits in $(wc -l <"$tmp/books") workbooks"
for cli in "${clis[@]}"; do
    printf '%s\n' "$cli"
    printf '  apply, quiet:                           %s s\n' "$(fastest "$cli" apply "$tmp/edits.csv")"
    printf '  apply, flushes +50 ms:                  %s s\n' "$(fastest "${slowFlushes[@]}" "$cli" apply "$tmp/edits.csv")"
done
