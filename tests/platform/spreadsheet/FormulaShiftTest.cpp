// Moving a formula's relative references, as the children of a shared formula show them.

#include "platform/spreadsheet/formula/Formula.h"

#include <gtest/gtest.h>

namespace formula = platform::spreadsheet::formula;

namespace {

struct ShiftCase
{
    // The shared formula's text in file form, with no leading "=".
    const char* master;
    int rows;
    int columns;
    const char* moved;
};

class FormulaShiftTest : public testing::TestWithParam<ShiftCase>
{
};

// Three paths must agree for each case: shiftFormula on its own, SharedFormula::at, and displayAt
// against toDisplay of the expected text.
TEST_P(FormulaShiftTest, MovesRelativePartsOnly)
{
    const ShiftCase& c = GetParam();
    EXPECT_EQ(formula::shiftFormula(c.master, c.rows, c.columns), c.moved);
    // The shared master gives each child the same text as a one-off shift.
    const formula::SharedFormula shared(c.master, 10, 20);
    EXPECT_EQ(shared.at(10 + c.rows, 20 + c.columns), c.moved);
    // Shown from the converted master, each child reads as its own text shown.
    formula::Notation notation;
    // One link, so that the "[1]" prefixes in the cases have a workbook to show.
    notation.externalLinkTargets = {"Book.xlsx"};
    EXPECT_EQ(shared.displayAt(10 + c.rows, 20 + c.columns, notation), formula::toDisplay(c.moved, notation));
}

// Relative parts wrap around the sheet's edges. Moving one row down from 1048576 gives row 1, and
// one column right from XFD gives A. Moving back from A1 gives XFD1048576. Text in quotes, table
// brackets, "#REF!", names and references beyond the grid, such as ABCD1 or A1048577, are
// unchanged. LOG10 shifts as a cell only where it is not called.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormulaShiftTest,
    testing::Values(
        ShiftCase{"A1+B2", 1, 1, "B2+C3"}, ShiftCase{"$A$1+$A1+A$1", 2, 3, "$A$1+$A3+D$1"},
        ShiftCase{"SUM(A1:B2)", 1, 0, "SUM(A2:B3)"}, ShiftCase{"SUM($A1:B$2)", -0, 2, "SUM($A1:D$2)"},
        ShiftCase{"SUM(A:C)", 5, 1, "SUM(B:D)"}, ShiftCase{"SUM($A:C)", 5, 1, "SUM($A:D)"},
        ShiftCase{"SUM(1:3)", 2, 7, "SUM(3:5)"}, ShiftCase{"SUM($1:3)", 2, 7, "SUM($1:5)"},
        ShiftCase{"Sheet2!A1", 1, 0, "Sheet2!A2"}, ShiftCase{"'Q1 ''23'!B2*2", 0, 1, "'Q1 ''23'!C2*2"},
        ShiftCase{"SUM(Sheet1:Sheet3!A1)", 1, 1, "SUM(Sheet1:Sheet3!B2)"},
        ShiftCase{"[1]Sheet1!A1+[1]!Name", 1, 0, "[1]Sheet1!A2+[1]!Name"},
        ShiftCase{"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
        ShiftCase{"\"say \"\"A1\"\"\"&A1", 1, 0, "\"say \"\"A1\"\"\"&A2"},
        ShiftCase{"LOG10(A1)", 1, 0, "LOG10(A2)"}, ShiftCase{"LOG10+1", 1, 0, "LOG11+1"},
        ShiftCase{"TAX2023*2", 1, 0, "TAX2024*2"}, ShiftCase{"ABCD1*2", 1, 1, "ABCD1*2"},
        ShiftCase{"A1048577+XFE1", 1, 1, "A1048577+XFE1"},
        ShiftCase{"Table1[[#This Row],[A1]]+A1", 1, 0, "Table1[[#This Row],[A1]]+A2"},
        ShiftCase{"[A1]*B1", 0, 1, "[A1]*C1"},
        ShiftCase{"_xlfn.XLOOKUP(A1,B:B,C:C)", 1, 1, "_xlfn.XLOOKUP(B2,C:C,D:D)"},
        ShiftCase{"A1048576", 1, 0, "A1"}, ShiftCase{"XFD1", 0, 1, "A1"},
        ShiftCase{"A1", -1, -1, "XFD1048576"}, ShiftCase{"XFD:XFD", 0, 2, "B:B"},
        ShiftCase{"1048576:1048576", 3, 0, "3:3"}, ShiftCase{"a1+b$2", 1, 1, "B2+C$2"},
        ShiftCase{"A1 B1", 1, 0, "A2 B2"}, ShiftCase{"IF(A1,\n B1)", 1, 0, "IF(A2,\n B2)"},
        ShiftCase{"{1,2;3,4}+A1", 1, 0, "{1,2;3,4}+A2"}, ShiftCase{"#REF!+A1", 1, 0, "#REF!+A2"},
        ShiftCase{"TRUE+A1", 1, 0, "TRUE+A2"}, ShiftCase{"_xlpm.x+A1", 1, 0, "_xlpm.x+A2"},
        ShiftCase{"R1C1", 1, 1, "R1C1"},
        ShiftCase{"'Sheet 1:Sheet 3'!A1:B2", 1, 0, "'Sheet 1:Sheet 3'!A2:B3"}, ShiftCase{"A1#", 1, 0, "A2#"},
        ShiftCase{"_xlfn.ANCHORARRAY(a1)+_xlfn.LET(_xlpm.x,1,_xlpm.x*b2)", 1, 1,
                  "_xlfn.ANCHORARRAY(B2)+_xlfn.LET(_xlpm.x,1,_xlpm.x*C3)"},
        ShiftCase{"_xlfn.GROUPBY(A1:A3,B1:B3,_xleta.LOG10)", 1, 0, "_xlfn.GROUPBY(A2:A4,B2:B4,_xleta.LOG10)"},
        // A number shown in Excel's form beside a reference in the master (1E+11A1)
        // but not in the child, where it would read as 1E+11E1.
        ShiftCase{"10E10A1", 0, 4, "10E10E1"}, ShiftCase{"10E10E1", 0, -4, "10E10A1"}));

TEST(FormulaSharedTest, ChildrenLeftOfAndAboveTheMasterMoveBackwards)
{
    // The master is at row 5, column 5. at(4, 5) is one row up and at(5, 4) one column left, where
    // A wraps to XFD, $B stays, and C$2 moves to B$2.
    const formula::SharedFormula shared("A2+$B2+C$2", 5, 5);
    EXPECT_EQ(shared.at(4, 5), "A1+$B1+C$2");
    EXPECT_EQ(shared.at(5, 4), "XFD2+$B2+B$2");
    EXPECT_EQ(shared.at(5, 5), "A2+$B2+C$2");
}

// Malformed or unterminated text must come back unchanged at any offset, without crashing.
TEST(FormulaSharedTest, SurvivesAnyInputWithoutChange)
{
    for (const char* text :
         {"", "\"unterminated A1", "'open A1", "[1", "Table1[[#This Row],[A", "(((", "\xff\xfe"}) {
        const formula::SharedFormula shared(text, 1, 1);
        EXPECT_EQ(shared.at(3, 3), text);
    }
}

} // namespace
