#!/usr/bin/env python3
"""The peer the listing is compared with: openpyxl loads each workbook fully and every cell is
visited; formula cells are counted."""
import sys

import openpyxl

count = 0
for path in sys.argv[1:]:
    book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        for row in sheet.iter_rows():
            for cell in row:
                if cell.data_type == 'f':
                    count += 1
print(count, 'formula cells')
