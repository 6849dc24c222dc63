// Typed formulas encoded into Excel 97-2003 tokens: every token class comes back as it was shown
// (decode, encode, decode), and what the format cannot hold is refused with the reason.

#include "platform/xls/XlsFixture.h"

#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/xls/FormulaEncoder.h"
#include "platform/spreadsheet/xls/XlsEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>

using namespace xlsfixture;
using platform::xls::BiffError;
using platform::xls::XlsWorkbook;

namespace {

// Two sheets, an add-in function, a workbook beside this one and one in a folder, two names.
std::string globals()
{
    // EXTERNSHEET entries by index: 0 Other Sheet alone, 1 both sheets, 2 and 3 the two sheets of
    // Rates.xls, 4 the one sheet of the folder book, 5 the add-in book (used by nameX(5, 1) for
    // IFERROR), and 6 a deleted sheet. Rate has workbook scope; Local belongs to sheet 2. Both
    // point at 'Other Sheet'!$A$1.
    return supBookSelf(2) + supBookAddIns() + externName("_xlfn.IFERROR") +
           supBookExternal("Rates.xls", {"Q1", "Q 2"}) +
           supBookExternal(std::string("\x01\x01"
                                       "CData\x03"
                                       "Book.xls"),
                           {"Prices"}) +
           externSheet({{0, 1, 1}, {0, 0, 1}, {2, 0, 0}, {2, 1, 1}, {3, 0, 0}, {1, -2, -2}, {0, -1, -1}}) +
           definedName("Rate", 0, ref3d(0, 0, 0, false)) + definedName("Local", 2, ref3d(0, 0, 0, false));
}

// A fresh temporary folder, removed with everything in it when the object goes. Copying is deleted
// so that only one owner removes it.
class Folder
{
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillon-xls-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, which is why the pattern lives in a writable
        // string passed through data().
        m_path = ::mkdtemp(pattern.data());
    }
    ~Folder()
    {
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_path, error);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string write(const std::string& name, const std::string& content) const
    {
        // Writing a name again replaces the file; roundTrip relies on this to write Book.xls twice
        // in one folder.
        writeFile(m_path + "/" + name, content);
        return m_path + "/" + name;
    }

private:
    std::string m_path;
};

// The workbook with C5 of Sheet1 holding the tokens.
std::string bookWith(const Folder& folder, const std::string& tokens, const std::string& extra)
{
    // C5 is stored zero-based as row 4, column 2, and read back one-based as formula(5, 3). The
    // empty second sheet lets the EXTERNSHEET entries of globals() point at two real sheets.
    return folder.write(
        "Book.xls", compoundFile(workbookStream(
                        {{"Sheet1", 0, formula(4, 2, tokens, extra)}, {"Other Sheet", 0, {}}}, globals())));
}

// Typed as the user types it, stored, encoded and read back: what the engine shows.
std::string roundTrip(const std::string& typed)
{
    Folder folder;
    // The first book, with a plain integer token in C5, only supplies the notation and the globals
    // the formula is encoded against.
    XlsWorkbook reference(bookWith(folder, integer(1), {}));
    const std::string fileForm = platform::spreadsheet::formula::toFileForm(typed, reference.notation());
    const platform::xls::EncodedFormula encoded =
        platform::xls::encodeFormula(fileForm, reference.globals(), 0);
    // The second book is built from the same globals(), so a formula that needed a new EXTERNSHEET
    // entry could not be read back correctly from it.
    EXPECT_TRUE(encoded.newExternSheets.empty()) << typed;
    // The tokens and any extra bytes, such as array constant values, go into C5 of a second book
    // written over the first in the same folder.
    XlsWorkbook again(bookWith(folder, encoded.tokens, encoded.extra));
    return again.worksheet(1).formula(5, 3);
}

TEST(XlsFormulaEncode, EveryTokenClassComesBackAsTyped)
{
    // Each string must come back unchanged, so every entry is already in the form the engine
    // prints, for example 1E+20 and the doubled quote in "b""c".
    const char* const formulas[] = {
        "=SUM(A1:B2)",
        "=$A$1+$B2-A$3*$C4/D5^2&\"x\"",
        "='Other Sheet'!$A$1",
        "=SUM('Sheet1:Other Sheet'!D3)",
        "=IF(A1>0,\"x\",#N/A)",
        "=(1+2)*-A1%",
        "=A1<>B1=\"a\"&\"b\"\"c\"",
        "=A1<=1+(A1>=2)+(A1<3)",
        "=1.5+0.1+TRUE+70000+1E+20",
        "=ROUND(A1,2)",
        "=JIS(C48)",
        "=ERROR.TYPE(#NULL!)+ERROR.TYPE(#DIV/0!)",
        "=CHOOSE(1,7,8)",
        "=SUM((A1,B1))",
        "=A1:D4 B2:C3",
        "=SUM(A:B)+SUM(1:3)",
        "=Rate*2",
        "='Other Sheet'!Local",
        "=IFERROR(A1,0)",
        "='[Rates.xls]Q1'!A1",
        "='[Rates.xls]Q 2'!$B$2",
        "='C:\\Data\\[Book.xls]Prices'!B1",
        "=#REF!+1",
        "=SUM({1,\"a\";TRUE,#N/A})",
        "={-1.5,2}",
        "=IF(A1,,1)",
        "=NOW()",
        "=\"caf\xC3\xA9 \xE2\x82\xAC\"",
    };
    for (const char* typed : formulas)
        EXPECT_EQ(roundTrip(typed), typed);
}

TEST(XlsFormulaEncode, TokensAsExcelWritesThem)
{
    Folder folder;
    XlsWorkbook reference(bookWith(folder, integer(1), {}));
    struct Case
    {
        const char* fileForm;
        std::string tokens;
    };
    // Byte-exact expectations. A SUM of one area uses the variable-argument token with count 1.
    // Rate is name 1. IFERROR is called through external name 1 of entry 5, with the name token
    // counted as one of 3 arguments. -1.5 is stored as the number 1.5 followed by a unary minus
    // token (0x13).
    const Case cases[] = {
        {"SUM(A1:B2)", area(0, 0, 1, 1) + funcVar(1, 4)},
        {"ROUND($A$1,2)", ref(0, 0, false, false) + integer(2) + func(27)},
        {"Rate", name(1)},
        {"'Other Sheet'!A1", ref3d(0, 0, 0)},
        {"IFERROR(A1,0)", nameX(5, 1) + ref(0, 0) + integer(0) + funcVar(3, 255)},
        {"-1.5", number(1.5) + bytes({0x13})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::xls::encodeFormula(c.fileForm, reference.globals(), 0).tokens, c.tokens)
            << c.fileForm;
}

TEST(XlsFormulaEncode, ANewSheetRangeGetsANewSheetListEntry)
{
    Folder folder;
    XlsWorkbook reference(bookWith(folder, integer(1), {}));
    // The sheets are named in reverse order (first 1, last 0), which no entry holds, so the
    // encoder proposes one new entry. It goes after the seven entries 0 to 6, hence ixti 7 in the
    // token.
    const auto encoded = platform::xls::encodeFormula("'Other Sheet:Sheet1'!A1", reference.globals(), 0);
    ASSERT_EQ(encoded.newExternSheets.size(), 1u);
    EXPECT_EQ(encoded.newExternSheets[0].book, 0);
    EXPECT_EQ(encoded.newExternSheets[0].firstSheet, 1);
    EXPECT_EQ(encoded.newExternSheets[0].lastSheet, 0);
    EXPECT_EQ(encoded.tokens, ref3d(7, 0, 0));
}

TEST(XlsFormulaEncode, RefusesWhatTheFormatOrTheWorkbookCannotHold)
{
    Folder folder;
    XlsWorkbook reference(bookWith(folder, integer(1), {}));
    struct Case
    {
        const char* fileForm;
        const char* reason;
    };
    // A70000 passes the format's last row and IW1 its last column. The other cases name a sheet,
    // name, table or link number the workbook lacks, or a function or argument count the format
    // cannot store.
    const Case cases[] = {
        {"A70000", "beyond the format's last cell"},
        {"IW1", "beyond the format's last cell"},
        {"Missing!A1", "a sheet named 'Missing'"},
        {"Unknown*2", "the name Unknown is not defined"},
        {"_xlfn.XLOOKUP(A1,B1:B2,C1:C2)", "the function XLOOKUP cannot be stored"},
        {"ROUND(A1)", "ROUND takes 2 arguments"},
        {"Table1[Qty]", "no tables"},
        {"[9]Sheet1!A1", "no link number 9"},
    };
    for (const Case& c : cases) {
        try {
            platform::xls::encodeFormula(c.fileForm, reference.globals(), 0);
            ADD_FAILURE() << c.fileForm << ": not refused";
        } catch (const BiffError& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(c.reason)) << c.fileForm;
        }
    }
    // The fixture's text token keeps its length in one byte, so 256 characters is one more than a
    // text token can carry, and encoding must throw.
    const std::string longText = "\"" + std::string(256, 'x') + "\"";
    EXPECT_THROW(platform::xls::encodeFormula(longText, reference.globals(), 0), BiffError);
}

} // namespace
