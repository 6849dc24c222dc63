// Find and replace over a formula list the size a big batch gives: 10,000 formula rows from 200
// workbooks, generated in memory, one reference replaced in each search mode. Each search is timed
// as the dialog runs it (search every row, check each changed formula with the parser), beside a
// plain text replace of the same rows that knows nothing of formulas, as the floor. Then the list
// goes to CSV and back, as export and import do.
//
//   replace_bench
#include "formulas/Csv.h"
#include "formulas/FindReplace.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// 200 workbooks of 50 rows give the 10,000 formula rows.
constexpr int Workbooks = 200;
constexpr int RowsPerWorkbook = 50;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Formulas of the kinds a budget holds; about one row in five refers to the sheet Q1.
QString formulaFor(int workbook, int row)
{
    // Row 0 becomes "2", so the rows refer to row 2 onward, as B2 onward in the list rows below.
    const QString r = QString::number(row + 2);
    // The kind turns with workbook + row, so each workbook starts the ten kinds at a different
    // place; workbook 3, row 4 gives 7, "='Q1'!A6/'Q1 total'!A6".
    switch ((workbook + row) % 10) {
    case 0:
        return QStringLiteral("='Q1'!B%1+'Q10'!B%1").arg(r);
    case 1:
        return QStringLiteral("=SUM('Q1'!C2:C%1)*Rate").arg(r);
    case 2:
        return QStringLiteral("=IF(A%1>0,\"Q1 total\",VLOOKUP(A%1,Data!$A$1:$D$500,3,FALSE))").arg(r);
    case 3:
        // The first arg fills %1 with the workbook number and the second fills %2 with the row.
        return QStringLiteral("='\\\\fs01\\finance\\[Rates %1.xlsx]Q2'!$B$4*D%2").arg(workbook).arg(r);
    case 4:
        return QStringLiteral("=CONCATENATE(B%1,\" \",C%1)").arg(r);
    case 5:
        return QStringLiteral("=ROUND(AVERAGE(Jan:Dec!E%1),2)").arg(r);
    case 6:
        return QStringLiteral("=INDEX(Sales[Amount],MATCH(A%1,Sales[Region],0))").arg(r);
    case 7:
        return QStringLiteral("='Q1'!A%1/'Q1 total'!A%1").arg(r);
    default:
        return QStringLiteral("=B%1*(1+Tax)-SUMIF(C:C,\">\"&D%1,E:E)").arg(r);
    }
}

// A printed label with the options the search runs under.
struct Mode
{
    const char* name;
    formulas::ReplaceOptions options;
};

} // namespace

int main()
{
    std::vector<formulas::ReplaceSource> rows;
    std::vector<formulas::csv::ListRow> listRows;
    rows.reserve(Workbooks * RowsPerWorkbook);
    for (int w = 0; w < Workbooks; ++w) {
        for (int r = 0; r < RowsPerWorkbook; ++r) {
            rows.push_back({formulaFor(w, r), QString(), false, false});
            const QString filename = QStringLiteral("/data/budgets/Budget %1.xlsx").arg(w);
            const QString cell = QStringLiteral("B%1").arg(r + 2);
            // The same formulas, keyed by file, the sheet "Summary" and cell, for the CSV export
            // and import at the end.
            listRows.push_back({filename.toStdString(), "Summary", cell.toStdString(),
                                formulaFor(w, r).toStdString(), "", 0});
        }
    }

    // The fourth flag is set in both modes named whole and the fifth only in the regex mode.
    const Mode modes[] = {
        {"plain Q1 -> Q2", {QStringLiteral("Q1"), QStringLiteral("Q2"), false, false, false, false}},
        {"whole reference Q1 -> Q2", {QStringLiteral("Q1"), QStringLiteral("Q2"), false, true, false, false}},
        {"regex Q(\\d) -> Quarter$1 (whole)",
         {QStringLiteral("Q(\\d)"), QStringLiteral("Quarter$1"), false, true, true, false}},
        {"plain server \\\\fs01\\ -> \\\\fs02\\",
         {QStringLiteral("\\\\fs01\\"), QStringLiteral("\\\\fs02\\"), false, false, false, false}},
    };
    std::printf("%zu formula rows from %d workbooks\n\n", rows.size(), Workbooks);
    std::printf("%-40s %10s %10s %10s\n", "search", "rows", "changed", "ms (median of 5)");
    for (const Mode& mode : modes) {
        std::vector<double> times;
        std::size_t changed = 0;
        // Each search runs five times, building its replacer inside the timing as the dialog does
        // for every search.
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            const formulas::FormulaReplacer replacer(mode.options);
            const formulas::ReplacePlan plan = planReplace(replacer, rows, formulas::ReplaceScope::AllRows);
            times.push_back(millisecondsSince(start));
            // Every run gives the same plan, so the last run's count stands for all five.
            changed = plan.updates.size();
        }
        std::sort(times.begin(), times.end());
        // With five sorted times, index 2 is the median.
        std::printf("%-40s %10zu %10zu %10.1f\n", mode.name, rows.size(), changed, times[2]);
    }

    std::vector<double> floor;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        std::size_t changed = 0;
        // The floor: a case-insensitive text replace with no parsing and no checks, counting the
        // rows it changed.
        for (const formulas::ReplaceSource& row : rows) {
            QString text = row.formula;
            text.replace(QStringLiteral("Q1"), QStringLiteral("Q2"), Qt::CaseInsensitive);
            changed += text != row.formula ? 1 : 0;
        }
        floor.push_back(millisecondsSince(start));
        // A floor that changed no row would have timed nothing useful, so the run stops with
        // status 1.
        if (changed == 0)
            return 1;
    }
    std::sort(floor.begin(), floor.end());
    std::printf("%-40s %10zu %10s %10.1f\n", "floor: QString::replace, no checks", rows.size(), "-",
                floor[2]);

    const auto exportStart = Clock::now();
    const std::string text = formulas::csv::listText(listRows);
    const double exportMs = millisecondsSince(exportStart);
    const auto importStart = Clock::now();
    // The import time covers parsing the text, building the keys from the list rows and matching
    // them.
    const formulas::csv::ListFile file = formulas::csv::readList(text);
    std::vector<formulas::csv::ListKey> keys;
    keys.reserve(listRows.size());
    for (const auto& row : listRows)
        keys.push_back({QString::fromStdString(row.filename), QString::fromStdString(row.sheetname),
                        QString::fromStdString(row.cell)});
    const formulas::csv::ImportResult imported = formulas::csv::matchImport(file, keys);
    const double importMs = millisecondsSince(importStart);
    // The matched count printed is the number of updates the import gives.
    std::printf("\nCSV export %zu rows (%zu bytes): %.1f ms; import and match: %.1f ms (%zu matched)\n",
                listRows.size(), text.size(), exportMs, importMs, imported.updates.size());
    return 0;
}
