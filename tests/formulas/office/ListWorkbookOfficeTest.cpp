// The list workbook in a real LibreOffice: every formula shows as typed, and a list whose New
// Formula column LibreOffice made live comes back as formula texts, from .xlsx through the
// built-in engine and from .ods through the desktop engine. Runs where LibreOffice is installed.

#include "formulas/ListWorkbook.h"
#include "formulas/XlsxFixture.h"
#include "platform/spreadsheet/DesktopEngine.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace formulas;

namespace {

std::string findSoffice()
{
    const char* path = std::getenv("PATH");
    std::stringstream paths(path != nullptr ? path : "/usr/bin");
    for (std::string folder; std::getline(paths, folder, ':');) {
        const std::string candidate = folder + "/soffice";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Converts `file` into `format` ("csv", "xlsx", "ods") in `outdir` with a throw-away profile;
// the converted file's path, or "" when soffice failed.
std::string convert(const std::string& soffice, const QTemporaryDir& dir, const std::string& file,
                    const std::string& format, const std::string& outdir)
{
    const std::string profile = "-env:UserInstallation=file://" + dir.path().toStdString() + "/profile";
    std::vector<std::string> args = {soffice, profile,    "--headless", "--convert-to",
                                     format,  "--outdir", outdir,       file};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    const std::string name = file.substr(file.rfind('/') + 1);
    return outdir + "/" + name.substr(0, name.rfind('.')) + "." + format;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::vector<csv::ListRow> Rows = {
    {"/data/Plan, final.xlsx", "Q1", "B2", "=A2*2", "=A2*3", 0},
    {"/data/Plan, final.xlsx", "Q1", "B3", "=HYPERLINK(\"http://x/\",\"go\")", "", 0},
    {"/data/Plan.xlsx", "0042", "C1", "=IF(A1=\"say \"\"hi\"\"\",1,2)", "", 0},
};

TEST(ListWorkbookOffice, OpensWithEveryFormulaAsTypedAndComesBackFromLiveFormulas)
{
    const std::string soffice = findSoffice();
    if (soffice.empty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string list = folder + "/List.xlsx";
    writeListWorkbook(list, Rows);

    // Opened in LibreOffice and saved as CSV: each cell as typed, nothing evaluated.
    const std::string shown = convert(soffice, dir, list, "csv", folder + "/shown");
    ASSERT_FALSE(shown.empty()) << "soffice could not convert the list";
    const csv::ParseResult parsed = csv::parse(readText(shown));
    ASSERT_TRUE(parsed.error.isEmpty());
    ASSERT_EQ(parsed.records.size(), Rows.size() + 1);
    EXPECT_EQ(parsed.records[0], (csv::Record{"Filename", "Sheetname", "Cell", "Formula", "New Formula"}));
    for (std::size_t i = 0; i < Rows.size(); ++i)
        EXPECT_EQ(parsed.records[i + 1], (csv::Record{Rows[i].filename, Rows[i].sheetname, Rows[i].cell,
                                                      Rows[i].formula, Rows[i].newFormula}));

    // The CSV edited and opened by LibreOffice's default import, which turns every "=" field into
    // a live formula, then saved as .xlsx.
    const std::string edited = folder + "/Edited.csv";
    std::vector<csv::ListRow> rows = Rows;
    rows[1].newFormula = "=HYPERLINK(\"http://y/\",\"went\")";
    std::ofstream(edited, std::ios::binary) << csv::listText(rows);
    const std::string xlsx = convert(soffice, dir, edited, "xlsx", folder + "/saved");
    ASSERT_FALSE(xlsx.empty());
    // (LibreOffice did make them live formulas.)
    EXPECT_NE(xlsxfixture::readEntry(xlsx, "xl/worksheets/sheet1.xml").find("A2*3</f>"), std::string::npos);
    const csv::ListFile fromXlsx = readListFile(xlsx);
    ASSERT_TRUE(fromXlsx.error.isEmpty()) << fromXlsx.error.toStdString();
    ASSERT_EQ(fromXlsx.rows.size(), rows.size());
    EXPECT_EQ(fromXlsx.rows[0].newFormula, "=A2*3");
    EXPECT_EQ(fromXlsx.rows[1].newFormula, "=HYPERLINK(\"http://y/\",\"went\")");
    EXPECT_EQ(fromXlsx.rows[2].formula, Rows[2].formula);
    EXPECT_EQ(fromXlsx.rows[2].newFormula, "");
}

// An .ods list as a spreadsheet saves it: the New Formula cells a text and a live formula.
void writeOds(const std::string& path)
{
    const auto cell = [](const std::string& text) {
        return "<table:table-cell office:value-type=\"string\"><text:p>" + text +
               "</text:p></table:table-cell>";
    };
    std::string rows = "<table:table-row>" + cell("Filename") + cell("Sheetname") + cell("Cell") +
                       cell("Formula") + cell("New Formula") + "</table:table-row>";
    rows += "<table:table-row>" + cell("/data/a.xlsx") + cell("Q1") + cell("B2") + cell("=A2*2") +
            cell("=A2*4") + "</table:table-row>";
    rows += "<table:table-row>" + cell("/data/a.xlsx") + cell("Q1") + cell("B3") + cell("=A3") +
            "<table:table-cell table:formula=\"of:=SUM([.A1:.A9])*2\" office:value-type=\"float\" "
            "office:value=\"0\"><text:p>0</text:p></table:table-cell></table:table-row>";
    const std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.2\">"
        "<office:body><office:spreadsheet><table:table table:name=\"Formulas\">" +
        rows + "</table:table></office:spreadsheet></office:body></office:document-content>";
    const std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        "manifest:version=\"1.2\">"
        "<manifest:file-entry manifest:full-path=\"/\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    xlsxfixture::addEntry(archive, "mimetype", "application/vnd.oasis.opendocument.spreadsheet");
    zip_set_file_compression(archive, 0, ZIP_CM_STORE, 0); // stored, first, as the format wants it
    xlsxfixture::addEntry(archive, "META-INF/manifest.xml", manifest);
    xlsxfixture::addEntry(archive, "content.xml", content);
    ASSERT_EQ(zip_close(archive), 0);
}

TEST(ListWorkbookOffice, AnOdsListIsReadThroughTheDesktopEngine)
{
    if (platform::spreadsheet::desktopEngine() == nullptr)
        GTEST_SKIP() << "this build has no desktop engine to read .ods";
    QTemporaryDir dir;
    const std::string ods = dir.path().toStdString() + "/Edited.ods";
    writeOds(ods);
    const csv::ListFile fromOds = readListFile(ods);
    ASSERT_TRUE(fromOds.error.isEmpty()) << fromOds.error.toStdString();
    ASSERT_EQ(fromOds.rows.size(), 2u);
    EXPECT_EQ(fromOds.rows[0].filename, "/data/a.xlsx");
    EXPECT_EQ(fromOds.rows[0].formula, "=A2*2");
    EXPECT_EQ(fromOds.rows[0].newFormula, "=A2*4");
    EXPECT_EQ(fromOds.rows[1].cell, "B3");
    EXPECT_EQ(fromOds.rows[1].newFormula, "=SUM(A1:A9)*2");
    EXPECT_EQ(fromOds.rows[1].line, 3);
}

} // namespace
