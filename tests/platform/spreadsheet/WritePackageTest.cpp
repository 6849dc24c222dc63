// Writing through the built-in engine: an edit changes the cells asked for and the parts that
// must follow (workbook flag, calculation chain), and carries every other part over as stored.

#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/WorkbookPart.h"

#include "WriteFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace writetest;
using platform::spreadsheet::EngineError;
using writetest::PackageFile;

// Open, write, save and quit, as one row of the apply job does.
void applyOne(const std::string& path, const std::string& sheet, const std::string& cell,
              const std::string& text)
{
    // Each call has its own engine and application, so the edit works on what is on disk at that
    // moment.
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    application->open(path, false);
    // Only one workbook is open, so the last index is the workbook just opened.
    auto& workbook = application->workbook(application->workbookCount());
    workbook.sheet(sheet).setFormula(cell, text);
    workbook.save();
    application->quit();
}

// Reopens the file in a fresh engine, so the result is what was saved. Row and column count from
// 1, so B1 is row 1, column 2. Formulas come back with their leading "=" and constants as plain
// text.
std::string formulaOf(const std::string& path, const std::string& sheet, int row, int column)
{
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    application->open(path, false);
    return application->workbook(1).sheet(sheet).formula(row, column);
}

// The copy always goes to before.zip and replaces any earlier copy, so each test keeps one
// snapshot to compare against.
std::string copyOf(const TempFolder& folder, const std::string& path)
{
    const std::string copy = folder.file("before.zip");
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    return copy;
}

// A1 is the constant 2, B1 is a shared-string cell (t="s", index 0), and A2 holds the formula A1+1
// with a cached 3.
const char* const Sheet1Data = R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1" t="s"><v>0</v></c></row>)"
                               R"(<row r="2"><c r="A2"><f>A1+1</f><v>3</v></c></row>)";

// A macro-enabled workbook with a second sheet, an extra default content type, an extra workbook
// relationship and two parts no edit should touch. The explicit length of 20 keeps the embedded
// NUL bytes of the binary part, which a plain C-string constructor would cut off.
WorkbookLayout macroWorkbook()
{
    WorkbookLayout layout;
    layout.sheets = {{"Sheet1", sheetXml(Sheet1Data)},
                     {"Other", sheetXml(R"(<row r="1"><c r="A1"><f>1</f></c></row>)")}};
    layout.workbookContentType = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
    layout.extraDefaults =
        "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-office.vbaProject\"/>";
    layout.extraWorkbookRels = "<Relationship Id=\"rId80\" "
                               "Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" "
                               "Target=\"vbaProject.bin\"/>";
    layout.extraParts = {{"xl/vbaProject.bin", std::string("\xD0\xCF\x11\xE0 macro bytes \x00\x01\x02", 20)},
                         {"xl/media/image1.png", std::string(5000, 'p')}};
    return layout;
}

TEST(WritePackage, ChangesTheCellAndCarriesEveryOtherPartOver)
{
    TempFolder folder;
    const std::string path = makeWorkbook(folder, "Book.xlsm", macroWorkbook());
    const std::string before = copyOf(folder, path);

    // One edit turns the shared-string cell B1 into a formula.
    applyOne(path, "Sheet1", "B1", "=A1*2");

    // Every part not named in this list must come through byte for byte. The named ones are
    // checked one by one below.
    expectCarriedOver(before, path,
                      {"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                       "xl/worksheets/sheet1.xml", "xl/calcChain.xml"});
    const PackageFile b(before);
    const PackageFile a(path);
    const std::string sheetBefore = b.read("xl/worksheets/sheet1.xml");
    const std::string sheetAfter = a.read("xl/worksheets/sheet1.xml");
    // Only B1 differs, and everything in the sheet outside the cells is the same. B1 loses its
    // t="s" type and its stale cached value.
    EXPECT_EQ(changedCells(sheetBefore, sheetAfter), std::set<std::string>{"B1"});
    EXPECT_EQ(splitCells(sheetBefore).skeleton, splitCells(sheetAfter).skeleton);
    EXPECT_EQ(splitCells(sheetAfter).cells["B1"], "<c r=\"B1\"><f>A1*2</f></c>");

    // The calculation chain is gone with its relationship and content type; nothing else is.
    EXPECT_EQ(a.find("xl/calcChain.xml"), nullptr);
    // Exactly one entry fewer: the calculation chain and nothing more.
    EXPECT_EQ(a.entries().size(), b.entries().size() - 1);
    const std::string types = a.read("[Content_Types].xml");
    EXPECT_EQ(types.find("calcChain"), std::string::npos);
    EXPECT_EQ(a.read("xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
    // The macro-enabled content type survives the rewrite of [Content_Types].xml.
    EXPECT_NE(types.find("application/vnd.ms-excel.sheet.macroEnabled.main+xml"), std::string::npos);
    // After the save the workbook part holds this exact calcPr element, which asks for a full
    // recalculation on load.
    EXPECT_NE(a.read("xl/workbook.xml").find("<calcPr fullCalcOnLoad=\"1\" calcId=\"191029\"/>"),
              std::string::npos);

    // The edited cell reads back as written, and the untouched formula in A2 is still there.
    EXPECT_EQ(formulaOf(path, "Sheet1", 1, 2), "=A1*2");
    EXPECT_EQ(formulaOf(path, "Sheet1", 2, 1), "=A1+1");
}

// A template must not be given the ordinary workbook content type when it is saved. The edit at C3
// is a cell the sheet did not have.
TEST(WritePackage, TemplateKeepsItsContentType)
{
    TempFolder folder;
    WorkbookLayout layout;
    layout.sheets = {{"Sheet1", sheetXml(Sheet1Data)}};
    layout.workbookContentType =
        "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
    const std::string path = makeWorkbook(folder, "Plan.xltx", layout);
    applyOne(path, "Sheet1", "C3", "=A1");
    EXPECT_NE(PackageFile(path).read("[Content_Types].xml").find(layout.workbookContentType),
              std::string::npos);
    EXPECT_EQ(formulaOf(path, "Sheet1", 3, 3), "=A1");
}

// The same fixture rewritten in strict namespaces checks that the write side recognises them and
// does not turn them back.
TEST(WritePackage, StrictPackageKeepsItsNamespaces)
{
    TempFolder folder;
    WorkbookLayout layout;
    // Replaces each transitional URI with its strict one. The next search starts after the
    // inserted text, so that text is not matched again. The third pair covers the relationship
    // type URIs, which go on after the trailing slash.
    auto strict = [](std::string text) {
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{MainNs, "http://purl.oclc.org/ooxml/spreadsheetml/main"},
              {RelNs, "http://purl.oclc.org/ooxml/officeDocument/relationships"},
              {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
               "http://purl.oclc.org/ooxml/officeDocument/relationships/"}})
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        return text;
    };
    layout.sheets = {{"Sheet1", strict(sheetXml(Sheet1Data))}};
    // All generated parts, not only the sheet, are made strict and zipped directly, without going
    // through makeWorkbook.
    Parts parts = workbookParts(layout);
    for (auto& part : parts)
        part.second = strict(part.second);
    const std::string path = folder.file("Strict.xlsx");
    writeZip(path, parts);
    const std::string before = copyOf(folder, path);

    applyOne(path, "Sheet1", "D4", "=A2*3");

    const PackageFile a(path);
    // The calculation chain is dropped here too.
    EXPECT_EQ(a.find("xl/calcChain.xml"), nullptr);
    // The rewritten sheet still uses the strict main namespace.
    EXPECT_NE(a.read("xl/worksheets/sheet1.xml").find("http://purl.oclc.org/ooxml/spreadsheetml/main"),
              std::string::npos);
    EXPECT_EQ(changedCells(PackageFile(before).read("xl/worksheets/sheet1.xml"),
                           a.read("xl/worksheets/sheet1.xml")),
              std::set<std::string>{"D4"});
    EXPECT_EQ(formulaOf(path, "Sheet1", 4, 4), "=A2*3");
}

TEST(WritePackage, SeveralEditsBeforeOneSaveAllApply)
{
    TempFolder folder;
    const std::string path = makeWorkbook(folder, "Book.xlsm", macroWorkbook());
    {
        platform::ooxml::BuiltInEngine engine;
        auto application = engine.createInstance();
        auto& workbook = application->open(path, false);
        // Sheet names are matched in any letter case ("sheet1"), absolute addresses such as $C$7
        // are accepted, and text without a leading "=" is stored as a constant.
        workbook.sheet("Sheet1").setFormula("A1", "=5");
        workbook.sheet("sheet1").setFormula("$C$7", "=A1");
        workbook.sheet("Other").setFormula("A1", "text");
        workbook.save();
    }
    EXPECT_EQ(formulaOf(path, "Sheet1", 1, 1), "=5");
    EXPECT_EQ(formulaOf(path, "Sheet1", 7, 3), "=A1");
    EXPECT_EQ(formulaOf(path, "Other", 1, 1), "text");
    // Two rows of one workbook, each its own open and save, both end up in the file.
    applyOne(path, "Sheet1", "A2", "=1");
    applyOne(path, "Sheet1", "A3", "=2");
    EXPECT_EQ(formulaOf(path, "Sheet1", 2, 1), "=1");
    EXPECT_EQ(formulaOf(path, "Sheet1", 3, 1), "=2");
    // After three saves the macro part is still byte for byte what the fixture wrote.
    EXPECT_EQ(PackageFile(path).read("xl/vbaProject.bin"), macroWorkbook().extraParts[0].second);
}

TEST(WritePackage, RefusedEditNamesTheCellAndChangesNothing)
{
    TempFolder folder;
    WorkbookLayout layout;
    // A1 anchors an array over A1:B1, so B1 is part of it.
    layout.sheets = {
        {"Sheet1", sheetXml(R"(<row r="1"><c r="A1"><f t="array" ref="A1:B1">C1:D1</f><v>1</v></c>)"
                            R"(<c r="B1"><v>1</v></c></row>)")}};
    const std::string path = makeWorkbook(folder, "Array.xlsx", layout);
    const std::string before = readBytes(path);
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    auto& workbook = application->open(path, false);
    try {
        workbook.sheet("Sheet1").setFormula("B1", "=0");
        FAIL() << "accepted";
    } catch (const EngineError& e) {
        // The description has the form "cannot change cell <cell> of sheet '<sheet>' in <full
        // name>: <reason>".
        EXPECT_EQ(std::string(e.description()), "cannot change cell B1 of sheet 'Sheet1' in " +
                                                    workbook.fullName() +
                                                    ": You can't change part of an array.");
    }
    // Saving after a refused edit must leave the file byte for byte as it was.
    workbook.save();
    EXPECT_TRUE(readBytes(path) == before) << "the file changed";
}

TEST(WritePackage, InvalidFormulaIsRefusedWithTheCellUnchanged)
{
    TempFolder folder;
    WorkbookLayout layout;
    layout.sheets = {{"Sheet1", sheetXml(Sheet1Data)}};
    const std::string path = makeWorkbook(folder, "Book.xlsx", layout);
    const std::string before = readBytes(path);
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    auto& workbook = application->open(path, false);
    // An unclosed parenthesis, an operator with no operand, and a stray closing parenthesis.
    for (const char* text : {"=SUM(1", "=1+*2", "=1)"}) {
        try {
            workbook.sheet("Sheet1").setFormula("A2", text);
            ADD_FAILURE() << text << " accepted";
        } catch (const EngineError& e) {
            // rfind with position 0 is a prefix test. Only the start of the description is fixed;
            // the parser's detail after it may vary.
            EXPECT_EQ(std::string(e.description())
                          .rfind("cannot change cell A2 of sheet 'Sheet1' in " + workbook.fullName() +
                                     ": the formula is not valid: ",
                                 0),
                      0u)
                << e.description();
        }
    }
    workbook.save();
    EXPECT_TRUE(readBytes(path) == before) << "the file changed";
}

// A reference to a sheet the workbook does not have would be taken for another workbook by the
// desktop spreadsheet; it is refused at the cell. Sheets are found in any letter case, and every
// sheet of the workbook counts.
TEST(WritePackage, ReferenceToASheetTheWorkbookLacksIsRefused)
{
    TempFolder folder;
    WorkbookLayout layout;
    // The second sheet's name has a space, so references to it must be quoted.
    layout.sheets = {{"Sheet1", sheetXml(Sheet1Data)}, {"Rates Q1", sheetXml("")}};
    const std::string path = makeWorkbook(folder, "Book.xlsx", layout);
    const std::string before = readBytes(path);
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    auto& workbook = application->open(path, false);
    // Each formula is paired with the sheet name the message must report. In a 3D range such as
    // Sheet1:Sheet9 both ends must exist, and whole-column and whole-row references are checked
    // like cell references.
    const std::pair<const char*, const char*> refused[] = {
        {"=Nosuch!A1", "Nosuch"},
        {"=SUM(Sheet1:Sheet9!A1)", "Sheet9"},
        {"=SUM('Q0:Rates Q1'!B2:C3)", "Q0"},
        {"=Sheet1!A1+'Rates Q2'!$A:$A", "Rates Q2"},
        {"=SUM(Nosuch!1:2)", "Nosuch"},
    };
    for (const auto& [text, missing] : refused) {
        try {
            workbook.sheet("Sheet1").setFormula("A2", text);
            ADD_FAILURE() << text << " accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(std::string(e.description()), "cannot change cell A2 of sheet 'Sheet1' in " +
                                                        workbook.fullName() +
                                                        ": the formula is not valid: the workbook has no "
                                                        "sheet named '" +
                                                        missing + "'");
        }
    }
    workbook.save();
    // None of the refused edits reaches the file.
    EXPECT_TRUE(readBytes(path) == before) << "the file changed";
    // Names and functions after a prefix are not sheet references; existing sheets in other
    // letter case are found.
    for (const char* text : {"='rates q1'!A1*SHEET1!B2", "=SUM(Sheet1:'Rates Q1'!A1)", "=Nosuch!Total+Rate"})
        EXPECT_NO_THROW(workbook.sheet("Sheet1").setFormula("A2", text)) << text;
}

TEST(WritePackage, FileChangedSinceOpeningIsNotOverwritten)
{
    TempFolder folder;
    WorkbookLayout layout;
    layout.sheets = {{"Sheet1", sheetXml(Sheet1Data)}};
    const std::string path = makeWorkbook(folder, "Book.xlsx", layout);
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    // The edit is held in memory while the file on disk is replaced under it.
    auto& workbook = application->open(path, false);
    workbook.sheet("Sheet1").setFormula("A1", "=1");
    layout.sheets = {{"Sheet1", sheetXml("")}};
    writeZip(path, workbookParts(layout)); // another program saves meanwhile
    const std::string theirs = readBytes(path);
    // The save must refuse and leave the other program's bytes in place.
    EXPECT_THROW(workbook.save(), EngineError);
    EXPECT_TRUE(readBytes(path) == theirs) << "the other program's file was overwritten";
}

// The workbook part's text before and after markFullCalcOnLoad.
struct CalcPrCase
{
    const char* before;
    const char* after;
};

class FullCalcOnLoad : public testing::TestWithParam<CalcPrCase>
{
};

TEST_P(FullCalcOnLoad, IsSetOrCreatedInPlace)
{
    // markFullCalcOnLoad works on the text alone, with no package or engine involved.
    EXPECT_EQ(platform::ooxml::markFullCalcOnLoad(GetParam().before), GetParam().after);
}

// The cases cover four situations. An existing calcPr gains the attribute as its first one. An
// existing '0' becomes '1' and keeps its quote character. A missing calcPr is added after
// definedNames. In a prefixed part it is added with the same prefix, ahead of oleSize and extLst,
// as the schema order requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullCalcOnLoad,
    testing::Values(CalcPrCase{"<workbook><sheets/><calcPr calcId=\"1\"/></workbook>",
                               "<workbook><sheets/><calcPr fullCalcOnLoad=\"1\" calcId=\"1\"/></workbook>"},
                    CalcPrCase{"<workbook><sheets/><calcPr fullCalcOnLoad='0'/></workbook>",
                               "<workbook><sheets/><calcPr fullCalcOnLoad='1'/></workbook>"},
                    CalcPrCase{"<workbook><sheets/><definedNames/></workbook>",
                               "<workbook><sheets/><definedNames/><calcPr fullCalcOnLoad=\"1\"/></workbook>"},
                    CalcPrCase{"<x:workbook><x:sheets/><x:oleSize ref=\"A1\"/><x:extLst/></x:workbook>",
                               "<x:workbook><x:sheets/><x:calcPr fullCalcOnLoad=\"1\"/><x:oleSize "
                               "ref=\"A1\"/><x:extLst/></x:workbook>"}));

} // namespace

namespace {

// The description the reading side gives for a workbook, or "" when it lists every sheet.
std::string readerRefusal(const std::string& path)
{
    // Opens the workbook and walks the formula cells of every worksheet (numbered from 1),
    // accepting each, so any damage the reader detects surfaces as an EngineError. Its description
    // is the expected refusal.
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    try {
        auto& workbook = application->open(path, false);
        for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i)
            workbook.worksheet(i).forEachFormulaCell([](const auto&) { return true; });
    } catch (const EngineError& e) {
        return e.description();
    }
    return {};
}

struct DamagedCase
{
    const char* name;
    // The default for sheet1 is a plain constant, so by default only the second sheet is damaged.
    const char* sheet2; // <sheetData> of the second sheet; the edit goes into the first
    bool badCrc;        // the second sheet's part fails its checksum
    const char* sheet1 = R"(<row r="1"><c r="A1"><v>1</v></c></row>)";
};

class WriteRefusesWhatReadRefuses : public testing::TestWithParam<DamagedCase>
{
};

// Whatever the reading side refuses the writing side refuses with the same words, at the edit or
// at the save, and the file is left as it was.
TEST_P(WriteRefusesWhatReadRefuses, WithTheSameDescriptionAndNothingWritten)
{
    TempFolder folder;
    WorkbookLayout layout;
    layout.sheets = {{"First", sheetXml(GetParam().sheet1)}, {"Second", sheetXml(GetParam().sheet2)}};
    const std::string path = makeWorkbook(folder, "Damaged.xlsx", layout);
    // Offsets 16 in the central directory header and 14 in the local header are the CRC-32 fields
    // of the ZIP format. XOR with a nonzero constant makes both stored checksums disagree with the
    // data.
    if (GetParam().badCrc) {
        std::string bytes = readBytes(path);
        const auto record = testpackage::zipRecord(bytes, "xl/worksheets/sheet2.xml");
        for (std::size_t at : {record.central + 16, record.local + 14})
            testpackage::zipSet32(bytes, at, testpackage::zipU32(bytes, at) ^ 0x5A5A5A5Au);
        // The corrupted bytes are written back in place of the original file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    const std::string before = readBytes(path);
    const std::string refusal = readerRefusal(path);
    // Each case must be one the reader refuses. Otherwise there would be no description to compare
    // the writer's with.
    ASSERT_NE(refusal, "") << "the reading side lists this workbook";

    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    auto& workbook = application->open(path, false);
    try {
        // The refusal may come from the edit or from the save. In either case it must read like
        // the reader's.
        workbook.sheet("First").setFormula("B1", "=A1*2");
        workbook.save();
        ADD_FAILURE() << "the damaged workbook was saved";
    } catch (const EngineError& e) {
        EXPECT_EQ(std::string(e.description()), refusal);
    }
    EXPECT_TRUE(readBytes(path) == before) << "the file changed";
}

// The cases are: a bad checksum on the other sheet; a shared-formula child with no master on the
// other sheet; the same fault on the edited sheet itself; and a row with an unclosed c element.
INSTANTIATE_TEST_SUITE_P(
    Each, WriteRefusesWhatReadRefuses,
    testing::Values(
        DamagedCase{"OtherSheetFailsItsChecksum", R"(<row r="1"><c r="A1"><f>1</f></c></row>)", true},
        DamagedCase{"OtherSheetHasSharedChildWithoutMaster",
                    R"(<row r="2"><c r="A2"><f t="shared" si="0"/></c></row>)", false},
        DamagedCase{"EditedSheetHasSharedChildWithoutMaster", R"(<row r="1"><c r="A1"><f>1</f></c></row>)",
                    false, R"(<row r="1"><c r="A1"><v>1</v></c><c r="C1"><f t="shared" si="3"/></c></row>)"},
        DamagedCase{"OtherSheetNotWellFormed", R"(<row r="1"><c r="A1"><f>1</f></row>)", false}),
    [](const testing::TestParamInfo<DamagedCase>& param) { return param.param.name; });

// A part compressed with bzip2 is read by both sides: listed, edited and saved (deflated), and
// the other bzip2 parts are carried over as they are stored.
TEST(WritePackage, Bzip2PartsAreReadAndWrittenAlike)
{
    // Built with the lower-level package helpers, because they can choose a compression method per
    // entry. Both sheets are stored with the libzip bzip2 method.
    testpackage::TempFolder folder;
    testpackage::TestPackage package =
        testpackage::workbook({{"S", testpackage::sheetXml(R"(<row r="1"><c r="A1"><f>1+1</f></c></row>)")},
                               {"T", testpackage::sheetXml(R"(<row r="1"><c r="A1"><f>2+2</f></c></row>)")}});
    package.compress("xl/worksheets/sheet1.xml", ZIP_CM_BZIP2)
        .compress("xl/worksheets/sheet2.xml", ZIP_CM_BZIP2);
    const std::string path = folder.write("Bzip.xlsx", package);
    const std::string before = folder.path("before.zip").string();
    fs::copy_file(path, before);
    // The reader understands the bzip2 part before any write.
    EXPECT_EQ(formulaOf(path, "S", 1, 1), "=1+1");

    applyOne(path, "S", "B2", "=A1*3");

    EXPECT_EQ(formulaOf(path, "S", 1, 1), "=1+1");
    EXPECT_EQ(formulaOf(path, "S", 2, 2), "=A1*3");
    EXPECT_EQ(formulaOf(path, "T", 1, 1), "=2+2");
    // Sheet1 is rewritten, so it is expected to differ. Sheet2, still bzip2, must be carried over
    // as stored.
    expectCarriedOver(
        before, path,
        {"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml"});
}

// A saved workbook can be changed and saved again in the same session: the second save keeps the
// first one's edits.
TEST(WritePackage, SecondSaveKeepsTheFirstOnesEdits)
{
    TempFolder folder;
    const std::string path = makeWorkbook(folder, "Book.xlsm", macroWorkbook());
    {
        platform::ooxml::BuiltInEngine engine;
        auto application = engine.createInstance();
        auto& workbook = application->open(path, false);
        workbook.sheet("Sheet1").setFormula("C1", "=1");
        // The first save does not end the session; the same workbook object takes further edits on
        // both sheets.
        workbook.save();
        workbook.sheet("Sheet1").setFormula("C2", "=2");
        workbook.sheet("Other").setFormula("B1", "=3");
        workbook.save();
    }
    // All three edits are on disk, including the one from before the first save.
    EXPECT_EQ(formulaOf(path, "Sheet1", 1, 3), "=1");
    EXPECT_EQ(formulaOf(path, "Sheet1", 2, 3), "=2");
    EXPECT_EQ(formulaOf(path, "Other", 1, 2), "=3");
}

} // namespace
