#!/bin/sh
# The desktop engine's costs on .xls workbooks: listing rate (formula rows per second, one
# workbook of 20,000 formulas: 10,000 filled down, 10,000 all different) and the time of an
# apply that edits one cell of each of 3 small workbooks (open, change, save, read back, replace).
# Usage: bench/uno_bench.sh [BUILD_DIR] [DIR]
set -eu
BUILD=${1:-build}
DIR=${2:-/tmp/quillon-uno-bench}
CLI=$BUILD/bin/quillon-cli
rm -rf "$DIR"
mkdir -p "$DIR/profile" "$DIR/small"

python3 - "$DIR" <<'PY'
import sys
d = sys.argv[1]
head = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document '
        'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
        'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" '
        'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">'
        '<office:body><office:spreadsheet><table:table table:name="Data">')
tail = '</table:table></office:spreadsheet></office:body></office:document>\n'
def book(rows):
    out = [head]
    for r in range(1, rows + 1):
        out.append('<table:table-row><table:table-cell office:value-type="float" office:value="%d"/>'
                   '<table:table-cell table:formula="of:=[.A%d]*2+1"/>'
                   '<table:table-cell table:formula="of:=SUM([.A1:.A%d])+%d"/></table:table-row>' % (r, r, r, r))
    out.append(tail)
    return ''.join(out)
open(d + '/big.fods', 'w').write(book(10000))
for i in range(3):
    open('%s/small/book%d.fods' % (d, i), 'w').write(book(50))
PY
PROFILE="-env:UserInstallation=file://$DIR/profile"
soffice --headless --norestore "$PROFILE" --convert-to xls --outdir "$DIR" "$DIR/big.fods" >/dev/null 2>&1
soffice --headless --norestore "$PROFILE" --convert-to xls --outdir "$DIR/small" "$DIR"/small/*.fods >/dev/null 2>&1

# Wall time and processor time (user + system, LibreOffice's included: the instance is the
# program's child and is waited for).
/usr/bin/time -f "%e %U %S" -o "$DIR/time" "$CLI" list --engine libreoffice "$DIR/big.xls" >"$DIR/list.csv"
rows=$(tail -n +2 "$DIR/list.csv" | wc -l)
python3 -c "import sys; r, w, c = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]) + float(sys.argv[4]); print('list: %d rows in %.1f s (processor %.1f s): %d rows/s, %d rows per processor second' % (r, w, c, r / w, r / c))" "$rows" $(cat "$DIR/time")

{
    echo "Filename,Sheetname,Cell,Formula,New Formula"
    for f in "$DIR"/small/*.xls; do echo "$f,Data,B1,,=A1*3"; done
} >"$DIR/edits.csv"
/usr/bin/time -f "%e %U %S" -o "$DIR/time" "$CLI" apply "$DIR/edits.csv"
python3 -c "import sys; w, c = float(sys.argv[1]), float(sys.argv[2]) + float(sys.argv[3]); print('apply: 3 workbooks in %.1f s (processor %.1f s): %.2f s per workbook' % (w, c, w / 3))" $(cat "$DIR/time")
