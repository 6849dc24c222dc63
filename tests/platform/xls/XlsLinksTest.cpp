// The links of Excel 97-2003 workbooks as the link inventory lists them: workbook, DDE and OLE
// links from the SUPBOOK records, each with the formula cells that use it; re-pointing them is
// refused, naming the file.

#include "platform/xls/XlsFixture.h"

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/Links.h"
#include "platform/spreadsheet/xls/XlsEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>

using namespace xlsfixture;
using platform::spreadsheet::EngineError;
using platform::spreadsheet::WorkbookLink;

namespace {

// An EXTERNNAME with a flags word chosen by the caller and no formula part. The test passes one
// flags word for the DDE item and another for the OLE item.
std::string externNameWithFlags(const std::string& name, std::uint16_t flags)
{
    std::string data;
    put16(data, flags);
    put32(data, 0);
    data += shortString(name);
    return record(0x0023, data);
}

// One expected row of the link inventory, compared field by field with the WorkbookLink at the
// same position.
struct Listed
{
    std::size_t number;
    WorkbookLink::Kind kind;
    std::string shown, stored;
    bool found;
    std::size_t formulas;
};

TEST(XlsLinks, ListsWorkbookDdeAndOleLinksWithTheFormulasThatUseThem)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-xls-XXXXXX").string();
    const std::string folder = ::mkdtemp(pattern.data());
    // Only Rates.xls exists beside the workbook, so it is the only link expected as found, even
    // though its content is not a workbook.
    writeFile(folder + "/Rates.xls", "present");
    // Link 1 beside this workbook, 2 on a drive, 3 a DDE server, 4 a Word document (OLE).
    const std::string globals = supBookSelf(1) + supBookExternal("Rates.xls", {"Q1"}) +
                                supBookExternal(std::string("\x01\x01"
                                                            "CData\x03"
                                                            "Book.xls"),
                                                {"Prices"}) +
                                supBookExternal("Reuters\x03IDN", {}) + externNameWithFlags("EUR=", 0x0002) +
                                supBookExternal("Word.Document.8\x03/docs/a.doc", {}) +
                                externNameWithFlags("Para1", 0x0012) +
                                externSheet({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, -2, -2}, {4, -2, -2}});
    // Formula use per link: A1, A2 and A3 reach Rates.xls through entry 1, A3 also reaches the
    // folder book through entry 2, A4 names the DDE item through entry 3, and A5 points into this
    // workbook, which is not a link. That gives the counts 3, 1, 1 and 0 below.
    const std::string cells = formula(0, 0, ref3d(1, 0, 0)) + formula(1, 0, ref3d(1, 1, 0)) +
                              formula(2, 0, ref3d(2, 0, 0) + ref3d(1, 0, 1) + bytes({0x03})) +
                              formula(3, 0, nameX(3, 1)) + formula(4, 0, ref3d(0, 0, 0));
    const std::string path = folder + "/Model.xls";
    writeFile(path, compoundFile(workbookStream({{"Sheet1", 0, cells}}, globals)));

    const std::vector<WorkbookLink> links = platform::spreadsheet::readLinks(path);
    // The DDE item is shown by its link's number, as the built-in engine shows one.
    EXPECT_EQ(platform::xls::XlsWorkbook(path).worksheet(1).formula(4, 1), "=[3]!EUR=");
    // Links are numbered from 1 over the SUPBOOKs after this workbook's own. shown is resolved
    // beside the workbook for Rates.xls, while stored keeps the form in the file, which is a file
    // URL for the folder book.
    const std::vector<Listed> expected = {
        {1, WorkbookLink::Kind::Workbook, folder + "/Rates.xls", "Rates.xls", true, 3},
        {2, WorkbookLink::Kind::Workbook, "C:\\Data\\Book.xls", "file:///C:/Data/Book.xls", false, 1},
        {3, WorkbookLink::Kind::Dde, "Reuters|IDN", "Reuters|IDN", false, 1},
        {4, WorkbookLink::Kind::Ole, "/docs/a.doc", "/docs/a.doc", false, 0},
    };
    ASSERT_EQ(links.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].shown);
        EXPECT_EQ(links[i].number, expected[i].number);
        EXPECT_EQ(links[i].kind, expected[i].kind);
        EXPECT_EQ(links[i].shown, expected[i].shown);
        EXPECT_EQ(links[i].stored, expected[i].stored);
        EXPECT_EQ(links[i].found, expected[i].found);
        EXPECT_EQ(links[i].formulas, expected[i].formulas);
    }

    // Re-pointing is refused with the reason.
    try {
        platform::spreadsheet::relinkLinks(path, "Rates.xls", "Rates2.xls", false, {}, {});
        ADD_FAILURE() << "not refused";
    } catch (const EngineError& e) {
        // Only the prefix with the full path is checked; the reason after the colon may be any
        // text.
        EXPECT_NE(std::string(e.what()).find("cannot re-point the links of " + path + ":"), std::string::npos)
            << e.what();
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

TEST(XlsLinks, OtherFormatsAreRefusedNamingTheFile)
{
    // Neither file exists, so the refusal must come from the format alone, before anything is
    // read.
    for (const std::string path : {"/nowhere/Book.ods", "/nowhere/Book.xlsb"}) {
        try {
            platform::spreadsheet::readLinks(path);
            ADD_FAILURE() << path << " not refused";
        } catch (const EngineError& e) {
            EXPECT_NE(
                std::string(e.what()).find("cannot list the links of " + path + ": links are listed for"),
                std::string::npos)
                << e.what();
        }
    }
}

TEST(XlsLinks, TheLastFormulaUsingALinkCanBeReplacedAndTheLinkStays)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-xls-XXXXXX").string();
    const std::string folder = ::mkdtemp(pattern.data());
    // One link, Rates.xls, used only by A1 of Sheet1 through entry 1.
    const std::string globals =
        supBookSelf(1) + supBookExternal("Rates.xls", {"Q1"}) + externSheet({{0, 0, 0}, {1, 0, 0}});
    const std::string path = folder + "/Model.xls";
    writeFile(path, compoundFile(workbookStream({{"Sheet1", 0, formula(0, 0, ref3d(1, 0, 0))}}, globals)));
    {
        platform::xls::XlsWorkbook workbook(path);
        workbook.worksheet(1).setFormula("A1", "=1+1");
        workbook.save();
    }
    EXPECT_EQ(platform::xls::XlsWorkbook(path).worksheet(1).formula(1, 1), "=1+1");
    // After the save the link is still listed, resolved beside the workbook, with no formula left
    // using it.
    const std::vector<WorkbookLink> links = platform::spreadsheet::readLinks(path);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].shown, folder + "/Rates.xls");
    EXPECT_EQ(links[0].formulas, 0u);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

} // namespace
