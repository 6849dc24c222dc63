// The jobs on the real built-in engine and real workbooks in a temporary folder.
#include "XlsxFixture.h"

#include "formulas/FormulaJobs.h"
#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/EngineChoice.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <map>

#include "JobFakes.h"

namespace ss = platform::spreadsheet;
using formulas::FormulaRow;

namespace {

// Returns the built-in engine both for every workbook path and for the presence check, and reports
// that no separate instance is running.
struct BuiltIn final : formulas::EngineProvider
{
    ss::Engine& engineFor(const QString&) override { return ss::builtInEngine(); }
    ss::Engine& presenceEngine() override { return ss::builtInEngine(); }
    bool isRunningInstance() noexcept override { return false; }
};

// Formulas in odd places: a shared formula whose children hold no text of their own, a formula
// beyond column Z, constants and strings that are not formulas, a second sheet.
const std::vector<xlsxfixture::Sheet> mixedSheets = {
    {"Sheet1",
     R"(<row r="1"><c r="A1"><f>1+1</f><v>2</v></c><c r="C1"><v>5</v></c></row>)"
     R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2"><f t="shared" ref="B2:B4" si="0">A2*2</f><v>2</v></c></row>)"
     R"(<row r="3"><c r="B3"><f t="shared" si="0"/><v>0</v></c><c r="AA3"><f>SUM(A1:A2)</f><v>3</v></c></row>)"
     R"(<row r="4"><c r="B4"><f t="shared" si="0"/><v>0</v></c><c r="D4" t="inlineStr"><is><t>=not</t></is></c></row>)"},
    {"Second", R"(<row r="7"><c r="E7"><f>Sheet1!A1*3</f><v>6</v></c></row>)"},
};

// Fixture that wires a real JobContext to the fake reporter and dialogs, the built-in engine, a
// busy flag and a pointer callback that does nothing. Workbooks are written into a temporary
// directory, which QTemporaryDir deletes when the fixture is destroyed.
struct EngineJobTest : ::testing::Test
{
    QTemporaryDir dir;
    BuiltIn engines;
    jobfakes::ScriptedDialogs dialogs;
    jobfakes::RecordingReporter reporter;
    // Declared before context, which is built from this flag and the members above it. Members are
    // initialised in declaration order, so context must stay below them.
    bool busy = false;
    formulas::JobContext context{reporter, dialogs, engines, busy, [](int) {}};
    workbooks::WorkbookPaths workbooks;
    formulas::MemoryFormulaList list;

    // Writes an .xlsx built from raw sheet XML into the temporary directory and returns its full
    // path.
    QString write(const char* name, const std::vector<xlsxfixture::Sheet>& sheets)
    {
        const QString path = dir.filePath(QString::fromUtf8(name));
        xlsxfixture::writeXlsx(path.toStdString(), sheets);
        return path;
    }
    // Opens the file in a fresh built-in instance and reads one formula by 1-based row and column.
    // Each check therefore sees what was saved to disk, not what a job still holds in memory.
    std::string formulaIn(const QString& path, const std::string& sheet, std::int32_t row,
                          std::int32_t column)
    {
        auto app = ss::builtInEngine().createInstance();
        ss::Workbook& book = app->open(path.toStdString(), false);
        return book.sheet(sheet).formula(row, column);
    }
};

TEST_F(EngineJobTest, BulkListingGivesExactlyTheRowsOfTheCellByCellWalk)
{
    const QString path = write("mixed.xlsx", mixedSheets);
    auto app = ss::builtInEngine().createInstance();
    ss::Workbook& book = app->open(path.toStdString(), false);

    formulas::MemoryFormulaList listed;
    // The bulk listing is compared against a plain walk of every cell up to each sheet's last used
    // row and column, row by row, with sheets in index order.
    formulas::ListWorkbookFormulas(book, listed);

    std::vector<FormulaRow> walked;
    for (std::int32_t s = 1; s <= book.worksheetCount(); ++s) {
        ss::Worksheet& sheet = book.worksheet(s);
        for (std::int32_t r = 1; r <= sheet.lastRow(); ++r)
            for (std::int32_t c = 1; c <= sheet.lastColumn(); ++c)
                if (sheet.hasFormula(r, c))
                    walked.push_back(FormulaRow{
                        QString::fromStdString(book.fullName()), QString::fromStdString(sheet.name()),
                        QString::fromStdString(platform::spreadsheet::cellAddress(r, c)),
                        QString::fromStdString(sheet.formula(r, c)), QString(), false});
    }
    EXPECT_EQ(listed.rows(), walked);
    std::vector<QString> cells;
    for (const FormulaRow& row : listed.rows())
        cells.push_back(row.Sheetname + QLatin1Char('!') + row.Cell + QLatin1Char(' ') + row.Formula);
    // Reading order puts AA3 after B3 within row 3. The shared formula's children appear with the
    // formula shifted to their own rows, =A3*2 and =A4*2. C1, A2 and the inline string =not in D4
    // are values and are not listed.
    EXPECT_EQ(cells,
              (std::vector<QString>{"Sheet1!A1 =1+1", "Sheet1!B2 =A2*2", "Sheet1!B3 =A3*2",
                                    "Sheet1!AA3 =SUM(A1:A2)", "Sheet1!B4 =A4*2", "Second!E7 =Sheet1!A1*3"}));
}

TEST_F(EngineJobTest, RetrieveEditApplyAndReadTheSavedWorkbookBack)
{
    const QString first = write("first.xlsx", mixedSheets);
    const QString second =
        write("second.xlsx", {{"Only", R"(<row r="1"><c r="A1"><f>2+2</f><v>4</v></c></row>)"}});
    // The missing gone.xlsx sits between two real workbooks, so retrieval has to report it and
    // carry on.
    for (const QString& p : {first, dir.path() + QStringLiteral("/gone.xlsx"), second})
        workbooks.append(p);

    formulas::RetrieveFormulas(context, workbooks, list);
    // Six formulas come from first.xlsx and one from second.xlsx. The missing file adds none.
    ASSERT_EQ(list.rowCount(), 7);
    EXPECT_EQ(reporter.steps(), (std::vector<int>{114, 116, 120, 124, 126}));
    EXPECT_TRUE(reporter.entries[0].description.contains(QStringLiteral("gone.xlsx")));
    // The last row belongs to second.xlsx and is filed under the path that was appended.
    EXPECT_EQ(list.row(6).Filename, second);

    reporter.entries.clear();
    list.setNewFormula(2, QStringLiteral("=A3*10")); // a child of the shared formula
    list.setChecked(2, true);
    list.setNewFormula(6, QStringLiteral("=SUM(1,2)"));
    list.setChecked(6, true);
    // Only ticked rows with a new formula are written. Row 2 is B3 of Sheet1 in first.xlsx, and
    // row 6 is A1 of Only in second.xlsx.
    formulas::ApplyEdits(context, list);

    EXPECT_TRUE(reporter.entries.empty());
    EXPECT_EQ(formulaIn(first, "Sheet1", 3, 2), "=A3*10");
    EXPECT_EQ(formulaIn(first, "Sheet1", 4, 2), "=A4*2"); // the rest of the group is unchanged
    EXPECT_EQ(formulaIn(second, "Only", 1, 1), "=SUM(1,2)");
}

TEST_F(EngineJobTest, ApplyingToAVanishedSheetOrARejectedFormulaChangesNothing)
{
    const QString path = write("book.xlsx", mixedSheets);
    workbooks.append(path);
    formulas::RetrieveFormulas(context, workbooks, list);
    ASSERT_EQ(list.rowCount(), 6);
    // The workbook loses its second sheet after retrieval; the first row gets a broken formula.
    write("book.xlsx", {mixedSheets[0]});
    // =SUM(( cannot be set, so the cell of row 0 must keep =1+1.
    list.setNewFormula(0, QStringLiteral("=SUM(("));
    list.setChecked(0, true);
    list.setNewFormula(5, QStringLiteral("=1"));
    list.setChecked(5, true);
    reporter.entries.clear();

    formulas::ApplyEdits(context, list);

    // In list order: one entry for the rejected formula of row 0, then two entries for row 5,
    // whose sheet no longer exists.
    EXPECT_EQ(reporter.steps(), (std::vector<int>{122, 120, 122}));
    // Read back from disk, A1 still holds its old formula.
    EXPECT_EQ(formulaIn(path, "Sheet1", 1, 1), "=1+1");
}

// Counts the saves of each workbook, as the backup copies see them.
struct CountingSaves final : formulas::SaveHook
{
    // Number of calls per path, made just before and just after each save.
    std::map<QString, int> before, after;
    void beforeSave(const QString& path) override { ++before[path]; }
    void afterSave(const QString& path) override { ++after[path]; }
};

TEST_F(EngineJobTest, EveryRowOfAWorkbookGoesIntoItsOneSave)
{
    const QString first = write("first.xlsx", mixedSheets);
    const QString second =
        write("second.xlsx", {{"Only", R"(<row r="1"><c r="A1"><f>2+2</f><v>4</v></c></row>)"}});
    workbooks.append(first);
    workbooks.append(second);
    formulas::RetrieveFormulas(context, workbooks, list);
    ASSERT_EQ(list.rowCount(), 7);
    // Every row of both workbooks: each row changes its cell.
    for (qsizetype i = 0; i < list.rowCount(); ++i) {
        list.setNewFormula(i, QStringLiteral("=%1*7").arg(i + 1));
        list.setChecked(i, true);
    }
    CountingSaves saves;
    // The hook is set after retrieval, so only the apply pass is counted.
    context.saveHook = &saves;
    reporter.entries.clear();

    const formulas::ApplyOutcome outcome = formulas::ApplyEdits(context, list);

    EXPECT_TRUE(reporter.entries.empty());
    EXPECT_EQ(outcome.written.size(), 7u);
    // Seven rows across two workbooks still give exactly one save per workbook.
    EXPECT_EQ(saves.before, (std::map<QString, int>{{first, 1}, {second, 1}}));
    EXPECT_EQ(saves.after, saves.before);
    for (qsizetype i = 0; i < list.rowCount(); ++i) {
        const FormulaRow row = list.row(i);
        const std::string cell = row.Cell.toStdString();
        // Every address here except AA3 is one letter followed by digits, so the second character
        // tells the two forms apart: a letter for AA3, a digit otherwise. For B2 that gives column
        // 'B' - 'A' + 1 = 2.
        const std::int32_t column = cell[1] >= 'A' ? 27 : cell[0] - 'A' + 1; // AA3 is the one wide cell
        // The row number starts after the letters: at index 2 for AA3, at index 1 otherwise.
        const std::int32_t rowNumber = std::stoi(cell.substr(column == 27 ? 2 : 1));
        EXPECT_EQ(formulaIn(row.Filename, row.Sheetname.toStdString(), rowNumber, column),
                  QStringLiteral("=%1*7").arg(i + 1).toStdString())
            << row.Cell.toStdString();
    }
    EXPECT_EQ(formulaIn(first, "Sheet1", 2, 1), "1"); // a constant beside them: untouched
}

} // namespace
