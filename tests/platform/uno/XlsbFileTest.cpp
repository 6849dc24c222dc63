// What the desktop engine reads from an .xlsb file itself: no LibreOffice needed.

#include "XlsbBuilder.h"

#include "platform/spreadsheet/uno/XlsbFile.h"

#include <gtest/gtest.h>

namespace {

using platform::libreoffice::xlsbSheets;
using namespace xlsbbuilder;
using Constants = std::map<std::pair<std::int32_t, std::int32_t>, std::string>;

TEST(XlsbSheets, BooleanAndErrorConstantsOfEverySheetButNoFormulasOrNumbers)
{
    // Row 0 holds a boolean, an error and a formula at columns 0 to 2; row 4 holds a number at
    // column 0, then a boolean and errors at columns 3 to 9.
    const std::string first =
        sheetPart(row(0) + boolCell(0, true) + errorCell(1, 0x0F) + sumFormulaCell(2, 1, 2) + row(4) +
                  numberCell(0, 5) + boolCell(3, false) + errorCell(4, 0x2A) + errorCell(5, 0x07) +
                  errorCell(6, 0x00) + errorCell(7, 0x17) + errorCell(8, 0x1D) + errorCell(9, 0x24));
    const std::string second = sheetPart(row(1048575) + boolCell(16383, true));
    auto sheets = xlsbSheets(workbook({{"Data", first}, {"Other sheet", second}}).bytes());
    ASSERT_TRUE(sheets);
    ASSERT_EQ(sheets->size(), 2u);
    EXPECT_EQ((*sheets)[0].name, "Data");
    // Keys are one-based, so row 0 column 0 becomes {1, 1}; the formula at column 2 of row 0 and
    // the number at column 0 of row 4 give nothing.
    EXPECT_EQ((*sheets)[0].constants, (Constants{{{1, 1}, "TRUE"},
                                                 {{1, 2}, "#VALUE!"},
                                                 {{5, 4}, "FALSE"},
                                                 {{5, 5}, "#N/A"},
                                                 {{5, 6}, "#DIV/0!"},
                                                 {{5, 7}, "#NULL!"},
                                                 {{5, 8}, "#REF!"},
                                                 {{5, 9}, "#NAME?"},
                                                 {{5, 10}, "#NUM!"}}));
    EXPECT_EQ((*sheets)[1].name, "Other sheet");
    // The last zero-based row and column, 1048575 and 16383, still read, shifted to 1048576 and
    // 16384.
    EXPECT_EQ((*sheets)[1].constants, (Constants{{{1048576, 16384}, "TRUE"}}));
}

TEST(XlsbSheets, PartsFoundThroughTheirRelationshipsWhereverTheyLie)
{
    // The workbook part elsewhere, its sheet reached by a path that climbs, attributes in
    // another order and quoted otherwise, a name escaped in the XML.
    testpackage::TestPackage moved;
    // The target is absolute, and the attributes are in single quotes and in another order.
    moved.add("_rels/.rels", std::string("<Relationships xmlns=\"") + testpackage::PackageRelNs +
                                 "\"><Relationship Target='/bin/book.bin' Id='rId1' Type='" +
                                 testpackage::RelNs + "/officeDocument'/></Relationships>");
    moved.add("bin/book.bin", record(156, u32(0) + u32(1) + wide("rId7") + wide("A&B")));
    // The target is resolved from bin/, so ../sheets/./one&amp;two.bin leads to sheets/one&two.bin
    // once the entity is unescaped; the type ends in /worksheet but has another prefix.
    moved.add("bin/_rels/book.bin.rels",
              std::string("<Relationships xmlns=\"") + testpackage::PackageRelNs +
                  "\"><Relationship Id=\"rId7\" Type=\"x/worksheet\" Target=\"../sheets/./one&amp;two.bin\"/>"
                  "</Relationships>");
    moved.add("sheets/one&two.bin", sheetPart(row(2) + boolCell(1, true)));
    auto sheets = xlsbSheets(moved.bytes());
    ASSERT_TRUE(sheets);
    ASSERT_EQ(sheets->size(), 1u);
    // The name in the binary part is not XML, so A&B is read as it stands.
    EXPECT_EQ((*sheets)[0].name, "A&B");
    EXPECT_EQ((*sheets)[0].constants, (Constants{{{3, 2}, "TRUE"}}));
}

TEST(XlsbSheets, DamagedPartsGiveWhatCanBeReadAndOtherFilesNothing)
{
    // A record cut short at the end of the part: the cells before it are read.
    std::string cut = sheetPart(row(0) + boolCell(0, true)) + record(4, std::string(9, '\0'));
    // Cutting three of the boolean record's nine data bytes leaves a record, after the sheet's end
    // records, that runs past the part.
    cut.resize(cut.size() - 3);
    // A sheet whose part is missing, one whose cells come before any row, and a size of five
    // bytes.
    auto sheets = xlsbSheets(workbook({{"Cut", cut},
                                       {"Missing", ""},
                                       {"No row", sheetPart(boolCell(0, true) + row(1) + boolCell(1, false))},
                                       {"Endless", std::string("\x04\xFF\xFF\xFF\xFF\x0F", 6) + "x"}})
                                 .bytes());
    ASSERT_TRUE(sheets);
    // Every sheet entry is listed, even where its part is missing or unreadable.
    ASSERT_EQ(sheets->size(), 4u);
    EXPECT_EQ((*sheets)[0].constants, (Constants{{{1, 1}, "TRUE"}}));
    // workbook() adds no part for an empty string, so this sheet has none.
    EXPECT_TRUE((*sheets)[1].constants.empty());
    // The boolean before any row is dropped; only the one after row(1) is read, at {2, 2}.
    EXPECT_EQ((*sheets)[2].constants, (Constants{{{2, 2}, "FALSE"}}));
    // The size field runs to five bytes before a single data byte, and nothing is read.
    EXPECT_TRUE((*sheets)[3].constants.empty());

    auto noBook = workbook({{"Data", sheetPart(row(0) + boolCell(0, true))}});
    noBook.remove("xl/workbook.bin");
    // Without the workbook part there is no result, though the sheet part is still there.
    EXPECT_FALSE(xlsbSheets(noBook.bytes()));
    EXPECT_FALSE(xlsbSheets("name,amount\nrent,100\n"));
    EXPECT_FALSE(xlsbSheets(""));
}

} // namespace
