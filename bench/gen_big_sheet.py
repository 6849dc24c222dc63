#!/usr/bin/env python3
"""Writes the memory workload, deterministically, into a folder (default /tmp/quillon-bench-big);
the files are large once inflated and are never committed:

  huge.xlsx    one sheet that inflates to just under 1 GiB: a shared formula down A1:A1000 and
               ordinary formulas in B1:B1000, then rows of forty number cells (the same value in
               every row, so the package stays a few megabytes)
  empty.xlsx   one sheet of ten million empty formatted cells (10,000 rows of 1,000), with
               formulas in A1:E1 reading them

The sheet parts are written through zipfile's streaming writer, a row at a time, so the
generator itself needs little memory.

Usage: gen_big_sheet.py [FOLDER] [--only huge|empty]
"""
import os
import sys
import zipfile

MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
PKG_REL = 'http://schemas.openxmlformats.org/package/2006/relationships'

GIB = 1 << 30


def col_letters(n):
    s = ''
    while n > 0:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s


def write_package(path, rows):
    """rows: an iterator of the sheet part's text pieces."""
    ct = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
          '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="xml" ContentType="application/xml"/>'
          '<Override PartName="/xl/workbook.xml" '
          'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
          '<Override PartName="/xl/worksheets/sheet1.xml" '
          'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
          '</Types>')
    wb = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
          f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>'
          '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
    rels = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG_REL}">'
            f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
            '</Relationships>')
    tmp = path + '.tmp'
    with zipfile.ZipFile(tmp, 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr('[Content_Types].xml', ct)
        z.writestr('_rels/.rels', f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" '
                   f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr('xl/workbook.xml', wb)
        z.writestr('xl/_rels/workbook.xml.rels', rels)
        with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=False) as part:
            batch = []
            size = 0
            for piece in rows:
                batch.append(piece)
                size += len(piece)
                if size > (1 << 20):
                    part.write(''.join(batch).encode())
                    batch, size = [], 0
            part.write(''.join(batch).encode())
    os.replace(tmp, path)


HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}">')


def huge_rows():
    tail = '</sheetData></worksheet>'
    total = 0

    def out(text):
        nonlocal total
        total += len(text)
        return text

    def value_row(r):
        return (f'<row r="{r}">' + ''.join(f'<c r="{col_letters(c)}{r}"><v>1</v></c>' for c in range(3, 43)) +
                '</row>')
    yield out(HEAD + '<sheetData>')
    for r in range(1, 1001):
        a = ('<f t="shared" ref="A1:A1000" si="0">C1*2+D1</f>' if r == 1 else '<f t="shared" si="0"/>')
        yield out(f'<row r="{r}"><c r="A{r}">{a}<v>3</v></c><c r="B{r}"><f>SUM(C{r}:AP{r})</f><v>40</v></c>' +
                  ''.join(f'<c r="{col_letters(c)}{r}"><v>1</v></c>' for c in range(3, 43)) + '</row>')
    r = 1001
    while True:
        row = value_row(r)
        if total + len(row) + len(tail) > GIB - (1 << 20) or r > 1048576:
            break
        yield out(row)
        r += 1
    yield out(tail)


def empty_rows():
    yield HEAD + '<dimension ref="A1:ALL10000"/><sheetData>'
    letters = [col_letters(c) for c in range(1, 1001)]
    for r in range(1, 10001):
        if r == 1:
            cells = ('<c r="A1"><f>SUM(F2:F10000)</f><v>0</v></c><c r="B1"><f>A1+1</f><v>1</v></c>'
                     '<c r="C1"><f>B1*2</f><v>2</v></c><c r="D1"><f>COUNT(A2:ALL10000)</f><v>0</v></c>'
                     '<c r="E1"><f>D1+C1</f><v>2</v></c>' +
                     ''.join(f'<c r="{letters[c]}1" s="1"/>' for c in range(5, 1000)))
        else:
            cells = ''.join(f'<c r="{letter}{r}" s="1"/>' for letter in letters)
        yield f'<row r="{r}">{cells}</row>'
    yield '</sheetData></worksheet>'


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    only = None
    if '--only' in sys.argv:
        only = sys.argv[sys.argv.index('--only') + 1]
        args = [a for a in args if a != only]
    folder = args[0] if args else '/tmp/quillon-bench-big'
    os.makedirs(folder, exist_ok=True)
    if only in (None, 'huge'):
        write_package(os.path.join(folder, 'huge.xlsx'), huge_rows())
    if only in (None, 'empty'):
        write_package(os.path.join(folder, 'empty.xlsx'), empty_rows())


if __name__ == '__main__':
    main()
