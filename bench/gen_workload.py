#!/usr/bin/env python3
"""Writes the engine's listing workload, deterministically, into a folder (default /tmp/quillon-bench):

  small/book000.xlsx .. book199.xlsx  200 small workbooks, three sheets, about 60 formulas each
  million.xlsx                        one sheet, 1,000,000 formula cells, mostly shared groups
  hundred.xlsx                        the same in 10,000 rows: 100,000 formula cells
  four.xlsx                           four such sheets of 25,000 rows: 250,000 formula cells each
  sparse.xlsx                         formulas only at A1 and XFD1048576
  linked/book0000.xlsx .. book0999.xlsx  1,000 small workbooks as small/, each with a fourth
                                      sheet whose five formulas read five links to other workbooks
  sources/old/src1..5.xlsx            the workbooks they link to, and sources/new/ the same with
                                      other values (a server move: relink --from .../old/ --to .../new/)
  million-linked.xlsx                 million.xlsx with that fourth sheet and its five links

Usage: gen_workload.py [FOLDER]
"""
import os
import random
import sys
import zipfile

MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
PKG_REL = 'http://schemas.openxmlformats.org/package/2006/relationships'


def col_letters(n):
    s = ''
    while n > 0:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s


def package(path, sheets, links=()):
    """sheets: list of (name, sheet_xml); links: the targets of links to other workbooks, as
    their relationships store them, each naming the sheet Sheet1."""
    ct = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
          '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="xml" ContentType="application/xml"/>'
          '<Override PartName="/xl/workbook.xml" '
          'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>']
    wb = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
          f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>']
    rels = [f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG_REL}">']
    for i, (name, _) in enumerate(sheets, 1):
        ct.append(f'<Override PartName="/xl/worksheets/sheet{i}.xml" '
                  'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>')
        wb.append(f'<sheet name="{name}" sheetId="{i}" r:id="rId{i}"/>')
        rels.append(f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="worksheets/sheet{i}.xml"/>')
    for k in range(1, len(links) + 1):
        ct.append(f'<Override PartName="/xl/externalLinks/externalLink{k}.xml" '
                  'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml"/>')
        rels.append(f'<Relationship Id="rIdL{k}" Type="{REL}/externalLink" '
                    f'Target="externalLinks/externalLink{k}.xml"/>')
    ct.append('</Types>')
    wb.append('</sheets>')
    if links:
        wb.append('<externalReferences>' +
                  ''.join(f'<externalReference r:id="rIdL{k}"/>' for k in range(1, len(links) + 1)) +
                  '</externalReferences>')
    wb.append('</workbook>')
    rels.append('</Relationships>')
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', ''.join(ct))
        z.writestr('_rels/.rels', f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" '
                   f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr('xl/workbook.xml', ''.join(wb))
        z.writestr('xl/_rels/workbook.xml.rels', ''.join(rels))
        for i, (_, xml) in enumerate(sheets, 1):
            z.writestr(f'xl/worksheets/sheet{i}.xml', xml)
        for k, target in enumerate(links, 1):
            z.writestr(f'xl/externalLinks/externalLink{k}.xml',
                       f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<externalLink xmlns="{MAIN}">'
                       f'<externalBook xmlns:r="{REL}" r:id="rId1"><sheetNames><sheetName val="Sheet1"/>'
                       '</sheetNames><sheetDataSet><sheetData sheetId="0"><row r="1"><cell r="A1"><v>1</v>'
                       '</cell></row></sheetData></sheetDataSet></externalBook></externalLink>')
            z.writestr(f'xl/externalLinks/_rels/externalLink{k}.xml.rels',
                       f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG_REL}">'
                       f'<Relationship Id="rId1" Type="{REL}/externalLinkPath" Target="{target}" '
                       'TargetMode="External"/></Relationships>')


def sheet(rows, dimension):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="{MAIN}" '
            f'xmlns:r="{REL}"><dimension ref="{dimension}"/><sheetData>' + ''.join(rows) +
            '</sheetData></worksheet>')


def small_sheet(rng, n_rows):
    rows = []
    for r in range(1, n_rows + 1):
        cells = [f'<c r="A{r}"><v>{rng.randint(1, 999)}</v></c>', f'<c r="B{r}"><v>{rng.randint(1, 999)}</v></c>']
        if r == 1:
            cells.append('<c r="C1"><f t="shared" ref="C1:C20" si="0">A1*B1</f><v>0</v></c>')
        else:
            cells.append(f'<c r="C{r}"><f t="shared" si="0"/><v>0</v></c>')
        cells.append(f'<c r="D{r}"><f>SUM($A$1:A{r})+IF(B{r}&gt;500,1,0)</f><v>0</v></c>')
        cells.append(f'<c r="E{r}" t="str"><f>"row "&amp;TEXT(A{r},"0")</f><v>x</v></c>')
        rows.append(f'<row r="{r}">' + ''.join(cells) + '</row>')
    return sheet(rows, f'A1:E{n_rows}')


def million_sheet(n_rows=100_000):
    # n_rows rows x 10 formula columns; each column is shared in groups of 1,000 rows, and every
    # 97th row holds ordinary formulas instead.
    rows = []
    for r in range(1, n_rows + 1):
        cells = [f'<c r="A{r}"><v>{r}</v></c>']
        group_start = (r - 1) // 1000 * 1000 + 1
        for c in range(2, 12):
            ref = f'{col_letters(c)}{r}'
            if r % 97 == 0:
                cells.append(f'<c r="{ref}"><f>A{r}*{c}+$A$1</f><v>{r * c}</v></c>')
            elif r == group_start or (r - 1) % 97 == 0 and r - 1 == group_start:
                si = (r - 1) // 1000 * 10 + (c - 2)
                cells.append(f'<c r="{ref}"><f t="shared" ref="{ref}:{col_letters(c)}{group_start + 999}" '
                             f'si="{si}">A{r}*{c}+$A$1</f><v>{r * c}</v></c>')
            else:
                si = (r - 1) // 1000 * 10 + (c - 2)
                cells.append(f'<c r="{ref}"><f t="shared" si="{si}"/><v>{r * c}</v></c>')
        rows.append(f'<row r="{r}">' + ''.join(cells) + '</row>')
    return sheet(rows, f'A1:K{n_rows}')


LINKS = 5


def links_sheet():
    # One formula per link, each read by a formula of its own.
    rows = [f'<row r="{k}"><c r="A{k}"><f>[{k}]Sheet1!A1*2</f><v>2</v></c>'
            f'<c r="B{k}"><f>A{k}+1</f><v>3</v></c></row>' for k in range(1, LINKS + 1)]
    return sheet(rows, f'A1:B{LINKS}')


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else '/tmp/quillon-bench'
    os.makedirs(os.path.join(out, 'small'), exist_ok=True)
    rng = random.Random(20261212)
    for i in range(200):
        package(os.path.join(out, 'small', f'book{i:03d}.xlsx'),
                [(f'Sheet{k}', small_sheet(rng, 20)) for k in range(1, 4)])
    package(os.path.join(out, 'million.xlsx'), [('Data', million_sheet())])
    package(os.path.join(out, 'hundred.xlsx'), [('Data', million_sheet(10_000))])
    quarter = million_sheet(25_000)
    package(os.path.join(out, 'four.xlsx'), [(f'Data{k}', quarter) for k in range(1, 5)])
    sparse = sheet(['<row r="1"><c r="A1"><f>XFD1048576+1</f><v>1</v></c></row>',
                    '<row r="1048576"><c r="XFD1048576"><f>A1*2</f><v>2</v></c></row>'], 'A1:XFD1048576')
    package(os.path.join(out, 'sparse.xlsx'), [('Sparse', sparse)])

    for version, value in (('old', 10), ('new', 20)):
        folder = os.path.join(out, 'sources', version)
        os.makedirs(folder, exist_ok=True)
        for k in range(1, LINKS + 1):
            package(os.path.join(folder, f'src{k}.xlsx'),
                    [('Sheet1', sheet([f'<row r="1"><c r="A1"><v>{value + k}</v></c></row>'], 'A1'))])
    old = os.path.abspath(os.path.join(out, 'sources', 'old'))
    targets = [f'{old}/src{k}.xlsx' for k in range(1, LINKS + 1)]
    os.makedirs(os.path.join(out, 'linked'), exist_ok=True)
    rng = random.Random(20261213)
    for i in range(1000):
        package(os.path.join(out, 'linked', f'book{i:04d}.xlsx'),
                [(f'Sheet{k}', small_sheet(rng, 20)) for k in range(1, 4)] + [('Links', links_sheet())],
                targets)
    package(os.path.join(out, 'million-linked.xlsx'), [('Data', million_sheet()), ('Links', links_sheet())],
            targets)
    print(out)


if __name__ == '__main__':
    main()
