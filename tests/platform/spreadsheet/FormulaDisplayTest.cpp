// The text Excel shows for what the file stores: one line a case, grouped by rule.

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Formula.h"

#include <gtest/gtest.h>

namespace formula = platform::spreadsheet::formula;

namespace {

// One case: the formula as the file stores it, with no leading "=", and the text Excel shows for
// it, which does start with "=", so the "=" is part of every expectation.
struct DisplayCase
{
    const char* stored;
    const char* shown;
    // Name of the table whose area holds the cell; empty puts the cell in no table. When it
    // matches a table named in a reference, ignoring case (table1 against TABLE1), the shown form
    // drops that name, as in [@Col].
    const char* enclosingTable = "";
};

// Builds the same notation for every case apart from the enclosing table, so the link numbers, the
// one-row table and the folder set here hold across all groups below.
formula::Notation notationFor(const DisplayCase& c)
{
    formula::Notation notation;
    notation.enclosingTable = c.enclosingTable;
    // A stored [n] names entry n-1 of this list, so [1] is 56737.xlsx, while [0] means the
    // workbook itself and is dropped; [4] and [9] stay as stored (see ExternalLinks). File URLs
    // are shown as local or network paths with %20 read as a space, and an apostrophe in a book
    // name is doubled inside the quotes.
    notation.externalLinkTargets = {"56737.xlsx",
                                    "file:///E:/input/A18161%20x/AllReferList.xlsx",
                                    "/Users/tz/Temp/Data source.xls",
                                    "",
                                    "file://server/share/Q1.xlsx",
                                    "It's.xlsx",
                                    "../Downloads/Book.xlsx",
                                    "/path/to/addin.xla"};
    // A table of one data row: a this-row reference to it stays written out even inside it, and
    // the name matches ignoring case, as the OneRowTables group checks.
    notation.oneRowTables = {"Single"};
    // Relative link targets are resolved against this folder, so link 7, ../Downloads/Book.xlsx,
    // is shown as a full path in the Downloads folder beside Reports.
    notation.workbookFolder = "/home/ann/Reports/";
    return notation;
}

// Each INSTANTIATE_TEST_SUITE_P below feeds its DisplayCase list through the one test of this
// fixture.
class FormulaDisplayTest : public testing::TestWithParam<DisplayCase>
{
};

TEST_P(FormulaDisplayTest, ShowsWhatExcelShows)
{
    // Each conversion gets a fresh notation from notationFor, and both must give the same expected
    // text, "=" included, even for an empty stored text.
    EXPECT_EQ(formula::toDisplay(GetParam().stored, notationFor(GetParam())), GetParam().shown);
    // The quick pass that skips most formulas agrees with looking at every token.
    EXPECT_EQ(formula::toDisplayTokenwise(GetParam().stored, notationFor(GetParam())), GetParam().shown);
}

// Texts the quick pass must not wave through: each has exactly one thing to convert.
class FormulaQuickPassTest : public testing::TestWithParam<const char*>
{
};

// Two checks per text: the quick pass must flag it, and the full conversion must really change it,
// so the list holds no text that only looks convertible.
TEST_P(FormulaQuickPassTest, SendsEveryConvertibleTextToTheFullConversion)
{
    EXPECT_TRUE(formula::mayNeedDisplayConversion(GetParam())) << GetParam();
    formula::Notation notation;
    // With link 1 set, [1]S!A1 and '[1]S 1'!A1 have a target to show; with none they would stay as
    // stored, as [9] does in ExternalLinks, and fail the second check.
    notation.externalLinkTargets = {"B.xlsx"};
    // Comparing against "=" plus the input shows that the conversion changed something beyond
    // adding the "=".
    EXPECT_NE(formula::toDisplay(GetParam(), notation), "=" + std::string(GetParam()));
}

// Lower-case references, functions and constants; numbers not in shortest form or past 15 digits;
// stored prefixes; sheet names that read as cells, R1C1 references or numbers; needless quotes;
// field values.
INSTANTIATE_TEST_SUITE_P(Cases, FormulaQuickPassTest,
                         testing::Values("a1", "SUM(a:B)", "SUM(A:b)", "sum(1)", "true", "#n/a", "#N/a",
                                         "1.0", "1.50", ".5", "007", "1E3", "1234567890123456",
                                         "_xlfn.IFS(1,2)", "_xlpm.x", "T[[#This Row],[C]]", "[1]S!A1",
                                         "'[1]S 1'!A1", "_xlfn.ANCHORARRAY(A1)", "ANCHORARRAY(A1)", "#N/A.50",
                                         "A1!B1", "1+xfd1048576!B1", "R1C1!A1", "rc!A1", "2019!A1", "S:A1!A1",
                                         "1:S!A1", "'Sheet1'!A1", "a2.Price", "_FV(A2,\"x\")"));

// The other side: texts with nothing to convert must be let through, including a cell address
// inside a string, user names and functions, quoted names that need their quotes, and a non-ASCII
// name whose quotes stay.
TEST(FormulaQuickPassTest, LetsPlainTextsThrough)
{
    for (const char* text :
         {"SUM(A1:B2)*2", "IF($A2>0,\"yes, a1\",Sheet2!C$1)", "Tax*Rate", "MYUDF(A1)+Sales",
          "'my sheet'!A1+1.5", "#N/A+#REF!", "0.25+100", "sheet1:sheet3!A1", "Buy!H5+Cwt.!A1",
          "'1'!A1+'A1'!B1+'Q1 23'!A1+'Données'!A1", "A1:B2+Sales.Total"})
        EXPECT_FALSE(formula::mayNeedDisplayConversion(text)) << text;
}

// Texts already in display form only gain the "="; an empty text shows as "=" alone, and line
// breaks and spaces inside come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    AsStored, FormulaDisplayTest,
    testing::Values(DisplayCase{"SUM(A1:B2)", "=SUM(A1:B2)"}, DisplayCase{"", "="},
                    DisplayCase{"IF(A1,\n\"x\",\r\n  \"y\")", "=IF(A1,\n\"x\",\r\n  \"y\")"},
                    DisplayCase{"IF(Defines!B2 = 42, 1, -1)", "=IF(Defines!B2 = 42, 1, -1)"}));

// The storage prefixes _xlfn., _xlws., _xlpm. and _xleta. are dropped outside strings only;
// ECMA.CEILING has no prefix and keeps its dot; ANCHORARRAY becomes the spill mark # after its
// reference, which is upper-cased.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, FormulaDisplayTest,
    testing::Values(
        DisplayCase{"_xlfn.XLOOKUP(A1,B:B,C:C)", "=XLOOKUP(A1,B:B,C:C)"},
        DisplayCase{"_xlfn._xlws.SORT(_xlfn._xlws.FILTER(A1:A9,B1:B9))", "=SORT(FILTER(A1:A9,B1:B9))"},
        DisplayCase{"_xlfn.LET(_xlpm.x,1,_xlpm.x+1)", "=LET(x,1,x+1)"},
        DisplayCase{"_xlfn.GROUPBY(A1:A3, B1:B3, _xleta.SUM)", "=GROUPBY(A1:A3, B1:B3, SUM)"},
        DisplayCase{"\"_xlfn.X\"&_xlfn.CONCAT(\"_xlpm.a\")", "=\"_xlfn.X\"&CONCAT(\"_xlpm.a\")"},
        DisplayCase{"ECMA.CEILING(A1,2)+_xlfn.STDEV.S(A1:A2)", "=ECMA.CEILING(A1,2)+STDEV.S(A1:A2)"},
        DisplayCase{"_xlfn.ANCHORARRAY(A1)*2+_xlfn.ANCHORARRAY(Sheet2!b1)", "=A1#*2+Sheet2!B1#"}));

// Known functions, TRUE, FALSE, errors and column letters are upper-cased, unknown function names
// are not. Numbers are written shortest with at most 15 significant digits: 1.23456789012345678
// rounds to 1.23456789012346, and 123456789012345678 to 1.23456789012346E+17.
INSTANTIATE_TEST_SUITE_P(CaseAndNumbers, FormulaDisplayTest,
                         testing::Values(DisplayCase{"Average(c3:D4)+sum(1)", "=AVERAGE(C3:D4)+SUM(1)"},
                                         DisplayCase{"myFunc(a1)+Dofmt(B1)", "=myFunc(A1)+Dofmt(B1)"},
                                         DisplayCase{"true+False+#n/a+a:c+$1:$2",
                                                     "=TRUE+FALSE+#N/A+A:C+$1:$2"},
                                         DisplayCase{"1.0+1.50+.5+007+0.0", "=1+1.5+0.5+7+0"},
                                         DisplayCase{"1E3+1e-3+1E+20+1.5E-12", "=1000+0.001+1E+20+1.5E-12"},
                                         DisplayCase{"0.1+123456789012345", "=0.1+123456789012345"},
                                         DisplayCase{"1.23456789012345678+123456789012345678",
                                                     "=1.23456789012346+1.23456789012346E+17"}));

// A this-row reference shows as @, and a column name with a space or special character keeps its
// own brackets, [@[Sales Amount]]. The table name drops only where it is the enclosing table, and
// Table1[] and #All keep it even there.
INSTANTIATE_TEST_SUITE_P(
    TableReferences, FormulaDisplayTest,
    testing::Values(
        DisplayCase{"Table1[[#This Row],[Col]]", "=Table1[@Col]"},
        DisplayCase{"Table1[[#This Row],[Col]]", "=[@Col]", "Table1"},
        DisplayCase{"table1[[#this row],[Col]]", "=[@Col]", "TABLE1"},
        DisplayCase{"DeptSales[[#This Row],[Sales Amount]]*DeptSales[[#This Row],[% Commission]]",
                    "=[@[Sales Amount]]*[@[% Commission]]", "DeptSales"},
        DisplayCase{"T[[#This Row],[Sales\xC2\xA0"
                    "Amount]]",
                    "=[@[Sales\xC2\xA0"
                    "Amount]]",
                    "T"},
        DisplayCase{"T[[#This Row],[a'#b]]", "=T[@[a'#b]]"},
        DisplayCase{"Table1[[#This Row],[Column2]:[Column13]]", "=[@[Column2]:[Column13]]", "Table1"},
        DisplayCase{"Table1[#This Row]", "=Table1[@]"},
        DisplayCase{"SUBTOTAL(109,Table1[Purchase\n price])", "=SUBTOTAL(109,[Purchase\n price])", "Table1"},
        DisplayCase{"Table2[[#Totals],[Budget]]/Table1[[#Totals],[Budget]]",
                    "=[[#Totals],[Budget]]/Table1[[#Totals],[Budget]]", "Table2"},
        DisplayCase{"VLOOKUP(A5,Table1[],2,FALSE)+ROWS(Table1[#All])",
                    "=VLOOKUP(A5,Table1[],2,FALSE)+ROWS(Table1[#All])", "Table1"},
        DisplayCase{"SUM(Table1[Budget],[Budget])", "=SUM(Table1[Budget],[Budget])", "Table2"},
        // Spaces inside a reference stay as stored; "@" has none to keep.
        DisplayCase{"SUM(Table1[[#Totals], [Year]])", "=SUM(Table1[[#Totals], [Year]])"},
        DisplayCase{"Table1[ [#Data] , [Col1] : [Col2] ]+Table1[[col]]",
                    "=Table1[ [#Data] , [Col1] : [Col2] ]+Table1[col]"},
        DisplayCase{"Table2[[#Totals], [Budget]]", "=[[#Totals], [Budget]]", "Table2"},
        DisplayCase{"Table1[[#This Row], [Col]]", "=[@Col]", "Table1"}));

// "@x" of a dynamic-array file, stored as _xlfn.SINGLE(x), shown in the notation where implicit
// intersection is silent: parentheses stay only where what is inside would otherwise read
// differently beside its neighbours.
INSTANTIATE_TEST_SUITE_P(
    ImplicitIntersection, FormulaDisplayTest,
    testing::Values(
        DisplayCase{"_xlfn.SINGLE(H12)", "=H12"}, DisplayCase{"N(_xlfn.SINGLE(D18:D22))", "=N(D18:D22)"},
        DisplayCase{"_xlfn.SINGLE(RelativeRow)+2", "=RelativeRow+2"},
        DisplayCase{"_xlfn.single(Sheet2!a1:a3)*_xlfn.SINGLE(INDEX(A1:B2,1,1))",
                    "=Sheet2!A1:A3*INDEX(A1:B2,1,1)"},
        DisplayCase{"_xlfn.SINGLE(A1+B1)*2", "=(A1+B1)*2"},
        DisplayCase{"_xlfn.SINGLE(A1:A3 B2:C2)", "=(A1:A3 B2:C2)"},
        DisplayCase{"A1:_xlfn.SINGLE(B1:B3)", "=A1:(B1:B3)"},
        DisplayCase{"_xlfn.SINGLE(Table1[Col])&_xlfn.SINGLE(_xlfn.ANCHORARRAY(A1))", "=Table1[Col]&A1#"},
        DisplayCase{"_xlfn.SINGLE(A1,B1)", "=SINGLE(A1,B1)"}, DisplayCase{"SINGLE(A1)", "=SINGLE(A1)"},
        // A call of its value reads as a formula only as stored.
        DisplayCase{"_xlfn.SINGLE(H1+2)(A1)", "=SINGLE(H1+2)(A1)"},
        DisplayCase{"_xlfn.SINGLE(A1)(B1)+_xlfn.SINGLE(C1) (D1)", "=SINGLE(A1)(B1)+C1 (D1)"},
        // A sheet's own function of that name is no implicit intersection.
        DisplayCase{"Sheet1!_xlfn.SINGLE(1)&'Q 1'!_xlfn.SINGLE(A1:A3)",
                    "=Sheet1!_xlfn.SINGLE(1)&'Q 1'!_xlfn.SINGLE(A1:A3)"}));

// A link number is replaced as set up in notationFor; a path puts the book name in brackets after
// its folder and quotes the whole prefix, while a link to a defined name, [1]!Name, shows the book
// without brackets. A bracket form naming a file directly, and any text inside a string, stay
// untouched.
INSTANTIATE_TEST_SUITE_P(
    ExternalLinks, FormulaDisplayTest,
    testing::Values(DisplayCase{"[1]Uses!$A$1+[1]!NR_Global_B2",
                                "=[56737.xlsx]Uses!$A$1+56737.xlsx!NR_Global_B2"},
                    DisplayCase{"[0]!NR_Global_B2+'[0]My sheet'!A1", "=NR_Global_B2+'My sheet'!A1"},
                    DisplayCase{"SUM([1]Sheet1:Sheet3!A1)", "=SUM([56737.xlsx]Sheet1:Sheet3!A1)"},
                    DisplayCase{"'[1]Q1 ''23'!A1", "='[56737.xlsx]Q1 ''23'!A1"},
                    DisplayCase{"[2]!'!Odd name'", "='E:\\input\\A18161 x\\AllReferList.xlsx'!'!Odd name'"},
                    DisplayCase{"[2]Sheet1!A1", "='E:\\input\\A18161 x\\[AllReferList.xlsx]Sheet1'!A1"},
                    DisplayCase{"'[3](0)Table'!B8", "='/Users/tz/Temp/[Data source.xls](0)Table'!B8"},
                    DisplayCase{"[5]S!A1", "='\\\\server\\share\\[Q1.xlsx]S'!A1"},
                    DisplayCase{"[6]S!A1", "='[It''s.xlsx]S'!A1"},
                    DisplayCase{"[4]S!A1+[9]S!A1", "=[4]S!A1+[9]S!A1"},
                    DisplayCase{"['file:///home/x/source.xlsx']Tabelle1!A1",
                                "=['file:///home/x/source.xlsx']Tabelle1!A1"},
                    DisplayCase{"\"[1]Uses!A1\"", "=\"[1]Uses!A1\""}));

// A sheet name gets quotes when, bare, it would read as a cell (A1, XFD1048576), an R1C1 reference
// (R, C, RC3) or a number start (2019, 1Q); in a sheet range the whole pair is quoted. Needless
// quotes are removed, but not round a name with non-ASCII letters such as Données.
INSTANTIATE_TEST_SUITE_P(
    SheetNames, FormulaDisplayTest,
    testing::Values(
        DisplayCase{"A1!A1+XFD1048576!B2+xfd1!C3", "='A1'!A1+'XFD1048576'!B2+'xfd1'!C3"},
        DisplayCase{"R1C1!A1+RC!A1+R2C!A1+rc3!A1+R!A1+C!A1",
                    "='R1C1'!A1+'RC'!A1+'R2C'!A1+'rc3'!A1+'R'!A1+'C'!A1"},
        DisplayCase{"2019!A1+1Q!B1", "='2019'!A1+'1Q'!B1"},
        DisplayCase{"SUM(Jan:A1!B1)+SUM(1:Dec!B1)", "=SUM('Jan:A1'!B1)+SUM('1:Dec'!B1)"},
        DisplayCase{"'Sheet1'!A1+'Sales.2024'!A1+'Jan:Dec'!A1", "=Sheet1!A1+Sales.2024!A1+Jan:Dec!A1"},
        DisplayCase{"Buy!H5+Cwt.!A1+ABC!A1+Rate!A1+Sheet1:Sheet3!A1",
                    "=Buy!H5+Cwt.!A1+ABC!A1+Rate!A1+Sheet1:Sheet3!A1"},
        DisplayCase{"'Données'!A1+Données!A1+'A1'!A1+'My sheet'!A1",
                    "='Données'!A1+Données!A1+'A1'!A1+'My sheet'!A1"},
        DisplayCase{"\"A1!A1\"&'[0]A1'!B1", "=\"A1!A1\"&'A1'!B1"},
        DisplayCase{"'[0].By'!A1+'[1]Uses'!A1+'[1]'!Name", "='.By'!A1+[56737.xlsx]Uses!A1+56737.xlsx!Name"}));

// Written in canonical shape: doubled brackets round one column drop and #all becomes #All. A
// parameter named like a cell, ab2, keeps its _xlpm. prefix everywhere, LET's own declaration
// included, since bare it would read as a cell reference.
INSTANTIATE_TEST_SUITE_P(WrittenAnew, FormulaDisplayTest,
                         testing::Values(DisplayCase{"Table1[[Col]]+Table1[[#all]]",
                                                     "=Table1[Col]+Table1[#All]"},
                                         DisplayCase{"_xlfn.LET(_xlpm.ab2,1,_xlpm.ab2)+_xlpm..x",
                                                     "=LET(_xlpm.ab2,1,_xlpm.ab2)+_xlpm..x"}));

// A token is shown as stored where its display form would read differently beside its
// neighbours: a range of two columns (X:C), a sheet name (0.2:S!), a constant or a field.
INSTANTIATE_TEST_SUITE_P(ReadAlike, FormulaDisplayTest,
                         testing::Values(DisplayCase{"_xlpm.x:C+_xlfn.LET(_xlpm.x,1,_xlpm.x)",
                                                     "=_xlpm.x:C+LET(x,1,x)"},
                                         DisplayCase{"C:_xlpm.x+_xlfn.U:_xlfn.V", "=C:_xlpm.x+_xlfn.U:V"},
                                         DisplayCase{".2:S!A1+.5", "=.2:S!A1+0.5"},
                                         DisplayCase{"_xlpm.true+_xlpm.a1.b", "=_xlpm.true+_xlpm.a1.b"}));

// With Single as the enclosing table its name drops but the long this-row form stays; Other is not
// listed as one-row, so it gets [@[Col 1]].
INSTANTIATE_TEST_SUITE_P(
    OneRowTables, FormulaDisplayTest,
    testing::Values(DisplayCase{"Single[[#This Row],[Col]]", "=Single[[#This Row],[Col]]"},
                    DisplayCase{"Single[[#This Row],[Col]]*2", "=[[#This Row],[Col]]*2", "Single"},
                    DisplayCase{"single[[#This Row],[Col 1]]+Other[[#This Row],[Col 1]]",
                                "=single[[#This Row],[Col 1]]+Other[@[Col 1]]"},
                    DisplayCase{"Single[#This Row]", "=Single[#This Row]"}));

// _FV(ref,"field") shows as ref.field. A third argument TRUE, or a field that is not a plain word
// (spaces, parentheses, digits only), gives ref.[field], inside which ] and ' are escaped with ';
// FALSE keeps the plain form. Nested calls chain, and calls on a name, a range or with one
// argument stay as calls, losing only _xlfn.
INSTANTIATE_TEST_SUITE_P(
    FieldValues, FormulaDisplayTest,
    testing::Values(DisplayCase{"_xlfn._FV(A2,\"Price\")", "=A2.Price"},
                    DisplayCase{"_FV(A2,\"Field name\",TRUE)", "=A2.[Field name]"},
                    DisplayCase{"_xlfn._FV(A2,\"Price\",TRUE)+_xlfn._FV(b$3,\"Price\",FALSE)",
                                "=A2.[Price]+B$3.Price"},
                    DisplayCase{"_xlfn._FV(A2,\"Population (2020)\")&_xlfn._FV(A2,\"2020\")",
                                "=A2.[Population (2020)]&A2.[2020]"},
                    DisplayCase{"_xlfn._FV(_xlfn._FV(Sheet2!A2,\"Location\"),\"Country\")",
                                "=Sheet2!A2.Location.Country"},
                    DisplayCase{"_xlfn._FV(Companies[[#This Row],[Company]], \"Price\")", "=[@Company].Price",
                                "Companies"},
                    DisplayCase{"_xlfn._FV(A2,\"a]b'c\",TRUE)&_xlfn._FV(A2,\"say \"\"hi\"\"\")",
                                "=A2.[a']b''c]&A2.[say \"hi\"]"},
                    DisplayCase{"_xlfn._FV(Rate,\"Price\")+_xlfn._FV(A1:A3,\"Price\")+_FV(A2)",
                                "=_FV(Rate,\"Price\")+_FV(A1:A3,\"Price\")+_FV(A2)"}));

// Link 7 is relative and resolved against workbookFolder; link 8 is an add-in, whose functions are
// called through its quoted path with their names as stored.
INSTANTIATE_TEST_SUITE_P(
    LinkFoldersAndAddIns, FormulaDisplayTest,
    testing::Values(DisplayCase{"[7]Sheet1!A1", "='/home/ann/Downloads/[Book.xlsx]Sheet1'!A1"},
                    DisplayCase{"[7]!Total", "='/home/ann/Downloads/Book.xlsx'!Total"},
                    DisplayCase{"[8]!FUNC(A1)+[8]!concat(A1)",
                                "='/path/to/addin.xla'!FUNC(A1)+'/path/to/addin.xla'!concat(A1)"}));

} // namespace

// What such calls show, typed back, is stored as it was and shows the same text.
TEST(FormulaDisplayTypedBack, CallsShownAsStoredShowTheSameOnceTyped)
{
    // A default notation with no links or tables is enough, as these texts refer to none.
    const formula::Notation notation;
    for (const char* stored : {"_xlfn.SINGLE(H1+2)(A1)", "_xlfn.SINGLE(A1)(B1)+_xlfn.SINGLE(C1) (D1)",
                               "Sheet1!_xlfn.SINGLE(1)&'Q 1'!_xlfn.SINGLE(A1:A3)"}) {
        // These calls are shown as stored (see ImplicitIntersection), so typing the shown text
        // back must store a form that shows the same text again.
        const std::string shown = formula::toDisplay(stored, notation);
        EXPECT_EQ(formula::toDisplay(formula::toFileForm(shown, notation), notation), shown) << stored;
    }
}
