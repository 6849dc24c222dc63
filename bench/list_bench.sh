#!/usr/bin/env bash
# Times `quillon-cli list` against openpyxl and against the plain pass (inflate the sheet parts
# and scan them, nothing more) on the generated workload, side by side, with peak memory.
#
#   bench/list_bench.sh [BUILD_DIR] [WORKLOAD_DIR]     (defaults: build, /tmp/quillon-bench)
#   RUNS=N (default 5), NO_OPENPYXL=1 to leave openpyxl out
#
# CPU seconds (user + system) are printed beside the wall-clock seconds: on a shared machine the
# wall clock also measures the neighbours. quillon-cli and the plain pass run RUNS times each
# (default 5) and the fastest run of each is shown (bench/measure.py); openpyxl runs once.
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
[ -f "$work/million.xlsx" ] && [ -f "$work/four.xlsx" ] || python3 "$root/bench/gen_workload.py" "$work" >/dev/null

runs=${RUNS:-5}
measure="$root/bench/measure.py"

printf "%-8s | %-22s | %-22s | %-22s | %s\n" workload "quillon wall/cpu/MB" "plain wall/cpu/MB" \
    "openpyxl wall/cpu/MB" "quillon/plain wall, cpu; openpyxl/quillon wall"
for name in small million four sparse; do
    case $name in
    small) files=("$work"/small/*.xlsx) ;;
    *) files=("$work/$name.xlsx") ;;
    esac
    read -r qw qc qm < <("$measure" "$runs" "$cli" list "${files[@]}")
    read -r pw pc pm < <("$measure" "$runs" "$plain" "${files[@]}")
    if [ -n "${NO_OPENPYXL:-}" ]; then
        ow=0 oc=0 om=0
    else
        read -r ow oc om < <("$measure" 1 "$python" "$root/bench/openpyxl_list.py" "${files[@]}")
    fi
    ratio=$(awk -v a="$qw" -v b="$pw" -v c="$qc" -v d="$pc" \
        'BEGIN { printf "%.1fx, %.1fx", (b > 0 ? a / b : 0), (d > 0 ? c / d : 0) }')
    speedup=$(awk -v a="$ow" -v b="$qw" 'BEGIN { printf "%.0fx", (b > 0 ? a / b : 0) }')
    printf "%-8s | %6s s %6s s %4s | %6s s %6s s %4s | %6s s %6s s %4s | %s; %s\n" "$name" "$qw" "$qc" "$qm" \
        "$pw" "$pc" "$pm" "$ow" "$oc" "$om" "$ratio" "$speedup"
done
sheet=$(unzip -l "$work/million.xlsx" | awk '/sheet1.xml/ { printf "%.0f", $1 / 1048576 }')
echo "largest uncompressed sheet part: ${sheet} MB (peak memory target for the million cells: under 1.5x)"
