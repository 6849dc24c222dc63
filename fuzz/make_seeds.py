#!/usr/bin/env python3
"""Writes the package fuzzer's seed corpus (small workbooks, one per feature) into fuzz/corpus/package."""
import io
import os
import zipfile

MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
PKG = 'http://schemas.openxmlformats.org/package/2006/relationships'


def book(sheet_data, extra_parts=(), sheet_after='', sheet_rels=None, stored=False):
    out = io.BytesIO()
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(out, 'w', method) as z:
        z.writestr('[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-'
                   'officedocument.spreadsheetml.sheet.main+xml"/></Types>')
        z.writestr('_rels/.rels', f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" '
                   f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr('xl/workbook.xml', f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets><sheet name="S" '
                   'sheetId="1" r:id="rId1"/></sheets><externalReferences><externalReference r:id="rId2"/>'
                   '</externalReferences></workbook>')
        z.writestr('xl/_rels/workbook.xml.rels', f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" '
                   f'Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" '
                   f'Type="{REL}/externalLink" Target="externalLinks/externalLink1.xml"/>'
                   f'<Relationship Id="rId3" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
        z.writestr('xl/worksheets/sheet1.xml', f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}"><dimension ref="A1:C3"/>'
                   f'<sheetData>{sheet_data}</sheetData>{sheet_after}</worksheet>')
        z.writestr('xl/sharedStrings.xml', f'<sst xmlns="{MAIN}"><si><t>a</t></si></sst>')
        if sheet_rels:
            z.writestr('xl/worksheets/_rels/sheet1.xml.rels', sheet_rels)
        for name, text in extra_parts:
            z.writestr(name, text)
    return out.getvalue()


SEEDS = {
    'normal': book('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><f>SUM(A1:A3)&amp;"x"</f></c></row>'),
    'shared': book('<row r="1"><c r="A1"><f t="shared" si="0"/></c><c r="B2"><f t="shared" ref="A1:C3" si="0">'
                   'C2+$D$1</f></c></row><row r="3"><c r="C3"><f t="shared" si="0"/></c></row>'),
    'array': book('<row r="1"><c r="A1"><f t="array" ref="A1:B2">C1:D2</f></c><c r="C1" cm="1">'
                  '<f t="array" ref="C1:C2">_xlfn.SORT(A1:A2)</f></c></row>'),
    'datatable': book('<row r="2"><c r="B2"><f t="dataTable" ref="B2:C3" dt2D="1" r1="A1" r2="A2"/></c></row>'),
    'table': book('<row r="2"><c r="B2"><f>T[[#This Row],[a]]</f></c></row>',
                  [('xl/tables/table1.xml', f'<table xmlns="{MAIN}" name="T" displayName="T" ref="A1:B3"/>')],
                  '<tableParts><tablePart r:id="rId1"/></tableParts>',
                  f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/table" '
                  'Target="../tables/table1.xml"/></Relationships>'),
    'extlink': book('<row r="1"><c r="A1"><f>[1]Sheet1!A1+[0]!Name</f></c></row>',
                    [('xl/externalLinks/externalLink1.xml', f'<externalLink xmlns="{MAIN}" xmlns:r="{REL}">'
                      '<externalBook r:id="rId1"/></externalLink>'),
                     ('xl/externalLinks/_rels/externalLink1.xml.rels', f'<Relationships xmlns="{PKG}">'
                      f'<Relationship Id="rId1" Type="{REL}/externalLinkPath" Target="file:///C:\\d\\B.xlsx" '
                      'TargetMode="External"/></Relationships>')]),
    'stored': book('<row r="1"><c r="A1"><f><![CDATA[1<2]]></f></c><c r="B1" t="inlineStr"><is><t>x</t></is>'
                   '</c></row>', stored=True),
}

if __name__ == '__main__':
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'package')
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name + '.xlsx'), 'wb') as f:
            f.write(data)
