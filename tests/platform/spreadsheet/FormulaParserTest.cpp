// Typed formulas: what Excel refuses (with the description the user reads), how it writes what
// it accepts into the file, and that showing the stored text gives the typed text back in
// Excel's canonical form.

#include "platform/spreadsheet/formula/Formula.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace formula = platform::spreadsheet::formula;

namespace {

// Builds the notation every parser case uses. An empty enclosingTable means the cell lies in no
// table, so an unqualified "[@Col]" is refused unless a case passes a table name. The same link
// list and folder are used throughout.
formula::Notation workbookNotation(const char* enclosingTable = "")
{
    formula::Notation notation;
    // Unqualified table references such as "[@Col]" or "[[#totals],[Budget]]" are stored under
    // this table. Typing it in other letters, as "TABLE1", still stores it under this spelling.
    notation.enclosingTable = enclosingTable;
    // The order fixes the link numbers in stored formulas, counted from 1, as the expected outputs
    // show: [1] 56737.xlsx, [2] the C:\dir workbook, [3] the add-in, [4] the relative Downloads
    // book and [6] the one in the bracketed folder. Reordering or inserting a target changes every
    // expected "[n]" below. Percent-escapes in the targets match the spaces and brackets typed in
    // the formulas.
    notation.externalLinkTargets = {"56737.xlsx",
                                    "file:///C:/dir/Book%20B.xlsx",
                                    "/path/to/addin.xla",
                                    "../Downloads/Book.xlsx",
                                    "..\\..\\Shared\\.\\Q%202.xlsx",
                                    "file:///C:/Q%5B1%5D%20%5Bold/Book.xlsx"};
    // Relative targets such as "../Downloads/Book.xlsx" are resolved against this folder. That is
    // why a typed absolute path under the folder's parent maps to [4].
    notation.workbookFolder = "/home/ann/Reports/";
    return notation;
}

struct RejectCase
{
    // A std::string rather than a pointer, so that cases built at run time, such as the
    // 8,192-digit formula and the nested-call lambdas, own their text.
    std::string typed;
    // Compared with EXPECT_STREQ against what(), so the wording must match the library's message
    // character for character, quotes and punctuation included.
    const char* description;
};

class FormulaRejectTest : public testing::TestWithParam<RejectCase>
{
};

// Passes only when toFileForm throws FormulaError with the expected text. A formula that is
// accepted is reported together with the stored form it produced. Any other exception type escapes
// the catch and fails the test through gtest.
TEST_P(FormulaRejectTest, RefusesWithItsReason)
{
    try {
        const std::string stored = formula::toFileForm(GetParam().typed, workbookNotation());
        ADD_FAILURE() << GetParam().typed << " was accepted as " << stored;
    } catch (const formula::FormulaError& error) {
        // The typed text is streamed after the check so that a wrong message names its input.
        EXPECT_STREQ(error.what(), GetParam().description) << GetParam().typed;
    }
}

// Besides syntax errors, these cases cover references that resolve to nothing (an unlinked
// workbook, a path that is not a link), a number out of range, and the length, nesting and
// argument-count limits. Each limit case sits one step past its limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormulaRejectTest,
    testing::Values(
        RejectCase{"SUM(A1)", "a formula must begin with \"=\""},
        RejectCase{"", "a formula must begin with \"=\""}, RejectCase{"=", "the formula is empty"},
        RejectCase{"=  ", "the formula is empty"},
        RejectCase{"=SUM(A1", "the formula has more opening than closing parentheses"},
        RejectCase{"=((1)", "the formula has more opening than closing parentheses"},
        RejectCase{"=SUM(A1))", "the formula has a \")\" without a matching \"(\""},
        RejectCase{"=)", "the formula has a \")\" without a matching \"(\""},
        RejectCase{"=1+", "the formula ends with an operator"},
        RejectCase{"=A1:", "the formula ends with an operator"},
        RejectCase{"=*1", "the formula has the operator \"*\" with no value before it"},
        RejectCase{"=1**2", "the formula has two operators in a row before \"*\""},
        RejectCase{"=1+/2", "the formula has two operators in a row before \"/\""},
        RejectCase{"=SUM(1+)", "the formula has an operator with no value after it before \")\""},
        RejectCase{"=SUM(1+,2)", "the formula has an operator with no value after it before \",\""},
        RejectCase{"=()", "the formula has empty parentheses"},
        RejectCase{"=\"abc", "the formula has a text in quotes that is not closed"},
        RejectCase{"=\"ab\"\"", "the formula has a text in quotes that is not closed"},
        RejectCase{"=1\"a\"", "the formula is missing an operator before \"\"a\"\""},
        RejectCase{"=1(2)", "the formula is missing an operator before \"(\""},
        RejectCase{"=(A1)(2)", "the formula is missing an operator before \"(\""},
        RejectCase{"=[1]!A1", "the reference to the workbook \"[1]\" names no sheet"},
        RejectCase{"=A2.[Field name", "the formula has a field name in brackets that is not closed"},
        RejectCase{"=(A2).Price", "the formula has a character Excel does not accept: \".\""},
        RejectCase{"='/other/addin.xla'!FUNC(A1)",
                   "the formula refers to \"'/other/addin.xla'\", which is neither a sheet nor a workbook "
                   "this workbook has a link to"},
        RejectCase{"=A1,B1", "the formula has a comma outside of a function's parentheses"},
        RejectCase{"=1;2", "the formula has a \";\" outside of an array constant"},
        RejectCase{"={1,2", "the formula has a \"{\" without a matching \"}\""},
        RejectCase{"=1}", "the formula has a \"}\" without a matching \"{\""},
        RejectCase{"={1,,2}", "the formula has a comma with no value before it"},
        RejectCase{"={1,2,}", "an array constant has an empty place before \"}\""},
        RejectCase{
            "={A1}",
            "an array constant may hold only numbers, texts, TRUE, FALSE and error values, not \"A1\""},
        RejectCase{"={1+2}", "an array constant may not hold the operator \"+\""},
        RejectCase{"={{1}}", "an array constant may not hold another array constant"},
        RejectCase{"=Sheet1!", "the formula has a sheet reference with no cell or name after it"},
        RejectCase{"=Sheet1!+1", "the formula has a sheet reference with no cell or name after it"},
        RejectCase{"='Sheet 1'", "the formula has a quoted sheet name \"'Sheet 1'\" with no \"!\" after it"},
        RejectCase{"='Sheet 1!A1", "the formula has a quoted sheet name that is not closed"},
        RejectCase{"=A1~B1", "the formula has a character Excel does not accept: \"~\""},
        RejectCase{"=!A1", "the formula has a \"!\" with no sheet name before it"},
        RejectCase{"=%", "the formula has \"%\" with no value before it"},
        RejectCase{"=(1)#", "\"#\" may follow only a cell or a name"},
        RejectCase{"=Table1[[#This Row],[Col]", "the table reference Table1[[#This Row],[Col] is not valid"},
        RejectCase{"=[@Col]*2",
                   "the table reference \"[@Col]\" names no table, and the cell does not lie inside a table"},
        RejectCase{"=A:@B", "the formula has \"@\" right after \":\""},
        RejectCase{"='C:\\dir\\[Book B.xlsx]'!A1",
                   "the reference to the workbook \"C:\\dir\\Book B.xlsx\" names no sheet"},
        RejectCase{"='C:\\other\\Book.xlsx'!Total",
                   "the formula refers to \"'C:\\other\\Book.xlsx'\", which is neither a sheet nor a "
                   "workbook this workbook has a link to"},
        RejectCase{"=1E+400", "the number \"1E+400\" is too large or too small for Excel"},
        // Each piece in Excel's form reads as typed beside what was typed, but not beside the
        // others in their form: 2 for 000000002 before the sheet prefix '2:P'! reads as a row.
        RejectCase{"=000000002:2:P!2:2",
                   "the formula would read differently once stored, as \"=000000002:'2:P'!2:2\""},
        RejectCase{
            "=[0]x\\y!Name",
            "the formula refers to \"[0]x\\y\", which is neither a sheet nor a workbook this workbook has a "
            "link to"},
        RejectCase{"=[Other.xlsx]Sheet1!A1",
                   "the formula refers to the workbook \"Other.xlsx\", which this workbook has no link to"},
        RejectCase{"=" + std::string(8192, '1'), "the formula is longer than 8,192 characters"},
        RejectCase{[] {
                       // 65 nested ABS calls against a limit of 64. The 65 closing parentheses
                       // balance the opening ones, so only the depth can trigger the refusal.
                       std::string text = "=";
                       for (int i = 0; i < 65; ++i)
                           text += "ABS(";
                       // The result is "=ABS(ABS(...1...))", with 65 "(" and 65 ")".
                       return text + "1" + std::string(65, ')');
                   }(),
                   "the formula nests functions more than 64 levels deep"},
        RejectCase{[] {
                       // "=SUM(1" plus 255 copies of ",1" gives SUM 256 arguments, one more than
                       // the 255 allowed, with the parentheses balanced.
                       std::string text = "=SUM(1";
                       for (int i = 0; i < 255; ++i)
                           text += ",1";
                       return text + ")";
                   }(),
                   "the function SUM has more than 255 arguments"}));

// What the desktop spreadsheet answers when each text is typed into a cell: taken, or refused
// with "There's a problem with this formula". The check must agree both ways.
struct VerdictCase
{
    const char* typed;
    // True when the desktop program accepts the text, meaning toFileForm must return without
    // throwing.
    bool taken;
};

class FormulaVerdictTest : public testing::TestWithParam<VerdictCase>
{
};

// Checks only whether toFileForm throws, not its message. Both directions count: a refusal of a
// taken formula fails, and so does acceptance of a refused one.
TEST_P(FormulaVerdictTest, AgreesWithTheDesktopSpreadsheet)
{
    const VerdictCase& c = GetParam();
    // The refusal stays empty when toFileForm returns. The comparison therefore relies on every
    // FormulaError carrying a non-empty message.
    std::string refusal;
    try {
        // The stored form is discarded; only the throw matters here.
        formula::toFileForm(c.typed, workbookNotation());
    } catch (const formula::FormulaError& error) {
        refusal = error.what();
    }
    EXPECT_EQ(refusal.empty(), c.taken)
        << c.typed << (refusal.empty() ? " was taken" : " was refused: " + refusal);
}

// Placement of "$": it may stand only before the column letters or the row digits of a cell,
// column or row reference, once each. A "$" on a name, on a function, at the end, or doubled is
// refused. Inside quoted text it is ordinary data.
INSTANTIATE_TEST_SUITE_P(
    Anchors, FormulaVerdictTest,
    testing::Values(VerdictCase{"=A1*Rates!$A$1+$0", false}, VerdictCase{"=$A", false},
                    VerdictCase{"=A$", false}, VerdictCase{"=$$A1", false}, VerdictCase{"=A$$1", false},
                    VerdictCase{"=A1$", false}, VerdictCase{"=SUM($A1$:B2)", false},
                    VerdictCase{"=Sheet2!$B", false}, VerdictCase{"=$SUM(A1)", false},
                    VerdictCase{"=Rate$", false}, VerdictCase{"=$A$1+$A1+A$1+Rates!$A$1", true},
                    VerdictCase{"=SUM($A:$B)+SUM($1:$2)", true}, VerdictCase{"=SUM($A$1:B$2)", true},
                    VerdictCase{"=\"$0\"&\"$A\"", true}));

// Every row of an array constant must have the same number of items, so {1,2;3} is refused while
// {1,2;3,4} is taken. Separate constants in one call may differ in shape. Commas and semicolons
// inside quoted text do not count.
INSTANTIATE_TEST_SUITE_P(ArrayConstants, FormulaVerdictTest,
                         testing::Values(VerdictCase{"={1,2;3}", false}, VerdictCase{"={1;2,3}", false},
                                         VerdictCase{"={1,2;3,4;5}", false},
                                         VerdictCase{"=SUM({1,2,3;4,5,6;7,8})", false},
                                         VerdictCase{"={1,2;3,4}", true}, VerdictCase{"={1;2;3}", true},
                                         VerdictCase{"={1,2,3}", true},
                                         VerdictCase{"=SUM({1,2},{3;4;5})", true},
                                         VerdictCase{"={\"a,b\",\"c;d\";1,2}", true}));

// The sheets a typed formula refers to, checked against the workbook's (Sheet1, Rates, My sheet)
// after it is stored: the sheet it lacks, or "" when it is taken.
struct SheetCase
{
    const char* typed;
    // The sheet name the error must report, without quotes or doubled apostrophes. An empty string
    // means the formula must pass.
    const char* missing;
};

class FormulaSheetCheckTest : public testing::TestWithParam<SheetCase>
{
};

// Runs toFileForm first and then refuseReferencesToMissingSheets on the stored text. References to
// other workbooks have already become "[n]" prefixes by the time the check sees them.
TEST_P(FormulaSheetCheckTest, RefusesReferencesToSheetsTheWorkbookLacks)
{
    const SheetCase& c = GetParam();
    // Kept in upper case. hasSheet upper-cases its argument before searching, so the lookup
    // ignores case and "sheet1" or "rates" match.
    const std::vector<std::string> sheets = {"SHEET1", "RATES", "MY SHEET"};
    auto hasSheet = [&](std::string_view name) {
        std::string upper(name);
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return std::find(sheets.begin(), sheets.end(), upper) != sheets.end();
    };
    std::string refusal;
    try {
        formula::refuseReferencesToMissingSheets(formula::toFileForm(c.typed, workbookNotation()), hasSheet);
    } catch (const formula::FormulaError& error) {
        refusal = error.what();
    }
    // *c.missing is false for "", and then no error is expected. Otherwise the message quotes the
    // name unescaped, so "'O''Brien'" is reported as O'Brien.
    EXPECT_EQ(refusal, *c.missing ? "the workbook has no sheet named '" + std::string(c.missing) + "'" : "")
        << c.typed;
}

// In a three-dimensional range such as Sheet1:Sheet9, either end may be the missing sheet.
// Sheet-qualified names like Nosuch!Total are left alone, as are other workbooks' sheets.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormulaSheetCheckTest,
    testing::Values(SheetCase{"=Nosuch!A1", "Nosuch"}, SheetCase{"=SUM(Sheet1:Sheet9!A1)", "Sheet9"},
                    SheetCase{"=SUM(Sheet0:Rates!A1)", "Sheet0"}, SheetCase{"='No such'!A1:B2", "No such"},
                    SheetCase{"='O''Brien'!A1", "O'Brien"}, SheetCase{"=SUM(Nosuch!A:B)", "Nosuch"},
                    SheetCase{"=1+Nosuch!$3:$4", "Nosuch"},
                    SheetCase{"=sheet1!A1+'my sheet'!B2+rates!C3", ""},
                    SheetCase{"=SUM(Sheet1:'My sheet'!A1)", ""}, SheetCase{"=\"Nosuch!A1\"&Rate", ""},
                    // Other workbooks' sheets, names and functions are not this check's business.
                    SheetCase{"=[56737.xlsx]Nosuch!A1+'C:\\dir\\[Book B.xlsx]Gone'!B2", ""},
                    SheetCase{"=Nosuch!Total+SUM(Rate)", ""}));

struct StoreCase
{
    const char* typed;
    // The formula as written to the file, without the leading "=". Link paths appear as "[n]" and
    // newer functions carry their prefixes.
    const char* stored;
    const char* shown; // the canonical display; the typed text when empty
    // Defaults to no table, so most cases leave it out. It is passed straight to workbookNotation.
    const char* enclosingTable = "";
};

class FormulaStoreTest : public testing::TestWithParam<StoreCase>
{
};

// A round trip with one notation: the typed text must store as expected, and showing the stored
// text must give the canonical display. The display starts with "=" again.
TEST_P(FormulaStoreTest, StoresInFileFormAndShowsCanonicalText)
{
    const StoreCase& c = GetParam();
    const formula::Notation notation = workbookNotation(c.enclosingTable);
    const std::string stored = formula::toFileForm(c.typed, notation);
    EXPECT_EQ(stored, c.stored);
    // Checks the first character of shown: an empty shown means the typed text is already
    // canonical.
    EXPECT_EQ(formula::toDisplay(stored, notation), *c.shown ? c.shown : c.typed);
}

// Function names, references, booleans and error values take upper case, while a user-defined
// function keeps its letters. Numbers take their shortest form. Spaces, line breaks, empty
// arguments and quoted text are kept exactly. The last case shows where a number's canonical form
// would change how the text reads, so it stays as typed.
INSTANTIATE_TEST_SUITE_P(
    Canonical, FormulaStoreTest,
    testing::Values(StoreCase{"=SUM(A1:B2)", "SUM(A1:B2)", ""},
                    StoreCase{"=sum(a1:b$2)+true", "SUM(A1:B$2)+TRUE", "=SUM(A1:B$2)+TRUE"},
                    StoreCase{"=myUdf(a1)", "myUdf(A1)", "=myUdf(A1)"},
                    StoreCase{"=1.50+1.0+.5+1e3", "1.5+1+0.5+1000", "=1.5+1+0.5+1000"},
                    StoreCase{"=-A1+--1+1--2+5%", "-A1+--1+1--2+5%", ""},
                    StoreCase{"=SUM(1,)+IF(,1,)", "SUM(1,)+IF(,1,)", ""},
                    StoreCase{"=SUM( A1 , B1 )", "SUM( A1 , B1 )", ""},
                    StoreCase{"=IF(A1,\n\"a\",\r\n\"b\")", "IF(A1,\n\"a\",\r\n\"b\")", ""},
                    StoreCase{"=\"x\"\"y\"&\"sum(a1)\"", "\"x\"\"y\"&\"sum(a1)\"", ""},
                    StoreCase{"=SUM((A1,B1))+SUM(A1:B2 B1:C3)", "SUM((A1,B1))+SUM(A1:B2 B1:C3)", ""},
                    StoreCase{"={1,2;3,-4}+{\"a\",TRUE,#N/A}", "{1,2;3,-4}+{\"a\",TRUE,#N/A}", ""},
                    StoreCase{"='Q1 ''23'!A1+Sheet1:Sheet3!B2+#ref!", "'Q1 ''23'!A1+Sheet1:Sheet3!B2+#REF!",
                              "='Q1 ''23'!A1+Sheet1:Sheet3!B2+#REF!"},
                    StoreCase{"=@A1:A3", "_xlfn.SINGLE(A1:A3)", "=A1:A3"},
                    StoreCase{"=A1#+Sheet2!B1#", "_xlfn.ANCHORARRAY(A1)+_xlfn.ANCHORARRAY(Sheet2!B1)", ""},
                    // Kept as typed where Excel's form would read as part of a sheet name or a row.
                    StoreCase{"=.2:S!A1+.5+1.0:5", ".2:S!A1+0.5+1.0:5", "=.2:S!A1+0.5+1.0:5"}));

// Newer functions gain "_xlfn." (some also "_xlws."). LET and LAMBDA parameters, and their uses
// inside the call, gain "_xlpm.". A function passed as a value gains "_xleta.". An x outside the
// LET that binds it stays a plain name. An ECMA.CEILING-style name with a dot is not a field
// access.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, FormulaStoreTest,
    testing::Values(
        StoreCase{"=xlookup(A1,B:B,C:C)", "_xlfn.XLOOKUP(A1,B:B,C:C)", "=XLOOKUP(A1,B:B,C:C)"},
        StoreCase{"=IFS(A1,1)&CONCAT(\"a\")&TEXTJOIN(\",\",1,A1)",
                  "_xlfn.IFS(A1,1)&_xlfn.CONCAT(\"a\")&_xlfn.TEXTJOIN(\",\",1,A1)", ""},
        StoreCase{"=MAXIFS(A:A,B:B,1)+STDEV.S(A1:A3)", "_xlfn.MAXIFS(A:A,B:B,1)+_xlfn.STDEV.S(A1:A3)", ""},
        StoreCase{"=SORT(FILTER(A1:A9,B1:B9))", "_xlfn._xlws.SORT(_xlfn._xlws.FILTER(A1:A9,B1:B9))", ""},
        StoreCase{"=ECMA.CEILING(A1,2)+NETWORKDAYS.INTL(A1,B1)", "ECMA.CEILING(A1,2)+NETWORKDAYS.INTL(A1,B1)",
                  ""},
        StoreCase{"=_xlfn.xlookup(A1,B:B,C:C)", "_xlfn.XLOOKUP(A1,B:B,C:C)", "=XLOOKUP(A1,B:B,C:C)"},
        StoreCase{"=LET(x,1,y,x+1,x*y)", "_xlfn.LET(_xlpm.x,1,_xlpm.y,_xlpm.x+1,_xlpm.x*_xlpm.y)", ""},
        StoreCase{"=LET(x, SUM(A1:A3), x)", "_xlfn.LET(_xlpm.x, SUM(A1:A3), _xlpm.x)", ""},
        StoreCase{"=MAP(A1:A3,LAMBDA(v,v*2))", "_xlfn.MAP(A1:A3,_xlfn.LAMBDA(_xlpm.v,_xlpm.v*2))", ""},
        StoreCase{"=x+LET(x,1,x)+x", "x+_xlfn.LET(_xlpm.x,1,_xlpm.x)+x", ""},
        StoreCase{"=GROUPBY(A1:A3,B1:B3,SUM)", "_xlfn.GROUPBY(A1:A3,B1:B3,_xleta.SUM)", ""},
        StoreCase{"=Rate*12+SUM(Rate)", "Rate*12+SUM(Rate)", ""},
        // Names typed with a file prefix are taken as shown: without it, where that reads the same.
        StoreCase{"=_xlfn.Rate*2+_xlfn.MyUdf(A1)+_xlfn.U:x+LET(_xlpm.y,1,y)",
                  "Rate*2+MyUdf(A1)+_xlfn.U:x+_xlfn.LET(_xlpm.y,1,_xlpm.y)",
                  "=Rate*2+MyUdf(A1)+_xlfn.U:x+LET(y,1,y)"}));

// A row reference "[@Col]" expands to "[[#This Row],[Col]]", and an unqualified one takes the
// enclosing table's name. A workbook typed by file name, by full path or by path with a bracketed
// file becomes its link number. A sheet name is quoted in the stored form only when it needs
// quotes on its own. A typed "[0]" means this workbook and is dropped.
INSTANTIATE_TEST_SUITE_P(
    TablesAndLinks, FormulaStoreTest,
    testing::Values(
        StoreCase{"=Table1[@Col]", "Table1[[#This Row],[Col]]", ""},
        StoreCase{"=[@Col]*2", "Table1[[#This Row],[Col]]*2", "", "Table1"},
        // The enclosing table named in other letters is stored under its own name, as shown.
        StoreCase{"=TABLE1[@Col]*2", "Table1[[#This Row],[Col]]*2", "=[@Col]*2", "Table1"},
        StoreCase{"=[@[Sales Amount]]*[@[% Commission]]",
                  "DeptSales[[#This Row],[Sales Amount]]*DeptSales[[#This Row],[% Commission]]", "",
                  "DeptSales"},
        StoreCase{"=SUM([@[Column2]:[Column13]])", "SUM(Table1[[#This Row],[Column2]:[Column13]])", "",
                  "Table1"},
        StoreCase{"=SUBTOTAL(109,[Sales Amount])", "SUBTOTAL(109,DeptSales[Sales Amount])", "", "DeptSales"},
        StoreCase{"=[[#totals],[Budget]]", "Table2[[#Totals],[Budget]]", "=[[#Totals],[Budget]]", "Table2"},
        StoreCase{"=SUBTOTAL(109,[[Deductions ]])", "SUBTOTAL(109,Table2[[Deductions ]])", "", "Table2"},
        StoreCase{"=VLOOKUP(A5,Table1[],2,FALSE)+ROWS(Table1[#All])",
                  "VLOOKUP(A5,Table1[],2,FALSE)+ROWS(Table1[#All])", ""},
        StoreCase{"=[56737.xlsx]Uses!$A$1+56737.xlsx!NR_Global_B2", "[1]Uses!$A$1+[1]!NR_Global_B2", ""},
        StoreCase{"='C:\\dir\\[Book B.xlsx]My sheet'!A1", "'[2]My sheet'!A1", ""},
        StoreCase{"='C:\\dir\\[Book B.xlsx]Sheet1'!a1", "[2]Sheet1!A1", "='C:\\dir\\[Book B.xlsx]Sheet1'!A1"},
        StoreCase{"='C:\\dir\\Book B.xlsx'!Total", "[2]!Total", ""},
        StoreCase{"=Sales.2024!A1", "Sales.2024!A1", ""},
        // Quotes typed around a workbook say nothing of its sheet's name.
        StoreCase{"='C:\\dir\\[Book B.xlsx]Données'!A1", "[2]Données!A1", ""},
        // A link number typed as such is written as Excel writes it.
        StoreCase{"=[0]!Total+[0].By!A1", "Total+'.By'!A1", "=Total+'.By'!A1"},
        StoreCase{"=[1].By!A1+'[1]Uses'!A1+[01]!Total", "'[1].By'!A1+[1]Uses!A1+[1]!Total",
                  "='[56737.xlsx].By'!A1+[56737.xlsx]Uses!A1+56737.xlsx!Total"}));

// "@" is stored as the file writes it, around the whole operand it stands before: a range, a
// call, a spill or a field of it.
INSTANTIATE_TEST_SUITE_P(
    ImplicitIntersection, FormulaStoreTest,
    testing::Values(StoreCase{"=N(@D18:D22)", "N(_xlfn.SINGLE(D18:D22))", "=N(D18:D22)"},
                    StoreCase{"=@RelativeRow+2", "_xlfn.SINGLE(RelativeRow)+2", "=RelativeRow+2"},
                    StoreCase{"=@Sheet2!A1:A3*@INDEX(A1:B2,1,1)",
                              "_xlfn.SINGLE(Sheet2!A1:A3)*_xlfn.SINGLE(INDEX(A1:B2,1,1))",
                              "=Sheet2!A1:A3*INDEX(A1:B2,1,1)"},
                    StoreCase{"=@(A1+B1)*2", "_xlfn.SINGLE((A1+B1))*2", "=(A1+B1)*2"},
                    StoreCase{"=-@A1:A3", "-_xlfn.SINGLE(A1:A3)", "=-A1:A3"},
                    StoreCase{"=@A1#+@A2.Price",
                              "_xlfn.SINGLE(_xlfn.ANCHORARRAY(A1))+_xlfn.SINGLE(_xlfn._FV(A2,\"Price\"))",
                              "=A1#+A2.Price"},
                    StoreCase{"=@[@Qty]", "_xlfn.SINGLE(Sales[[#This Row],[Qty]])", "=[@Qty]", "Sales"},
                    StoreCase{"=SINGLE(A1:A3)", "_xlfn.SINGLE(A1:A3)", "=A1:A3"}));

// Spaces inside a table reference are kept as typed.
INSTANTIATE_TEST_SUITE_P(SpacedTableReferences, FormulaStoreTest,
                         testing::Values(StoreCase{"=SUM(Table1[[#Totals], [Year]])",
                                                   "SUM(Table1[[#Totals], [Year]])", ""},
                                         StoreCase{"=[[#totals], [Budget]]", "Table2[[#Totals], [Budget]]",
                                                   "=[[#Totals], [Budget]]", "Table2"},
                                         StoreCase{"=Table1[ [#Headers],[#Data], [Col1] :[Col2] ]",
                                                   "Table1[ [#Headers],[#Data], [Col1] :[Col2] ]", ""}));

// Sheet names that read as a cell (A1, R1C1, rc) or as a number must stay quoted, and are quoted
// when typed bare. Quotes that nothing needs are removed. 'Jan:A1' stays quoted because its second
// end would read as a cell.
INSTANTIATE_TEST_SUITE_P(
    SheetNames, FormulaStoreTest,
    testing::Values(StoreCase{"='A1'!A1+'R1C1'!B2+'2019'!C3", "'A1'!A1+'R1C1'!B2+'2019'!C3", ""},
                    StoreCase{"=A1!A1+rc!B2", "'A1'!A1+'rc'!B2", "='A1'!A1+'rc'!B2"},
                    StoreCase{"='Sheet1'!A1+SUM('Jan:Dec'!B1)", "Sheet1!A1+SUM(Jan:Dec!B1)",
                              "=Sheet1!A1+SUM(Jan:Dec!B1)"},
                    StoreCase{"=SUM('Jan:A1'!B1)", "SUM('Jan:A1'!B1)", ""},
                    // Both ends of a range may name their sheet.
                    StoreCase{"=SUM(Sheet1!A1:Sheet1!B2)+'My sheet'!$A$8:'My sheet'!$B$10",
                              "SUM(Sheet1!A1:Sheet1!B2)+'My sheet'!$A$8:'My sheet'!$B$10", ""}));

// "ref.field" is stored as _xlfn._FV(ref,"field"), with a third argument TRUE when the field was
// typed in brackets. Chained fields nest from the left. Inside brackets an apostrophe makes the
// next character literal, so "a']b''c" gives "a]b'c", and double quotes are doubled in the stored
// string. Sales.Total and A1.5 are whole names rather than field access.
INSTANTIATE_TEST_SUITE_P(
    FieldValues, FormulaStoreTest,
    testing::Values(StoreCase{"=A2.Price*2", "_xlfn._FV(A2,\"Price\")*2", ""},
                    StoreCase{"=A2.[Field name]", "_xlfn._FV(A2,\"Field name\",TRUE)", ""},
                    StoreCase{"=a2.[Price]&Sheet2!$B$3.Location.[Country]",
                              "_xlfn._FV(A2,\"Price\",TRUE)&_xlfn._FV(_xlfn._FV(Sheet2!$B$3,\"Location\"),"
                              "\"Country\",TRUE)",
                              "=A2.[Price]&Sheet2!$B$3.Location.[Country]"},
                    StoreCase{"=[@Company].Price", "_xlfn._FV(Companies[[#This Row],[Company]],\"Price\")",
                              "", "Companies"},
                    StoreCase{"=A2.[a']b''c]&A2.[say \"hi\"]",
                              "_xlfn._FV(A2,\"a]b'c\",TRUE)&_xlfn._FV(A2,\"say \"\"hi\"\"\",TRUE)", ""},
                    StoreCase{"=_FV(A2,\"Price\")", "_xlfn._FV(A2,\"Price\")", "=A2.Price"},
                    StoreCase{"=_FV(Rate,\"Price\")", "_xlfn._FV(Rate,\"Price\")", ""},
                    // A field name with an ideographic space is shown, so stored, in brackets.
                    StoreCase{"=A2.Wait\u3000time", "_xlfn._FV(A2,\"Wait\u3000time\",TRUE)",
                              "=A2.[Wait\u3000time]"},
                    StoreCase{"=Sales.Total+A1.5", "Sales.Total+A1.5", ""}));

// A call may be applied directly to a LAMBDA or to its result. An n outside the LAMBDA's parameter
// list stays a plain name, and f(3) with no LET binding f is an ordinary call.
INSTANTIATE_TEST_SUITE_P(
    Calls, FormulaStoreTest,
    testing::Values(StoreCase{"=LAMBDA(n,n*2)(B1)", "_xlfn.LAMBDA(_xlpm.n,_xlpm.n*2)(B1)", ""},
                    StoreCase{"=LAMBDA(x,LAMBDA(y,x+y))(1)(2)",
                              "_xlfn.LAMBDA(_xlpm.x,_xlfn.LAMBDA(_xlpm.y,_xlpm.x+_xlpm.y))(1)(2)", ""},
                    StoreCase{"=LET(f,LAMBDA(x,x*2),f(3))",
                              "_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.x,_xlpm.x*2),_xlpm.f(3))", ""},
                    StoreCase{"=f(3)+LAMBDA(n,n)(n)", "f(3)+_xlfn.LAMBDA(_xlpm.n,_xlpm.n)(n)", ""}));

// An add-in may be typed by file name alone. A relative link is matched through the workbook
// folder.
INSTANTIATE_TEST_SUITE_P(
    AddInsAndLinkFolders, FormulaStoreTest,
    testing::Values(
        StoreCase{"='/path/to/addin.xla'!FUNC(A1)", "[3]!FUNC(A1)", ""},
        StoreCase{"=addin.xla!Concat(A1)", "[3]!Concat(A1)", "='/path/to/addin.xla'!Concat(A1)"},
        StoreCase{"='/home/ann/Downloads/[Book.xlsx]Sheet1'!A1", "[4]Sheet1!A1", ""},
        StoreCase{"=[Book.xlsx]Sheet1!A1+'/home/ann/Downloads/Book.xlsx'!Total", "[4]Sheet1!A1+[4]!Total",
                  "='/home/ann/Downloads/[Book.xlsx]Sheet1'!A1+'/home/ann/Downloads/Book.xlsx'!Total"},
        // A folder may hold brackets; a workbook's and a sheet's names hold none, so the workbook
        // is what stands in the last pair.
        StoreCase{"='C:\\Q[1] [old\\[Book.xlsx]Sheet1'!A1", "[6]Sheet1!A1", ""}));

} // namespace
