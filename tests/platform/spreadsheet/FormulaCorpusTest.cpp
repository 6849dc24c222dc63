// Every formula of the shared corpus of Excel-made workbooks, shown as Excel shows it. Rows that
// need the workbook's tables or links (flagged structref and extref) are judged by the engine's
// listing check, which knows them; shared children are judged there too, since the stored text
// of a child is the result of the shift. Each shown formula must also survive being typed back.

#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/CellAddress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace formula = platform::spreadsheet::formula;

namespace {

std::string unescapeField(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out.push_back(field[i]);
            continue;
        }
        const char next = field[++i];
        out.push_back(next == 't' ? '\t' : next == 'r' ? '\r' : next == 'n' ? '\n' : next);
    }
    return out;
}

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t'))
        fields.push_back(unescapeField(field));
    if (!line.empty() && line.back() == '\t')
        fields.emplace_back();
    return fields;
}

// The corpus lies beside the checkouts; the environment may name another place.
std::filesystem::path corpusFolder()
{
    const char* dir = std::getenv("QUILLON_CORPUS_DIR");
    return dir ? std::filesystem::path(dir)
               : std::filesystem::path(__FILE__).parent_path() / "../../../../shared/corpus";
}

} // namespace

TEST(FormulaCorpusTest, DisplayAgreesWithExcelOnEveryCorpusFormula)
{
    const std::filesystem::path corpus = corpusFolder();
    std::ifstream oracle(corpus / "oracle.tsv");
    if (!oracle)
        GTEST_SKIP() << "no corpus (QUILLON_CORPUS_DIR)";
    std::string line;
    std::getline(oracle, line); // header
    int checked = 0;
    int mismatches = 0;
    while (std::getline(oracle, line)) {
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_GE(f.size(), 6u) << line;
        const std::string flags = f.size() > 6 ? f[6] : "";
        if (f[4] == "shared-child" || flags.find("extref") != std::string::npos ||
            flags.find("structref") != std::string::npos)
            continue;
        ++checked;
        const std::string shown = formula::toDisplay(f[5], formula::Notation{});
        if (shown != f[3] && ++mismatches <= 20)
            ADD_FAILURE() << f[0] << " " << f[1] << "!" << f[2] << "\n  raw:      " << f[5]
                          << "\n  expected: " << f[3] << "\n  shown:    " << shown;
        // Typing the shown formula back stores a text that shows the same.
        try {
            const std::string again = formula::toDisplay(formula::toFileForm(f[3], {}), {});
            if (again != f[3] && ++mismatches <= 20)
                ADD_FAILURE() << f[0] << " " << f[2] << " typed back: " << f[3] << "\n  shows: " << again;
        } catch (const formula::FormulaError& error) {
            // Without the workbook's links and tables, a reference to another workbook or an
            // unqualified table reference cannot be stored.
            const std::string description = error.what();
            if (description.find("has no link to") != std::string::npos ||
                description.find("names no table") != std::string::npos)
                continue;
            if (++mismatches <= 20)
                ADD_FAILURE() << f[0] << " " << f[2] << " typed back: " << f[3]
                              << "\n  refused: " << error.what();
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << checked << " rows";
    EXPECT_GT(checked, 10000);
}

// Whatever the engine shows, typed back into the same cell, is accepted and shows the same text:
// every formula of every readable corpus workbook, with the workbook's own links, tables and
// folder.
TEST(FormulaCorpusTest, EveryShownFormulaTypedBackShowsTheSame)
{
    const std::filesystem::path corpus = corpusFolder();
    std::ifstream files(corpus / "oracle_files.tsv");
    if (!files)
        GTEST_SKIP() << "no corpus (QUILLON_CORPUS_DIR)";
    std::string line;
    std::getline(files, line); // header
    int checked = 0;
    int failures = 0;
    while (std::getline(files, line)) {
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_GE(f.size(), 2u) << line;
        if (f[1] != "ok")
            continue;
        platform::ooxml::BuiltInApplication application;
        auto& book =
            dynamic_cast<platform::ooxml::OoxmlWorkbook&>(application.open((corpus / f[0]).string(), false));
        for (std::int32_t i = 1; i <= book.worksheetCount(); ++i) {
            auto& sheet = dynamic_cast<platform::ooxml::OoxmlWorksheet&>(book.worksheet(i));
            sheet.forEachFormulaCell([&](const platform::spreadsheet::FormulaCell& cell) {
                if (cell.formula.rfind("=TABLE(", 0) == 0)
                    return true; // a data table's cells are not typed formulas
                formula::Notation notation = book.notation();
                for (const auto& table : sheet.tables()) {
                    if (table.range.contains(cell.row, cell.column)) {
                        notation.enclosingTable = table.name;
                        break;
                    }
                }
                ++checked;
                const std::string where =
                    f[0] + " " + sheet.name() + "!" + platform::ooxml::cellAddress(cell.row, cell.column);
                try {
                    const std::string again =
                        formula::toDisplay(formula::toFileForm(cell.formula, notation), notation);
                    if (again != cell.formula && ++failures <= 20)
                        ADD_FAILURE() << where << ": " << cell.formula << "\n  shows: " << again;
                } catch (const formula::FormulaError& error) {
                    if (++failures <= 20)
                        ADD_FAILURE() << where << ": " << cell.formula << "\n  refused: " << error.what();
                }
                return true;
            });
        }
    }
    EXPECT_EQ(failures, 0) << "of " << checked << " formulas";
    EXPECT_GT(checked, 60000);
}
