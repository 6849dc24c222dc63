#!/usr/bin/env bash
# Times `quillon-cli list` against openpyxl and against the plain pass (inflate the sheet parts
# and scan them, nothing more) on the generated workload, side by side, with peak memory.
#
#   bench/list_bench.sh [BUILD_DIR] [WORKLOAD_DIR]     (defaults: build, /tmp/quillon-bench)
#
# CPU seconds (user + system) are printed beside the wall-clock seconds: on a shared machine the
# wall clock also measures the neighbours.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=${2:-/tmp/quillon-bench}
cli=$build/bin/quillon-cli
plain=$build/bin/plain_pass
[ -x "$cli" ] && [ -x "$plain" ] || { echo "build quillon-cli and plain_pass first ($build)" >&2; exit 2; }
# Debian's python3-openpyxl belongs to the system interpreter.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
[ -f "$work/million.xlsx" ] || python3 "$root/bench/gen_workload.py" "$work" >/dev/null

measure() { # measure COMMAND... -> "wall cpu peakMB" on stdout
    local out
    out=$(mktemp)
    /usr/bin/time -f "%e %U %S %M" -o "$out" "$@" >/dev/null 2>&1 || true
    awk '{ printf "%.2f %.2f %.0f\n", $1, $2 + $3, $4 / 1024 }' "$out"
    rm -f "$out"
}

printf "%-8s | %-20s | %-20s | %-20s | %s\n" workload "quillon wall/cpu/MB" "plain wall/cpu/MB" \
    "openpyxl wall/cpu/MB" "quillon/plain cpu, openpyxl/quillon wall"
for name in small million sparse; do
    case $name in
    small) files=("$work"/small/*.xlsx) ;;
    *) files=("$work/$name.xlsx") ;;
    esac
    read -r qw qc qm < <(measure "$cli" list "${files[@]}")
    read -r pw pc pm < <(measure "$plain" "${files[@]}")
    read -r ow oc om < <(measure "$python" "$root/bench/openpyxl_list.py" "${files[@]}")
    ratio=$(awk -v a="$qc" -v b="$pc" 'BEGIN { printf "%.1fx", (b > 0 ? a / b : 0) }')
    speedup=$(awk -v a="$ow" -v b="$qw" 'BEGIN { printf "%.0fx", (b > 0 ? a / b : 0) }')
    printf "%-8s | %5s s %5s s %5s | %5s s %5s s %5s | %6s s %6s s %5s | %s, %s\n" "$name" "$qw" "$qc" "$qm" \
        "$pw" "$pc" "$pm" "$ow" "$oc" "$om" "$ratio" "$speedup"
done
sheet=$(unzip -l "$work/million.xlsx" | awk '/sheet1.xml/ { printf "%.0f", $1 / 1048576 }')
echo "largest uncompressed sheet part: ${sheet} MB (peak memory target: under 3x)"
