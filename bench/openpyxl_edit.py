#!/usr/bin/env python3
"""The peer of `quillon-cli apply` on one workbook: openpyxl (Debian's python3-openpyxl) loads the
workbook, gives its first N formula cells (in reading order) a new formula and saves it in place.

Usage: openpyxl_edit.py BOOK.xlsx N
"""
import sys

import openpyxl


def main():
    path, n = sys.argv[1], int(sys.argv[2])
    book = openpyxl.load_workbook(path)
    done = 0
    for sheet in book.worksheets:
        for row in sheet.iter_rows():
            for cell in row:
                if done < n and isinstance(cell.value, str) and cell.value.startswith('='):
                    cell.value = cell.value + '+1'
                    done += 1
    book.save(path)


if __name__ == '__main__':
    main()
