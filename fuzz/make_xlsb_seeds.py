#!/usr/bin/env python3
"""Writes the .xlsb reader fuzzer's seeds into fuzz/corpus/xlsb_sheets: small binary workbooks with
boolean, error, number and formula cells, parts reached by unusual relationships, and a part cut
short inside a record."""
import io
import os
import struct
import zipfile

REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
PKG = 'http://schemas.openxmlformats.org/package/2006/relationships'


def rec(t, d=b''):
    h = bytes([t]) if t < 128 else bytes([(t & 0x7f) | 0x80, t >> 7])
    s, size = len(d), b''
    while True:
        low, s = s & 0x7f, s >> 7
        size += bytes([low | (0x80 if s else 0)])
        if not s:
            return h + size + d


def wide(s):
    return struct.pack('<I', len(s)) + s.encode('utf-16le')


def cell(col):
    return struct.pack('<II', col, 0)


def row(r):
    return rec(0, struct.pack('<IIHBBBI', r, 0, 300, 0, 0, 0, 0))


def sheet(cells):
    return rec(129) + rec(145) + cells + rec(146) + rec(130)


FORMULA = bytes([0x1E]) + struct.pack('<H', 1) + bytes([0x1E]) + struct.pack('<H', 2) + bytes([0x03])
CELLS = (row(0) + rec(4, cell(0) + b'\x01') + rec(3, cell(1) + b'\x0f') +
         rec(9, cell(2) + struct.pack('<dHI', 3.0, 0, len(FORMULA)) + FORMULA + struct.pack('<I', 0)) +
         row(3) + rec(5, cell(0) + struct.pack('<d', 2.5)) + rec(3, cell(4) + b'\x2a'))


def package(parts, book='xl/workbook.bin'):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('_rels/.rels', f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" '
                                  f'Type="{REL}/officeDocument" Target="{book}"/></Relationships>')
        for name, data in parts:
            z.writestr(name, data)
    return out.getvalue()


def workbook(sheets):
    book = rec(131) + rec(143)
    rels = f'<Relationships xmlns="{PKG}">'
    for i, (name, target) in enumerate(sheets, 1):
        book += rec(156, struct.pack('<II', 0, i) + wide(f'rId{i}') + wide(name))
        rels += f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="{target}"/>'
    return book + rec(144) + rec(132), rels + '</Relationships>'


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'xlsb_sheets')
    os.makedirs(folder, exist_ok=True)
    book, rels = workbook([('Data', 'worksheets/sheet1.bin'), ('Other', '/xl/worksheets/sheet2.bin')])
    seeds = {
        'two-sheets': package([('xl/workbook.bin', book), ('xl/_rels/workbook.bin.rels', rels),
                               ('xl/worksheets/sheet1.bin', sheet(CELLS)),
                               ('xl/worksheets/sheet2.bin', sheet(row(1048575) + rec(4, cell(16383) + b'\x00')))]),
        'cut-inside-a-record': package([('xl/workbook.bin', book), ('xl/_rels/workbook.bin.rels', rels),
                                        ('xl/worksheets/sheet1.bin', sheet(CELLS)[:-7])]),
    }
    book, rels = workbook([('Moved', '../sheets/./one&amp;two.bin')])
    seeds['parts-elsewhere'] = package([('bin/book.bin', book), ('bin/_rels/book.bin.rels', rels),
                                        ('sheets/one&two.bin', sheet(CELLS))], book='/bin/book.bin')
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
