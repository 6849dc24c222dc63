/*
 * Tests the CSV edit list. listText writes rows under a fixed header. readList parses text into
 * rows or into one error with a line number. matchImport pairs each parsed row with a list key by
 * file, sheet and cell, and sorts the outcomes into updates, refusals and unmatched rows. The
 * reading tests cover lenient input: a byte-order mark, LF line ends, any column order and column
 * names in any case with surrounding spaces. A parameterized table covers the refusals, where any
 * defect rejects the whole file. The matching tests check that file names compare exactly while
 * sheet names and addresses are compared in the looser way the engines read them.
 */
#include "formulas/Csv.h"

#include <gtest/gtest.h>

using namespace formulas;

namespace {

TEST(Csv, ListRoundTripKeepsQuotesCommasAndLineBreaks)
{
    const std::vector<csv::ListRow> rows = {
        {"/data/a,b.xlsx", "Q1 \"draft\"", "A1", "=IF(A2=\"x,y\",\"say \"\"hi\"\"\",B2)", "=A2&\"\r\nline\"",
         0},
        {"/data/plain.xlsx", "Sheet1", "AB5", "=SUM(B1:B9)", "", 0},
        {"/data/ünï.xlsx", "Übersicht", "C3", "=\"\n\"", "=1", 0},
    };
    const std::string text = csv::listText(rows);
    EXPECT_EQ(text.substr(0, csv::ListHeader.size()), csv::ListHeader);
    // The plain row is written as `quillon-cli list` writes it.
    EXPECT_NE(text.find("\r\n/data/plain.xlsx,Sheet1,AB5,=SUM(B1:B9),\r\n"), std::string::npos);

    const csv::ListFile file = csv::readList(text);
    ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
    ASSERT_EQ(file.rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(file.rows[i].filename, rows[i].filename);
        EXPECT_EQ(file.rows[i].sheetname, rows[i].sheetname);
        EXPECT_EQ(file.rows[i].cell, rows[i].cell);
        EXPECT_EQ(file.rows[i].formula, rows[i].formula);
        EXPECT_EQ(file.rows[i].newFormula, rows[i].newFormula);
    }
    // Records are numbered by the line they begin on: the first row's fields span two lines.
    EXPECT_EQ(file.rows[0].line, 2);
    EXPECT_EQ(file.rows[1].line, 4);
}

TEST(Csv, ReadsWhatOtherProgramsWrite)
{
    // A byte-order mark, LF line ends, columns in another order, a missing Formula column, blank
    // lines and a last line without its line end.
    const csv::ListFile file =
        csv::readList("\xEF\xBB\xBF new formula ,CELL,Sheetname,Filename\n\n=B1,A1,S,/x.xlsx\n,B2,S,/x.xlsx");
    ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
    ASSERT_EQ(file.rows.size(), 2u);
    EXPECT_EQ(file.rows[0].newFormula, "=B1");
    EXPECT_EQ(file.rows[0].cell, "A1");
    EXPECT_EQ(file.rows[0].filename, "/x.xlsx");
    EXPECT_EQ(file.rows[0].formula, "");
    EXPECT_EQ(file.rows[1].cell, "B2");
    EXPECT_EQ(file.rows[1].line, 4);
}

TEST(Csv, NamesWhatIsWrongWithABadFile)
{
    // An unclosed quote is reported at the line where the quoted field began, not where the text
    // ends.
    EXPECT_EQ(csv::readList("Filename,Sheetname,Cell\n/a.xlsx,S,\"A1\n").error,
              QStringLiteral("the quoted field that begins on line 2 is never closed"));
    // The header must contain Filename, Sheetname and Cell; look-alike names such as File are not
    // accepted.
    EXPECT_EQ(csv::readList("File,Sheet,Cell\n").error,
              QStringLiteral("the first line must name the columns Filename, Sheetname and Cell"));
    EXPECT_EQ(csv::readList("").error, QStringLiteral("the file is empty"));
}

// An edit list is read exactly as it stands or not at all: whatever could be taken two ways is
// refused with its line, and no row of it is taken.
struct BadList
{
    const char* name;
    std::string text;
    const char* error;
};

class CsvBadList : public testing::TestWithParam<BadList>
{
};

TEST_P(CsvBadList, IsRefusedWithItsLine)
{
    const csv::ListFile file = csv::readList(GetParam().text);
    EXPECT_EQ(file.error.toStdString(), GetParam().error);
    EXPECT_TRUE(file.rows.empty());
}

// A four-column header without a Formula column, so each bad row below needs four fields.
const std::string Header = "Filename,Sheetname,Cell,New Formula\r\n";

INSTANTIATE_TEST_SUITE_P(
    Inputs, CsvBadList,
    testing::Values(
        BadList{"InvalidByte", Header + "/a.xlsx,S,A1,=1\r\n/a.xlsx,S,A2,\"=\"\"a\xff\"\"\"\r\n",
                "line 3: the text is not UTF-8"},
        BadList{"OverlongSlash",
                Header + "/a\xc0\xaf"
                         "b.xlsx,S,A1,=1\r\n",
                "line 2: the text is not UTF-8"},
        BadList{"Surrogate", Header + "/a.xlsx,S\xed\xa0\x80,A1,=1\r\n", "line 2: the text is not UTF-8"},
        BadList{"CutSequenceAtTheEnd", Header + "/a.xlsx,S,A1,=1\xe2\x82", "line 2: the text is not UTF-8"},
        BadList{"NulInFilename", Header + std::string("/a.xlsx\0.txt,S,A1,=1\r\n", 22),
                "line 2: the Filename holds a NUL character"},
        BadList{"LineBreakInFilename", Header + "\"/a\n.xlsx\",S,A1,=1\r\n",
                "line 2: the Filename holds a line break"},
        BadList{"LineBreakInSheetname", Header + "/a.xlsx,\"S\r\",A1,=1\r\n",
                "line 2: the Sheetname holds a line break"},
        BadList{"NulInCell", Header + "/a.xlsx,S,\"A1" + std::string(1, '\0') + "\",=1\r\n",
                "line 2: the Cell holds a NUL character"},
        BadList{"TextAfterClosingQuote", Header + "/a.xlsx,S,A1,\"=A1-B1\"x\r\n",
                "line 2: text after the closing quote of a field"},
        BadList{"SpaceAfterClosingQuote", Header + "/a.xlsx,S,\"A1\" ,=1\r\n",
                "line 2: text after the closing quote of a field"},
        BadList{"TooFewFields", Header + "/a.xlsx,S,A1,=1\r\n\r\n/a.xlsx,S,A2\r\n",
                "line 4: the row has 3 fields where the first line names 4"},
        BadList{"ColumnNamedTwice",
                "Filename,Sheetname,Cell,New Formula, new formula \r\n/a.xlsx,S,A1,=1,=2\r\n",
                "line 1: the column \"new formula\" is named twice"}),
    [](const testing::TestParamInfo<BadList>& param) { return std::string(param.param.name); });

TEST(Csv, TakesWellFormedTextAsItStands)
{
    // Multi-byte characters, line breaks and quotes in a formula, empty trailing fields.
    const csv::ListFile file =
        csv::readList(Header + "/d/\xc3\xbc\xf0\x9f\x98\x80.xlsx,\"Q \"\"1\"\"\",A1,\"=\"\"a\r\nb\"\"\"\r\n"
                               "/d/b.xlsx,S,B2,\r\n");
    // Well-formed text, multi-byte characters included, is taken as it stands.
    ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
    ASSERT_EQ(file.rows.size(), 2u);
    EXPECT_EQ(file.rows[0].filename, "/d/\xc3\xbc\xf0\x9f\x98\x80.xlsx");
    // A doubled quote inside a quoted field reads as one quote.
    EXPECT_EQ(file.rows[0].sheetname, "Q \"1\"");
    EXPECT_EQ(file.rows[0].newFormula, "=\"a\r\nb\"");
    // A trailing empty field reads as an empty string rather than making the row short.
    EXPECT_EQ(file.rows[1].newFormula, "");
}

TEST(Csv, ImportMatchesRowsByPlaceAndReportsTheRest)
{
    // List indices 0 to 4. Index 2 repeats index 0's key, so one CSV row can match both.
    const std::vector<csv::ListKey> list = {
        {QStringLiteral("/d/a.xlsx"), QStringLiteral("Sheet1"), QStringLiteral("A1")},
        {QStringLiteral("/d/a.xlsx"), QStringLiteral("Sheet1"), QStringLiteral("B2")},
        {QStringLiteral("/d/a.xlsx"), QStringLiteral("Sheet1"), QStringLiteral("A1")}, // retrieved twice
        {QStringLiteral("/d/b.xlsx"), QStringLiteral("Data"), QStringLiteral("C3")},
        {QStringLiteral("/d/b.xlsx"), QStringLiteral("Data"), QStringLiteral("D4")},
    };
    const csv::ListFile file = csv::readList("Filename,Sheetname,Cell,Formula,New Formula\r\n"
                                             "/d/a.xlsx,SHEET1,$a$1,=1,=2\r\n" // case and $ ignored
                                             "/d/a.xlsx,Sheet1,B2,=B1,\r\n"    // empty: unticked
                                             "/d/b.xlsx,Data,C3,=C1,=SUM(\r\n" // would not parse
                                             "/d/A.xlsx,Sheet1,A1,=1,=3\r\n"   // file names are exact
                                             "/d/a.xlsx,Other,A1,=1,=3\r\n"
                                             "/d/b.xlsx,Data,D4,=D1,   \r\n"); // spaces only: empty
    const csv::ImportResult result = csv::matchImport(file, list);
    // The SHEET1/$a$1 row matches indices 0 and 2, and the B2 and D4 rows match 1 and 4, which
    // makes four updates. C3 (index 3) is refused because its formula would not parse, and the
    // A.xlsx and Other rows match nothing.
    ASSERT_EQ(result.updates.size(), 4u);
    EXPECT_EQ(result.updates[0].index, 0);
    EXPECT_EQ(result.updates[0].newFormula, QStringLiteral("=2"));
    // A non-empty new formula is ticked. An empty one, or one of spaces only, clears the formula
    // and is not ticked.
    EXPECT_TRUE(result.updates[0].tick);
    EXPECT_EQ(result.updates[1].index, 1);
    EXPECT_EQ(result.updates[1].newFormula, QString());
    EXPECT_FALSE(result.updates[1].tick);
    EXPECT_EQ(result.updates[2].index, 2);
    EXPECT_EQ(result.updates[3].index, 4);
    EXPECT_EQ(result.updates[3].newFormula, QString());
    EXPECT_FALSE(result.updates[3].tick);
    ASSERT_EQ(result.refused.size(), 1u);
    EXPECT_EQ(result.refused[0].index, 3);
    ASSERT_EQ(result.unmatched.size(), 2u);
    EXPECT_EQ(result.unmatched[0].line, 5);
    EXPECT_EQ(result.unmatched[1].sheetname, "Other");
}

// An imported row finds its list row through the address and sheet-name rules the engines use.
TEST(Csv, ImportMatchesCellsAndSheetsAsTheEnginesRead)
{
    struct Case
    {
        const char* listSheet;
        const char* listCell;
        const char* csvSheet;
        const char* csvCell;
        bool matches;
    };
    const Case cases[] = {
        {"Sheet1", "A1", "Sheet1", "A01", true}, // leading zero of the row
        {"Sheet1", "A1", "Sheet1", "$a$001", true},
        {"Sheet1", "AB12", "Sheet1", " ab12 ", true}, // spaces around the address
        {"Sheet1", "A1", "Sheet1", "A10", false},
        {"Sheet1", "A1", "Sheet1", "R1C1", false},
        {"Sheet1", "A1", "Sheet1", "XFE1", false}, // beyond the last column: no address
        {"Données", "A1", "DONNÉES", "A1", true},  // Latin letters beyond ASCII
        {"Данные", "A1", "ДАННЫЕ", "A1", true},    // Cyrillic
        {"Ǆ", "A1", "ǆ", "A1", false},             // a letter the engines do not fold
        {"Sheet1", "A1", "Sheet 1", "A1", false},
    };
    // Each case builds a one-row list and a one-row CSV. A match means one update and no unmatched
    // row; no match means the reverse.
    for (const Case& c : cases) {
        const std::vector<csv::ListKey> list = {
            {QStringLiteral("/d/a.xlsx"), QString::fromUtf8(c.listSheet), QString::fromUtf8(c.listCell)}};
        std::string text = "Filename,Sheetname,Cell,Formula,New Formula\r\n/d/a.xlsx,";
        text += std::string(c.csvSheet) + "," + c.csvCell + ",=1,=2\r\n";
        const csv::ImportResult result = csv::matchImport(csv::readList(text), list);
        EXPECT_EQ(result.updates.size(), c.matches ? 1u : 0u) << c.csvSheet << "!" << c.csvCell;
        EXPECT_EQ(result.unmatched.size(), c.matches ? 0u : 1u) << c.csvSheet << "!" << c.csvCell;
    }
}

} // namespace
