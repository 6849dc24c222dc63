// A formula naming a workbook the file has no link to: the save adds the link as the
// spreadsheet application writes one, and the formula reads back as typed.

#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/LinkWriter.h"

#include "WriteFixtures.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace writetest;
using platform::spreadsheet::EngineError;

// A linked workbook's path as typed, the folder of the workbook holding the link, and the target
// expected in the stored relationship.
struct TargetCase
{
    std::string path;
    std::string folder;
    std::string stored;
};

TEST(NewLink, StoresEachKindOfPathAsTheApplicationDoes)
{
    const std::vector<TargetCase> cases = {
        {"Other.xlsx", "/home/ann/", "Other.xlsx"},                             // beside, by name
        {"/home/ann/Other.xlsx", "/home/ann/", "Other.xlsx"},                   // beside, with folder
        {"/home/ann/Data/My Book.xlsx", "/home/ann/", "Data/My%20Book.xlsx"},   // below
        {"/home/ann/Data/B.xlsx", "/home/ann/Reports/", "../Data/B.xlsx"},      // a sibling folder
        {"/data/q1/Other.xlsx", "/home/ann/", "/data/q1/Other.xlsx"},           // nothing in common
        {"C:\\Data\\Other.xlsx", "/home/ann/", "file:///C:\\Data\\Other.xlsx"}, // drive
        {"D:/Data/100% #1.xlsx", "/home/ann/", "file:///D:\\Data\\100%25%20%231.xlsx"},
        {"\\\\server\\share\\A B.xlsx", "/home/ann/", "file:///\\\\server\\share\\A%20B.xlsx"}, // UNC
        {"http://host/Book.xlsx", "/home/ann/", "http://host/Book.xlsx"},
    };
    for (const TargetCase& c : cases)
        EXPECT_EQ(platform::ooxml::storedRelativeLinkTarget(c.path, c.folder), c.stored) << c.path;
    // The absolute form keeps a path outside the folder absolute.
    EXPECT_EQ(platform::ooxml::storedLinkTarget("/home/ann/Data/B.xlsx", "/home/ann/Reports/"),
              "/home/ann/Data/B.xlsx");
}

// The engine is declared before the application, so it is built first and destroyed last; the
// application it created never outlives it.
struct Session
{
    platform::ooxml::BuiltInEngine engine;
    std::unique_ptr<platform::spreadsheet::Application> application = engine.createInstance();
    // Returns the workbook just opened, taken as the last one in the application's 1-based list.
    platform::spreadsheet::Workbook& open(const std::string& path)
    {
        application->open(path, false);
        return application->workbook(application->workbookCount());
    }
};

std::string oneSheetWorkbook(const TempFolder& folder, const std::string& name,
                             const std::vector<std::string>& sheetNames = {"Sheet1"})
{
    WorkbookLayout layout;
    for (const std::string& sheet : sheetNames)
        layout.sheets.push_back({sheet, sheetXml(R"(<row r="1"><c r="A1"><v>5</v></c></row>)")});
    return makeWorkbook(folder, name, layout);
}

// Collects capture group 1 of every match, in order, so the pattern must have at least one group.
std::vector<std::string> matches(const std::string& text, const std::string& pattern)
{
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

TEST(NewLink, TypedWorkbooksBecomeLinksThatReadBackAsTyped)
{
    TempFolder folder;
    const std::string path = oneSheetWorkbook(folder, "Book.xlsx");
    const std::string before = folder.file("before.xlsx");
    fs::copy_file(path, before);
    // The folder with a trailing slash, used to type a path below the workbook's own folder.
    const std::string dir = fs::path(path).parent_path().string() + "/";
    // Typed, and read back after the save. None of these workbooks exists.
    const std::vector<std::pair<std::string, std::string>> formulas = {
        {"B1", "=[Other.xlsx]Sheet1!A1"},
        {"B2", "='/data/q1/[Other.xlsx]Sheet 1'!A1*2"},
        {"B3", "=SUM('C:\\Data\\[Other.xlsx]S'!A1:A3)"},
        {"B4", "='\\\\server\\share\\[Other.xlsx]S'!A1"},
        {"B5", "=[Other.xlsx]Sheet2!B2+[Other.xlsx]Sheet1!C1"},
        {"B6", "='" + dir + "Sub/[Deep.xlsx]Sheet1'!A1"},
    };
    {
        Session session;
        auto& workbook = session.open(path);
        for (const auto& [cell, text] : formulas)
            workbook.sheet("Sheet1").setFormula(cell, text);
        workbook.save();
    }
    {
        Session session;
        auto& sheet = session.open(path).sheet("Sheet1");
        for (const auto& [cell, text] : formulas) {
            // Reads the row from the single digit after the column letter, which holds only for
            // cells B1 to B9.
            const int row = cell[1] - '0';
            EXPECT_EQ(sheet.formula(row, 2), text) << cell;
        }
    }
    const PackageFile after(path);
    // One link per workbook, in the order first typed; the formulas share them.
    const std::string workbookXml = after.read("xl/workbook.xml");
    // Six formulas name five workbooks: B1 and B5 share Other.xlsx beside the file. B6, typed with
    // the full folder, is stored relative as Sub/Deep.xlsx.
    EXPECT_EQ(matches(workbookXml, "<externalReference r:id=\"([^\"]+)\"/>").size(), 5u);
    // The references sit between the sheet list and the calculation properties, where the
    // application places them.
    EXPECT_LT(workbookXml.find("</sheets>"), workbookXml.find("<externalReferences>"));
    EXPECT_LT(workbookXml.find("</externalReferences>"), workbookXml.find("<calcPr"));
    const std::vector<std::string> targets = {"Other.xlsx", "/data/q1/Other.xlsx",
                                              "file:///C:\\Data\\Other.xlsx",
                                              "file:///\\\\server\\share\\Other.xlsx", "Sub/Deep.xlsx"};
    const std::string types = after.read("[Content_Types].xml");
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string part = "xl/externalLinks/externalLink" + std::to_string(i + 1) + ".xml";
        ASSERT_NE(after.find(part), nullptr) << part;
        const std::string rels =
            after.read("xl/externalLinks/_rels/externalLink" + std::to_string(i + 1) + ".xml.rels");
        EXPECT_EQ(matches(rels, "Target=\"([^\"]*)\" TargetMode=\"External\""),
                  std::vector<std::string>{targets[i]});
        EXPECT_NE(rels.find("relationships/externalLinkPath\""), std::string::npos);
        EXPECT_NE(types.find("<Override PartName=\"/" + part +
                             "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml."
                             "externalLink+xml\"/>"),
                  std::string::npos)
            << part;
    }
    // The sheets of a workbook that cannot be read are the ones the formulas name.
    EXPECT_EQ(matches(after.read("xl/externalLinks/externalLink1.xml"), "<sheetName val=\"([^\"]+)\"/>"),
              (std::vector<std::string>{"Sheet1", "Sheet2"}));
    EXPECT_EQ(matches(after.read("xl/externalLinks/externalLink2.xml"), "<sheetName val=\"([^\"]+)\"/>"),
              (std::vector<std::string>{"Sheet 1"}));
    // The stored formulas carry the link numbers.
    const std::string sheet = after.read("xl/worksheets/sheet1.xml");
    // The stored formula replaces the typed folder and file name with the link number 2. The sheet
    // name still needs quotes because of its space.
    EXPECT_NE(sheet.find("<f>'[2]Sheet 1'!A1*2</f>"), std::string::npos);
    EXPECT_NE(sheet.find("<f>[1]Sheet2!B2+[1]Sheet1!C1</f>"), std::string::npos);
    // Passes the parts the save is expected to change; the comparison concerns the rest.
    expectCarriedOver(before, path,
                      {"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                       "xl/worksheets/sheet1.xml", "xl/calcChain.xml"});
}

TEST(NewLink, AReadableWorkbookGivesItsSheetsAndRefusesOthers)
{
    TempFolder folder;
    const std::string path = oneSheetWorkbook(folder, "Book.xlsx");
    // Data.xlsx exists beside Book.xlsx with three sheets, so the engine can read the names of its
    // sheets.
    oneSheetWorkbook(folder, "Data.xlsx", {"Prices", "Q 2", "Notes"});
    {
        Session session;
        auto& sheet = session.open(path).sheet("Sheet1");
        try {
            sheet.setFormula("B1", "=[Data.xlsx]Missing!A1");
            ADD_FAILURE() << "a sheet the workbook lacks was taken";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("has no sheet 'Missing'"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Data.xlsx"), std::string::npos) << e.what();
        }
        // "prices" is accepted for the sheet Prices, so sheet names are matched without regard to
        // case. The link then lists every sheet of the workbook, not only the two named.
        sheet.setFormula("B2", "=[Data.xlsx]prices!A1+'[Data.xlsx]Q 2'!B1");
        session.application->workbook(1).save();
    }
    const PackageFile after(path);
    EXPECT_EQ(matches(after.read("xl/workbook.xml"), "<externalReference r:id=\"([^\"]+)\"/>").size(), 1u);
    EXPECT_EQ(matches(after.read("xl/externalLinks/externalLink1.xml"), "<sheetName val=\"([^\"]+)\"/>"),
              (std::vector<std::string>{"Prices", "Q 2", "Notes"}));
}

TEST(NewLink, ARefusedFormulaAddsNoLink)
{
    TempFolder folder;
    const std::string path = oneSheetWorkbook(folder, "Book.xlsx");
    {
        Session session;
        auto& sheet = session.open(path).sheet("Sheet1");
        // The formula fails to parse, and the workbook it names must not be left as a pending
        // link. The valid formula that follows is what makes the save write the workbook part
        // again.
        EXPECT_THROW(sheet.setFormula("B1", "=[Gone.xlsx]Sheet1!A1+("), EngineError);
        sheet.setFormula("B2", "=A1*3");
        session.application->workbook(1).save();
    }
    const PackageFile after(path);
    EXPECT_EQ(after.read("xl/workbook.xml").find("externalReference"), std::string::npos);
    EXPECT_EQ(after.find("xl/externalLinks/externalLink1.xml"), nullptr);
}

TEST(NewLink, AWorkbookTypedWithItsFolderUsesTheLinkBesideIt)
{
    TempFolder folder;
    const std::string path = oneSheetWorkbook(folder, "Book.xlsx");
    const std::string dir = fs::path(path).parent_path().string() + "/";
    {
        Session session;
        auto& sheet = session.open(path).sheet("Sheet1");
        // The same workbook, typed by name and with its folder, must resolve to one link.
        sheet.setFormula("B1", "=[Other.xlsx]Sheet1!A1");
        sheet.setFormula("B2", "='" + dir + "[Other.xlsx]Sheet1'!A2");
        session.application->workbook(1).save();
    }
    {
        // And again once the link is in the file.
        Session session;
        auto& sheet = session.open(path).sheet("Sheet1");
        // The file name is typed in lower case, after the link is already stored. It still matches
        // that link and reads back under the stored name, without the folder.
        sheet.setFormula("B3", "='" + dir + "[other.xlsx]Sheet1'!A3");
        session.application->workbook(1).save();
    }
    {
        Session session;
        EXPECT_EQ(session.open(path).sheet("Sheet1").formula(3, 2), "=[Other.xlsx]Sheet1!A3");
    }
    const PackageFile after(path);
    EXPECT_EQ(matches(after.read("xl/workbook.xml"), "<externalReference r:id=\"([^\"]+)\"/>").size(), 1u);
    EXPECT_NE(after.read("xl/worksheets/sheet1.xml").find("<f>[1]Sheet1!A3</f>"), std::string::npos);
}

} // namespace
