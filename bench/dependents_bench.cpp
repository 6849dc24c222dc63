// The dependency analysis an apply makes before its save: which formula cells reach the edited
// cells, so that their cached values can go. Opens the workbook, reads every worksheet (not
// timed: the save reads them all anyway), then times the analysis for one changed cell.
// Prints the seconds taken (wall, then processor) and the number of cells reached.
//
// Usage: dependents_bench WORKBOOK [SHEET-INDEX ROW COLUMN]   (default: the first sheet's A1)

#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/Dependents.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 5) {
        std::fputs("Usage: dependents_bench WORKBOOK [SHEET-INDEX ROW COLUMN]\n", stderr);
        return 2;
    }
    platform::ooxml::SheetCell changed{0, 1, 1};
    if (argc == 5)
        changed = {std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]), std::atoi(argv[4])};
    try {
        platform::ooxml::BuiltInEngine engine;
        auto application = engine.createInstance();
        auto& workbook = dynamic_cast<platform::ooxml::OoxmlWorkbook&>(application->open(argv[1], false));
        for (const auto& sheet : workbook.worksheets())
            (void)sheet->model();
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t processorStart = std::clock();
        const auto reached = platform::ooxml::dependentCells(workbook, {changed});
        const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double processor = static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC;
        std::printf("%.3f %.3f\n", taken, processor);
        std::fprintf(stderr, "%zu cells reached\n", reached.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
