#!/bin/sh
# Listing an Excel 97-2003 workbook through the program's own engine against listing the same
# workbook saved as .xlsx through the built-in engine, and 100 small .xls files in one run.
#   bench/xls_list_bench.sh BOOK.xls BOOK.xlsx SMALL.xls [build/bin/quillon-cli]
# Prints the best of five wall-clock times of each (seconds). Note `uptime` with any figure.
set -eu
xls=$1
xlsx=$2
small=$3
cli=${4:-build/bin/quillon-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
i=0
while [ $i -lt 100 ]; do
    cp "$small" "$work/small-$i.xls"
    i=$((i + 1))
done
best() {
    python3 - "$@" <<'PY'
import subprocess, sys, time
times = []
for _ in range(5):
    start = time.perf_counter()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
    times.append(time.perf_counter() - start)
print(f"{min(times):.3f}")
PY
}
echo "xls list:        $(best "$cli" list "$xls") s"
echo "xlsx list:       $(best "$cli" list "$xlsx") s"
echo "100 small .xls:  $(best "$cli" list "$work") s"
uptime
