// Another spreadsheet program opens an edited workbook and computes the new formula. Runs only
// where LibreOffice (soffice) is installed.

#include "platform/spreadsheet/ooxml/BuiltInEngine.h"

#include "WriteFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace writetest;

// Looks for an executable named soffice in each colon-separated PATH entry, or in /usr/bin when
// PATH is unset, and returns "" when none is found. Taking the minimum with the string size lets
// the last entry, which has no trailing colon, end at the string's end. The loop stops once the
// position passes the size. An empty entry yields the relative path "soffice".
std::string findSoffice()
{
    const char* path = std::getenv("PATH");
    std::string paths = path ? path : "/usr/bin";
    std::size_t at = 0;
    while (at <= paths.size()) {
        const auto next = std::min(paths.find(':', at), paths.size());
        const fs::path candidate = fs::path(paths.substr(at, next - at)) / "soffice";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        at = next + 1;
    }
    return {};
}

TEST(WriteLibreOffice, OpensTheEditedWorkbookAndComputesTheNewFormula)
{
    const std::string soffice = findSoffice();
    if (soffice.empty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    TempFolder folder;
    WorkbookLayout layout;
    // B1 holds A1+A2 with a cached 5. After the edit that cached value is out of date, so the 7 in
    // the CSV can only come from the other program recomputing the formula.
    layout.sheets = {
        {"Sheet1", sheetXml(R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1+A2</f><v>5</v></c></row>)"
                            R"(<row r="2"><c r="A2"><v>3</v></c></row>)",
                            "A1:B2")}};
    const std::string path = makeWorkbook(folder, "Book.xlsx", layout);
    {
        // The engine and workbook live in their own scope, so they are gone after the save and
        // before soffice opens the file.
        platform::ooxml::BuiltInEngine engine;
        auto application = engine.createInstance();
        auto& workbook = application->open(path, false);
        workbook.sheet("Sheet1").setFormula("B1", "=A1*A2+1");
        workbook.sheet("Sheet1").setFormula("C2", "=B1*10");
        workbook.save();
    }

    // A profile of its own, so that the test neither needs nor disturbs the user's.
    const std::string command = "cd '" + folder.path().string() + "' && '" + soffice +
                                "' -env:UserInstallation=file://" + folder.file("profile") +
                                " --headless --convert-to csv --outdir out Book.xlsx >/dev/null 2>&1";
    // The conversion runs inside the folder with --outdir out, so the CSV lands at out/Book.csv. A
    // nonzero exit status stops the test here.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string csv = readBytes(folder.file("out/Book.csv"));
    // B1 becomes 2*3+1 = 7 and C2 becomes 7*10 = 70. The new cell in column C gives every row a
    // third field, so row 1 ends with an empty one.
    EXPECT_EQ(csv, "2,7,\n3,,70\n");
}

} // namespace
