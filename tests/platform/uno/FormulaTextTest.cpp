// LibreOffice's formula texts turned into the built-in engine's: no LibreOffice needed.

#include "platform/spreadsheet/uno/FormulaText.h"

#include <gtest/gtest.h>

namespace {

using platform::libreoffice::excelFileForm;
using platform::libreoffice::positionFreeKey;

// Each case pairs a formula text as LibreOffice prints it with the text excelFileForm must turn it
// into.
struct FileFormCase
{
    const char* printed;
    const char* expected;
};

class ExcelFileForm : public testing::TestWithParam<FileFormCase>
{
};

// Parameterised over the cases below, so each case reports as a test of its own.
TEST_P(ExcelFileForm, BooleansAndNumbersAsExcelWritesThem)
{
    EXPECT_EQ(excelFileForm(GetParam().printed), GetParam().expected);
}

// The cases expect several things. TRUE() and FALSE() lose their parentheses only when written
// without a space and outside string literals and quoted sheet names. Exponents and decimals lose
// padding zeros (1E+020 to 1E+20, 1.50 to 1.5). Analysis add-in and com.microsoft names, in any
// case, become plain function names, while the date-functions add-in stays as it is. The union
// sign ~ becomes a comma outside strings. A sheet name that reads like a cell address, A1, gets
// quoted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExcelFileForm,
    testing::Values(FileFormCase{"IF(A1,TRUE(),FALSE())", "IF(A1,TRUE,FALSE)"},
                    FileFormCase{"TRUE( )", "TRUE( )"},
                    FileFormCase{"\"TRUE()\"&'TRUE()'!A1", "\"TRUE()\"&'TRUE()'!A1"},
                    FileFormCase{"1E+020+1.50", "1E+20+1.5"}, FileFormCase{"SUM(A1:B2)", "SUM(A1:B2)"},
                    FileFormCase{"COM.SUN.STAR.SHEET.ADDIN.ANALYSIS.GETYEARFRAC(A1,B1,1)",
                                 "YEARFRAC(A1,B1,1)"},
                    FileFormCase{"com.sun.star.sheet.addin.Analysis.getDec2Hex(255)", "DEC2HEX(255)"},
                    FileFormCase{"com.microsoft.betadist(0.5,2,3)", "BETADIST(0.5,2,3)"},
                    FileFormCase{"COM.SUN.STAR.SHEET.ADDIN.DATEFUNCTIONS.GETDAYSINYEAR(A1)",
                                 "COM.SUN.STAR.SHEET.ADDIN.DATEFUNCTIONS.GETDAYSINYEAR(A1)"},
                    FileFormCase{"SUM((A1:A2~B1:B2))&\"~\"", "SUM((A1:A2,B1:B2))&\"~\""},
                    FileFormCase{"A1!A1+'Sheet 2'!A1+Data!B2", "'A1'!A1+'Sheet 2'!A1+Data!B2"}));

TEST(OfficeFileForm, BareBooleansBecomeFunctionsOutsideStrings)
{
    // The reverse direction: bare booleans gain parentheses with their case kept, and the string
    // "TRUE" is left alone.
    EXPECT_EQ(platform::libreoffice::officeFileForm("IF(A1,TRUE,false)&\"TRUE\""),
              "IF(A1,TRUE(),false())&\"TRUE\"");
    // Booleans already written as calls are not given a second pair of parentheses.
    EXPECT_EQ(platform::libreoffice::officeFileForm("TRUE()+1"), "TRUE()+1");
    // In an array constant they are values, as LibreOffice reads them there.
    EXPECT_EQ(platform::libreoffice::officeFileForm("IF({TRUE,FALSE;1,\"a\"},TRUE)"),
              "IF({TRUE,FALSE;1,\"a\"},TRUE())");
}

TEST(OfficeFileForm, CommasThatJoinRangesBecomeLibreOfficesUnion)
{
    // Only the comma inside the inner parentheses joins two ranges; argument commas and the commas
    // of an array constant stay.
    EXPECT_EQ(platform::libreoffice::officeFileForm("SUM((A1:A2,B1:B2),C1,{1,2})"),
              "SUM((A1:A2~B1:B2),C1,{1,2})");
    // A lone reference in parentheses, (A1), has no comma to turn and is left as it is.
    EXPECT_EQ(platform::libreoffice::officeFileForm("(A1,B1)+IF((A1),1,2)"), "(A1~B1)+IF((A1),1,2)");
}

TEST(ErrorConstants, InOrderWithoutTheDeletedReferences)
{
    using platform::libreoffice::errorConstants;
    // Error literals come back in the order they appear, here in LibreOffice's semicolon-separated
    // syntax.
    EXPECT_EQ(errorConstants("=IF(A1;#N/A;#DIV/0!)"), (std::vector<std::string>{"#N/A", "#DIV/0!"}));
    // A #REF! that stands for a deleted reference, with a $ or a sheet, is left out, while the
    // bare #REF! constant is kept.
    EXPECT_EQ(errorConstants("=SUM($#REF!#REF!:$#REF!#REF!)+#REF!+$Sheet1.#REF!"),
              std::vector<std::string>{"#REF!"});
    // Text inside double quotes or in a quoted sheet name yields no error constants.
    EXPECT_EQ(errorConstants("=\"#N/A\"&'#N/A'!A1"), std::vector<std::string>{});
}

// Two cells share a key exactly when one's formula is the other's moved.
TEST(PositionFreeKey, EqualForTheSameFormulaMovedAndDifferentOtherwise)
{
    auto key = [](const char* text, int row, int column) { return positionFreeKey(text, row, column); };
    EXPECT_EQ(key("=SUM(A1:B1)*$C$1", 1, 3), key("=SUM(A7:B7)*$C$1", 7, 3));
    // Worked example: A1 read from row 2, column 2 is one row up and one column left, as is C5
    // from row 6, column 4. B$1 at column 2 and D$1 at column 4 are each in their own cell's
    // column, and their absolute row 1 matches.
    EXPECT_EQ(key("=A1+$Sheet2.B$1", 2, 2), key("=C5+$Sheet2.D$1", 6, 4));
    EXPECT_EQ(key("=$'My Data'.A1", 1, 2), key("=$'My Data'.A2", 2, 2));
    // Whole columns and whole rows move with the cell as single references do.
    EXPECT_EQ(key("=SUM(A:A)+SUM(1:1)", 1, 2), key("=SUM(B:B)+SUM(2:2)", 2, 3));
    // With no references in the formula, the position has no effect on the key.
    EXPECT_EQ(key("=1E+020+LOG10(2)", 1, 1), key("=1E+020+LOG10(2)", 9, 9));
    EXPECT_EQ(key("=Rate*2", 1, 1), key("=Rate*2", 5, 1)) << "a name is the same everywhere";

    // A1 is the cell's own row when read from row 1 but one row up when read from row 2.
    EXPECT_NE(key("=A1", 1, 2), key("=A1", 2, 2)) << "a relative reference at another offset";
    EXPECT_NE(key("=$A$1", 1, 1), key("=$A$2", 2, 1));
    // A:A is one column left of column 2 but two columns left of column 3.
    EXPECT_NE(key("=SUM(A:A)", 1, 2), key("=SUM(A:A)", 1, 3));
    EXPECT_NE(key("=\"A1\"", 1, 1), key("=\"A2\"", 2, 1)) << "nothing inside a string moves";
    // The same offsets with a different constant give a different key.
    EXPECT_NE(key("=A1*2", 1, 2), key("=A2*3", 2, 2));
}

TEST(PositionFreeKey, NoKeyWhereTheTextIsNotUnderstoodWithCertainty)
{
    // Rejected texts: an array formula, a reference into another file, deleted references, a
    // structured table reference, column XFE past Excel's last column XFD, an inline array
    // constant, an unterminated string, and text that is not a formula.
    for (const char* text : {"{=A1:B2*2}", "='file:///x.xls'#$Sheet1.A1", "=#REF!+1", "=$#REF!#REF!",
                             "=Table1[[#This Row],[a]]", "=XFE1+1", "=SUM({1;2})", "=\"open", "1"})
        EXPECT_EQ(positionFreeKey(text, 1, 1), std::nullopt) << text;
    // Error constants other than #REF! do not stop a key from being made.
    EXPECT_NE(positionFreeKey("=#N/A+#DIV/0!", 1, 1), std::nullopt);
}

} // namespace
