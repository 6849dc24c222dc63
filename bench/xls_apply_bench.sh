#!/bin/sh
# Applying edits to an Excel 97-2003 workbook through the program's own engine: one edit against
# 1,000 edits in the same workbook, and the 1,000 edits through the desktop engine
# (QUILLON_ENGINE=libreoffice) once, each on a fresh copy.
#   bench/xls_apply_bench.sh BOOK.xls [build/bin/quillon-cli] [--no-desktop]
# The edits are the first N rows of `quillon-cli list`, each given the New Formula =1+1. Prints the
# best of five runs of the own engine and the one run of the desktop engine, wall and processor
# seconds (user + system). Note `uptime` with any figure.
set -eu
book=$1
cli=${2:-build/bin/quillon-cli}
desktop=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$book" "$work/book.xls"
chmod u+w "$work/book.xls"
"$cli" list "$work/book.xls" >"$work/list.csv"
edits() {
    awk -v n="$1" 'NR == 1 { print; next } NR <= n + 1 { sub(/,\r?$/, ""); print $0 ",\"=1+1\"" }' \
        "$work/list.csv" >"$work/edits-$1.csv"
}
edits 1
edits 1000
run() { # run RUNS N [ENV...]
    python3 - "$@" "$book" "$work" "$cli" <<'PY'
import os, resource, shutil, subprocess, sys, time
runs, n, *env, book, work, cli = sys.argv[1:]
environment = dict(os.environ)
for item in env:
    key, value = item.split("=", 1)
    environment[key] = value
best = None
for _ in range(int(runs)):
    shutil.copyfile(book, f"{work}/book.xls")
    os.chmod(f"{work}/book.xls", 0o644)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([cli, "apply", f"{work}/edits-{n}.csv"], stdout=subprocess.DEVNULL, check=True,
                   env=environment)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    if best is None or wall < best[0]:
        best = (wall, cpu)
print(f"{best[0]:.3f} s wall, {best[1]:.3f} s processor")
PY
}
echo "1 edit:                     $(run 5 1)"
echo "1,000 edits:                $(run 5 1000)"
if [ "$desktop" != "--no-desktop" ]; then
    echo "1,000 edits, desktop:       $(run 1 1000 QUILLON_ENGINE=libreoffice)"
fi
uptime
