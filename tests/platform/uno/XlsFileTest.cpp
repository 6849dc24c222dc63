// What the engine reads from an .xls file itself: no LibreOffice needed.

#include "XlsBuilder.h"

#include "platform/spreadsheet/uno/XlsFile.h"

#include <gtest/gtest.h>

namespace {

using platform::libreoffice::xlsFacts;
using namespace xlsbuilder;

// BOOLERR: row, column, format, value, whether it is an error (cells from 0)
std::string boolErr(std::uint16_t row, std::uint16_t column, unsigned char value, bool error)
{
    // Row at 0, column at 2, the format at 4 left zero, then the value and the error flag at 6 and
    // 7.
    std::string data(8, '\0');
    putU16(data, 0, row);
    putU16(data, 2, column);
    data[6] = static_cast<char>(value);
    data[7] = error ? 1 : 0;
    return record(0x0205, data);
}

TEST(XlsFacts, AWholeExcel95WorkbookWithItsSheetsAndConstants)
{
    // The record counts rows and columns from 0 and the facts count from 1, so boolErr(1, 1, ...)
    // is expected at {2, 2} and boolErr(4, 0, ...) at {5, 1}.
    auto facts = xlsFacts(excel95Workbook(boolErr(1, 1, 1, false) + boolErr(1, 2, 0x07, true) +
                                          boolErr(4, 0, 0x2A, true) + boolErr(4, 1, 0, false)));
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->compoundFile);
    EXPECT_FALSE(facts->truncated);
    EXPECT_FALSE(facts->encrypted);
    EXPECT_EQ(facts->biffVersion, 5);
    ASSERT_EQ(facts->sheets.size(), 1u);
    EXPECT_EQ(facts->sheets[0].name, "Data");
    using Constants = std::map<std::pair<std::int32_t, std::int32_t>, std::string>;
    // Only the BOOLERR cells count as constants: the seed sheet's number in A1 and formula in B1
    // are absent.
    EXPECT_EQ(facts->sheets[0].constants,
              (Constants{{{2, 2}, "TRUE"}, {{2, 3}, "#DIV/0!"}, {{5, 1}, "#N/A"}, {{5, 2}, "FALSE"}}));
}

TEST(XlsFacts, CutShortEncryptedAndOtherFiles)
{
    const std::string whole = excel95Workbook();
    // The header and the two table sectors take 512 bytes each, so 600 ends inside the allocation
    // table, 1600 ends 64 bytes into the stream, and the last size drops just one padding byte.
    for (std::size_t size : {std::size_t(600), std::size_t(1600), whole.size() - 1}) {
        auto facts = xlsFacts(whole.substr(0, size));
        ASSERT_TRUE(facts) << size;
        EXPECT_TRUE(facts->truncated) << size;
    }
    // The code-page record after the BOF made into FILEPASS, the encryption marker.
    std::string encrypted = whole;
    std::size_t codePage = encrypted.find(std::string("\x42\x00\x02\x00", 4));
    ASSERT_NE(codePage, std::string::npos);
    // Only the low byte of the type changes, so the file keeps its length and is not truncated.
    encrypted[codePage] = '\x2F';
    auto facts = xlsFacts(encrypted);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->encrypted);
    EXPECT_FALSE(facts->truncated);

    // Excel 4.0 wrote the bare records, no compound file.
    auto excel4 = xlsFacts(std::string("\x09\x04\x06\x00\x00\x00\x10\x00\x00\x00\x0A\x00\x00\x00", 14));
    ASSERT_TRUE(excel4);
    EXPECT_FALSE(excel4->compoundFile);
    EXPECT_EQ(excel4->biffVersion, 4);

    // Text, a zip signature and empty input give no facts at all.
    EXPECT_FALSE(xlsFacts("name,amount\nrent,100\n"));
    EXPECT_FALSE(xlsFacts(std::string("PK\x03\x04", 4)));
    EXPECT_FALSE(xlsFacts(""));
}

// SUPBOOK: the sheet count, then the address as one-byte characters (the count of characters
// first); no sheet names follow.
std::string supBook(const std::string& address)
{
    // The sheet count at 0 stays zero, the character count goes at 2 and the byte at 4 stays zero.
    std::string data(5, '\0');
    putU16(data, 2, static_cast<std::uint32_t>(address.size()));
    return record(0x01AE, data + address);
}

TEST(XlsFacts, LinksAreNamedInFullAndUnusedOrSameSheetEntriesAreNoLinks)
{
    std::string self(4, '\0');
    putU16(self, 0, 1);
    putU16(self, 2, 0x0401);
    const std::string url = "http://example.org/Data.xls";
    auto facts =
        xlsFacts(excelWorkbook(true, {},
                               record(0x01AE, self) + supBook("Other.xls") +
                                   supBook(std::string("\x01\x01"
                                                       "C"
                                                       "Data\x03"
                                                       "Book.xls")) +
                                   supBook(std::string("\x01\x05") + static_cast<char>(url.size()) + url) +
                                   supBook(" ") + supBook("\x02") +
                                   supBook("\x01\x04"
                                           "Up.xls")));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->biffVersion, 8);
    // These come, in order, from Other.xls, the entry with drive and folder, the URL entry and the
    // last one; the four-byte self entry, the one-space entry and the single-byte entry give none.
    EXPECT_EQ(facts->links, (std::vector<std::string>{"Other.xls", "C:\\Data\\Book.xls", url, "../Up.xls"}));
}

} // namespace
