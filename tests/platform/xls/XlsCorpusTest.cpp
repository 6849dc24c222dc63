// Every Excel 97-2003 workbook of the shared corpus of real files is listed without failure, and a
// handful of formulas, checked against the built-in engine's listing of the same workbooks saved
// as .xlsx, read exactly. Skipped where the corpus is absent (QUILLON_CORPUS_BINARY_DIR names
// another place for it).

#include "platform/cfb/CompoundFile.h"
#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/xls/FormulaDecoder.h"
#include "platform/spreadsheet/xls/FormulaEncoder.h"
#include "platform/spreadsheet/xls/XlsEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <stdlib.h>

namespace {

namespace fs = std::filesystem;
using platform::spreadsheet::EngineError;
using platform::spreadsheet::FormulaCell;
using platform::xls::XlsWorkbook;

const fs::path CorpusFolder = [] {
    const char* place = std::getenv("QUILLON_CORPUS_BINARY_DIR");
    return fs::path(place != nullptr && *place != '\0' ? place : QUILLON_CORPUS_BINARY_DIR);
}();

std::vector<fs::path> corpusWorkbooks()
{
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(CorpusFolder, error))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(CorpusFolder))
        if (entry.is_regular_file() && entry.path().extension() == ".xls")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

bool isExcel95(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        const std::string stream = platform::xls::workbookStream(bytes);
        return stream.size() >= 6 && stream[4] == '\x00' && stream[5] == '\x05';
    } catch (const platform::xls::BiffError&) {
        return false;
    }
}

TEST(XlsCorpus, EveryWorkbookIsListedOrRefusedForItsVersion)
{
    const std::vector<fs::path> files = corpusWorkbooks();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << CorpusFolder;
    std::size_t formulas = 0;
    std::size_t listed = 0;
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.string());
        if (isExcel95(path)) {
            try {
                XlsWorkbook workbook(path.string());
                ADD_FAILURE() << "an Excel 5.0/95 workbook was opened";
            } catch (const EngineError& e) {
                EXPECT_THAT(e.what(), testing::HasSubstr("Excel 5.0/95"));
            }
            continue;
        }
        try {
            XlsWorkbook workbook(path.string());
            for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i)
                workbook.worksheet(i).forEachFormulaCell([&](const FormulaCell& cell) {
                    EXPECT_EQ(cell.formula.rfind('=', 0), 0u) << cell.formula;
                    ++formulas;
                    return true;
                });
            ++listed;
        } catch (const EngineError& e) {
            ADD_FAILURE() << e.what();
        }
    }
    EXPECT_GT(listed, 50u);
    EXPECT_GT(formulas, 30000u);
}

struct Expected
{
    const char* file;
    const char* sheet;
    std::int32_t row;
    std::int32_t column;
    const char* formula;
};

TEST(XlsCorpus, FormulasReadExactly)
{
    if (corpusWorkbooks().empty())
        GTEST_SKIP() << "no corpus at " << CorpusFolder;
    const Expected expected[] = {
        // Error constants as arguments (the desktop engine drops them).
        {"poi/ErrPtg.xls", "Sheet1", 1, 1, "=ERROR.TYPE(#NULL!)"},
        {"poi/ErrPtg.xls", "Sheet1", 7, 1, "=ERROR.TYPE(#N/A)"},
        // A range of sheets around one cell.
        {"poi/55906-MultiSheetRefs.xls", "Sheet1", 3, 1, "=SUM(Sheet1:Sheet3!A1)"},
        // A workbook beside this one by its name, one elsewhere with its folder.
        {"poi/FormulaRefs.xls", "Sheet1", 4, 2, "=[Formulas2.xls]Sheet1!B2"},
        {"poi/49896.xls", "Sheet1", 2, 2,
         "=VLOOKUP(A2,'C:\\Documents and Settings\\Yegor\\My "
         "Documents\\[csco.xls]Sheet1'!$A$2:$B$3,2,FALSE)"},
        // Whole columns and rows, and their intersection.
        {"poi/Intersection-52111.xls", "Tabelle1", 7, 1, "=Tabelle2!E:E Tabelle2!11:11"},
        // A function newer than the format, called by its name.
        {"poi/sumifs.xls", "Example 1", 11, 3, "=SUMIFS(A2:A9,B2:B9,\"=A*\",C2:C9,1)"},
        // Shared formulas, each cell with its own references.
        {"poi/15228.xls", "BlockExposure", 10, 2, "=IF($A10=\"\",\"\",VLOOKUP($A10,ExpDump,2,FALSE))"},
    };
    std::map<std::string, std::unique_ptr<XlsWorkbook>> open;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.file);
        auto& workbook = open[e.file];
        if (!workbook)
            workbook = std::make_unique<XlsWorkbook>((CorpusFolder / e.file).string());
        platform::spreadsheet::Worksheet& sheet = workbook->sheet(e.sheet);
        EXPECT_TRUE(sheet.hasFormula(e.row, e.column));
        EXPECT_EQ(sheet.formula(e.row, e.column), e.formula);
    }
}

// Every formula of the corpus, as shown, typed back: encoded into tokens and decoded again, it
// shows the same (up to 500 of each sheet, to stay quick).
TEST(XlsCorpus, EveryFormulaEncodesBackToItself)
{
    const std::vector<fs::path> files = corpusWorkbooks();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << CorpusFolder;
    const std::regex DeletedSheet("#REF![$A-Z]");
    std::size_t checked = 0;
    for (const fs::path& path : files) {
        if (isExcel95(path))
            continue;
        SCOPED_TRACE(path.string());
        XlsWorkbook workbook(path.string());
        const auto notation = workbook.notation();
        platform::xls::Globals globals = workbook.globals();
        for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i) {
            auto& sheet = workbook.worksheet(i);
            std::size_t sheetIndex = 0;
            while (globals.sheets[sheetIndex].name != sheet.name())
                ++sheetIndex;
            std::size_t count = 0;
            sheet.forEachFormulaCell([&](const FormulaCell& cell) {
                if (cell.formula.rfind("=TABLE(", 0) == 0)
                    return true; // what-if tables are records of their own, not typed
                if (std::regex_search(cell.formula, DeletedSheet))
                    return true; // a cell of a deleted sheet is shown, but not typed, as #REF!A1
                try {
                    const std::string fileForm =
                        platform::spreadsheet::formula::toFileForm(cell.formula, notation);
                    const auto encoded = platform::xls::encodeFormula(fileForm, globals, sheetIndex);
                    platform::xls::Globals extended = globals;
                    extended.externSheets.insert(extended.externSheets.end(), encoded.newExternSheets.begin(),
                                                 encoded.newExternSheets.end());
                    platform::xls::FormulaSource source;
                    source.tokens = encoded.tokens;
                    source.extra = encoded.extra;
                    source.row = cell.row - 1;
                    source.column = cell.column - 1;
                    source.sheet = sheetIndex;
                    const std::string shown = platform::spreadsheet::formula::toDisplay(
                        platform::xls::decodeFormula(source, extended), notation);
                    EXPECT_EQ(shown, cell.formula) << sheet.name() << " " << cell.row << "," << cell.column;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << sheet.name() << " " << cell.row << "," << cell.column << " "
                                  << cell.formula << ": " << e.what();
                }
                ++checked;
                return ++count < 500;
            });
        }
    }
    EXPECT_GT(checked, 5000u);
}

std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> listing(platform::spreadsheet::Workbook& workbook)
{
    std::map<std::string, std::string> out;
    for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i) {
        auto& sheet = workbook.worksheet(i);
        sheet.forEachFormulaCell([&](const FormulaCell& cell) {
            out[sheet.name() + "!" + platform::spreadsheet::cellAddress(cell.row, cell.column)] =
                cell.formula;
            return true;
        });
    }
    return out;
}

// One edit in each workbook, saved: the edited cell lists its new formula, every other formula is
// listed as before, and every other stream of the compound file is byte for byte what it was.
TEST(XlsCorpus, OneEditPerWorkbookKeepsEverythingElse)
{
    const std::vector<fs::path> files = corpusWorkbooks();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << CorpusFolder;
    std::string pattern = (fs::temp_directory_path() / "quillon-xls-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    std::size_t saved = 0;
    for (const fs::path& original : files) {
        if (isExcel95(original))
            continue;
        SCOPED_TRACE(original.string());
        const fs::path path = folder / original.filename();
        fs::copy_file(original, path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        std::map<std::string, std::string> expected;
        std::string edited;
        {
            XlsWorkbook workbook(path.string());
            expected = listing(workbook);
            for (const auto& [where, formula] : expected) {
                const std::size_t bang = where.rfind('!');
                try {
                    workbook.sheet(where.substr(0, bang)).setFormula(where.substr(bang + 1), "=1+1");
                    edited = where;
                    break;
                } catch (const EngineError&) {
                    // a cell of an array formula or what-if table: the next one
                }
            }
            if (edited.empty())
                continue;
            workbook.save();
        }
        expected[edited] = "=1+1";
        XlsWorkbook again(path.string());
        EXPECT_EQ(listing(again), expected);
        const auto before = platform::cfb::CompoundFile::parse(fileBytes(original));
        const auto after = platform::cfb::CompoundFile::parse(fileBytes(path));
        const auto entries = before.entries();
        ASSERT_EQ(after.entries().size(), entries.size());
        for (const auto& entry : entries) {
            if (entry.type != platform::cfb::EntryType::Stream || entry.path == "Workbook")
                continue;
            EXPECT_EQ(after.stream(entry.path), before.stream(entry.path)) << entry.path;
        }
        ++saved;
    }
    std::error_code error;
    fs::remove_all(folder, error);
    EXPECT_GT(saved, 50u);
}

} // namespace
