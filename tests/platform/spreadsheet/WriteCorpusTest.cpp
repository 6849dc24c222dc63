// The corpus's write-back cases on real workbooks saved by the spreadsheet application: every
// part the edit does not concern keeps its stored bytes (data descriptors and all), and in the
// edited sheet only the edited cell changes, or a neighbour that still shows what it showed.

#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/CellAddress.h"

#include "WriteFixtures.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace writetest;
using platform::spreadsheet::EngineError;

// Turns \t, \n and \r into tab, newline and carriage return. Any other escaped character stands
// for itself, so "\\" gives one backslash. A backslash at the very end is kept as it is.
std::string unescapeField(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Reads a tab-separated file whose first line is the header. Each later line becomes a map from
// header name to field. Fields past the header's width are dropped, and a short line leaves its
// last columns absent, so at() on them throws. Fields come back still escaped; callers unescape
// the ones they need.
std::vector<std::map<std::string, std::string>> readCases(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');)
            fields.push_back(f);
        if (header.empty()) {
            header = fields;
            continue;
        }
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i)
            row[header[i]] = fields[i];
        rows.push_back(row);
    }
    return rows;
}

std::map<std::string, std::string> formulas(const std::string& path, const std::string& sheet)
{
    // A fresh engine for each call, so the listing reflects only what is on disk at the moment of
    // the call.
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    std::map<std::string, std::string> out;
    application->open(path, false)
        .sheet(sheet)
        .forEachFormulaCell([&](const platform::spreadsheet::FormulaCell& c) {
            // Keyed by A1-style address, the same form the corpus uses for its cell column, so
            // changedCells' addresses can be looked up here.
            out[platform::ooxml::xml::formatCellAddress({c.row, c.column})] = c.formula;
            return true;
        });
    return out;
}

// No part the save changed has a schema error its original had not, where the schemas (beside the
// corpus) and xmllint are at hand.
void expectNoNewSchemaErrors(const fs::path& corpus, const std::string& original, const std::string& edited)
{
    // The checker script is looked for relative to the corpus folder. When it or xmllint is
    // missing, the check is skipped silently and adds no failure.
    const fs::path check = corpus / "../schemas/check-schema";
    if (!fs::exists(check) || std::system("command -v xmllint >/dev/null 2>&1") != 0)
        return;
    // Paths are single-quoted for the shell, and the script must exit with 0 for the save to pass.
    const std::string command =
        "'" + check.string() + "' '" + original + "' '" + edited + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the save added schema errors: " << command;
}

TEST(WriteCorpus, AcceptedEditsChangeOnlyTheirCell)
{
    // The corpus lies beside the checkouts; the environment may name another place.
    const char* dir = std::getenv("QUILLON_CORPUS_DIR");
    // The environment's folder is used only if it really holds edits.tsv; otherwise the corpus is
    // sought at a fixed place relative to this source file.
    const fs::path corpusPath = dir != nullptr && fs::exists(fs::path(dir) / "edits.tsv")
                                    ? fs::path(dir)
                                    : fs::path(__FILE__).parent_path() / "../../../../shared/corpus";
    if (!fs::exists(corpusPath / "edits.tsv"))
        GTEST_SKIP() << "no corpus (QUILLON_CORPUS_DIR)";
    const std::string corpus = corpusPath.string();
    // Parts a save may rewrite besides the edited worksheet; expectCarriedOver skips these, and
    // every other part must keep its exact bytes.
    const std::set<std::string> mayChange = {"xl/workbook.xml", "[Content_Types].xml",
                                             "xl/_rels/workbook.xml.rels", "xl/calcChain.xml"};
    for (const auto& c : readCases((fs::path(corpus) / "edits.tsv").string())) {
        // Only cases the corpus marks as accepted are run here.
        if (c.at("expect") != "accept")
            continue;
        SCOPED_TRACE(c.at("id"));
        TempFolder folder;
        const std::string path = folder.file(fs::path(c.at("file")).filename().string());
        fs::copy_file(fs::path(corpus) / c.at("file"), path);
        // The shared corpus is read-only, and the copy keeps its mode: a save would be refused.
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        // An untouched copy of the workbook, compared against the saved one after the edit.
        const std::string before = folder.file("before.zip");
        fs::copy_file(path, before);
        const std::string sheet = unescapeField(c.at("sheet"));
        // Read before the edit, so each neighbour's formula can be compared with what it showed
        // afterwards.
        const auto shownBefore = formulas(path, sheet);

        platform::ooxml::BuiltInEngine engine;
        auto application = engine.createInstance();
        auto& workbook = application->open(path, false);
        // The sheet name and the new text are unescaped from the corpus; the cell address is used
        // as written there.
        workbook.sheet(sheet).setFormula(c.at("cell"), unescapeField(c.at("new_text")));
        workbook.save();
        application->quit();

        const PackageFile b(before);
        const PackageFile a(path);
        std::set<std::string> sheetParts = mayChange;
        int editedParts = 0;
        // Looks only at worksheet parts present in both packages whose contents differ. A part
        // missing after the save is left for expectCarriedOver, which reports it as dropped.
        for (const auto& e : b.entries()) {
            if (e.partName.rfind("xl/worksheets/", 0) != 0 || !a.find(e.partName) ||
                b.read(e) == a.read(e.partName))
                continue;
            ++editedParts;
            sheetParts.insert(e.partName);
            const auto shownAfter = formulas(path, sheet);
            // Every changed <c> element other than the edited cell must still list the same
            // formula, with "" standing for no formula on either side. A neighbour may be
            // rewritten only if it shows what it showed before.
            for (const auto& cell : changedCells(b.read(e), a.read(e.partName))) {
                if (cell == c.at("cell"))
                    continue;
                EXPECT_EQ(shownAfter.count(cell) ? shownAfter.at(cell) : "",
                          shownBefore.count(cell) ? shownBefore.at(cell) : "")
                    << "neighbour " << cell << " changed";
            }
        }
        // Exactly one worksheet part may differ: the edited sheet.
        EXPECT_EQ(editedParts, 1);
        // Includes every changed sheet part in the allowed set, so only parts outside mayChange
        // and the edited sheets must match byte for byte.
        expectCarriedOver(before, path, sheetParts);
        expectNoNewSchemaErrors(corpusPath, before, path);
    }
}

} // namespace

namespace {

// Same fallback as the edit test, but this one is keyed on oracle.tsv.
fs::path corpusFolder()
{
    const char* dir = std::getenv("QUILLON_CORPUS_DIR");
    return dir != nullptr && fs::exists(fs::path(dir) / "oracle.tsv")
               ? fs::path(dir)
               : fs::path(__FILE__).parent_path() / "../../../../shared/corpus";
}

using Listing = std::map<std::string, std::map<std::string, std::string>>; // sheet -> cell -> formula

// Lists every worksheet, counting from 1 up to worksheetCount, as sheet name to address to
// formula. Equal listings mean the same formulas in the same cells of the same sheets.
Listing listing(platform::spreadsheet::Workbook& workbook)
{
    Listing out;
    for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i) {
        auto& sheet = workbook.worksheet(i);
        auto& cells = out[sheet.name()];
        sheet.forEachFormulaCell([&](const platform::spreadsheet::FormulaCell& c) {
            cells[platform::ooxml::cellAddress(c.row, c.column)] = c.formula;
            return true;
        });
    }
    return out;
}

// Writing every listed formula back as it is listed is accepted, except in a cell of a
// multi-cell array formula or of a data table, which is refused as a change of part of one; and
// the saved workbook lists exactly what it listed before.
TEST(WriteCorpus, WritingEveryFormulaBackChangesNoListing)
{
    const fs::path corpus = corpusFolder();
    if (!fs::exists(corpus / "oracle.tsv"))
        GTEST_SKIP() << "no corpus (QUILLON_CORPUS_DIR)";
    // Cells of a multi-cell array, taken from oracle rows whose kind is array-anchor or
    // array-member.
    std::map<std::string, std::set<std::string>> partOfArray; // file -> "sheet!cell"
    std::vector<std::string> files;
    for (const auto& row : readCases((corpus / "oracle.tsv").string())) {
        // A file is added when it differs from the file on the previous row, so consecutive rows
        // of one file count it once.
        if (files.empty() || files.back() != row.at("file"))
            files.push_back(row.at("file"));
        if (row.at("kind") == "array-anchor" || row.at("kind") == "array-member")
            partOfArray[row.at("file")].insert(unescapeField(row.at("sheet")) + "!" + row.at("cell"));
    }
    // More than 100 workbooks are required, so a cut-off or wrong oracle file fails instead of
    // passing on almost nothing.
    ASSERT_GT(files.size(), 100u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        TempFolder folder;
        const std::string path = folder.file(fs::path(file).filename().string());
        fs::copy_file(corpus / file, path);
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        platform::ooxml::BuiltInEngine engine;
        Listing before;
        {
            auto application = engine.createInstance();
            auto& workbook = application->open(path, false);
            before = listing(workbook);
            for (const auto& [sheetName, cells] : before) {
                for (const auto& [cell, formula] : cells) {
                    // A write is expected to be refused for an array cell or for a listed formula
                    // starting with "=TABLE(".
                    const bool refused = partOfArray[file].count(sheetName + "!" + cell) != 0 ||
                                         formula.rfind("=TABLE(", 0) == 0;
                    // Either outcome is checked against the expectation. An accepted write must
                    // not be a refused case, and a thrown EngineError must be both expected and
                    // carry one of the two part-of texts.
                    try {
                        workbook.sheet(sheetName).setFormula(cell, formula);
                        EXPECT_FALSE(refused) << sheetName << "!" << cell << " accepted";
                    } catch (const EngineError& e) {
                        const std::string text = e.description();
                        EXPECT_TRUE(refused) << text;
                        const bool partText = text.ends_with(": You can't change part of an array.") ||
                                              text.ends_with(": Cannot change part of a data table.");
                        EXPECT_TRUE(partText) << text;
                    }
                }
            }
            // Saving and quitting happen inside the block, so the reopened workbook below is read
            // from disk.
            workbook.save();
            application->quit();
        }
        auto application = engine.createInstance();
        // A new instance reopens the saved file; its listing must equal the one taken before any
        // writes.
        EXPECT_EQ(listing(application->open(path, false)), before);
    }
}

} // namespace
