// The worksheet scanner alone: inflates one sheet part of a workbook once, then times
// scanWorksheet over it several times, and, in turns with it, scanWorksheetGeneral (the same scan
// without its quick path for rows and cells), so that both see the same load on a shared
// machine. Processor time of the process; min and median.
//
// Usage: scan_bench WORKBOOK [PART [RUNS]]
//   e.g. build/bin/scan_bench /tmp/quillon-bench/million.xlsx xl/worksheets/sheet1.xml 7

#include "platform/spreadsheet/ooxml/Package.h"
#include "platform/spreadsheet/ooxml/WorksheetPart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

namespace {

double processorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fputs("Usage: scan_bench WORKBOOK [PART [RUNS]]\n", stderr);
        return 2;
    }
    const std::string part = argc > 2 ? argv[2] : "xl/worksheets/sheet1.xml";
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    try {
        const auto package = platform::ooxml::Package::openFile(argv[1]);
        const std::string xml = package->read(part);
        const std::vector<bool> dynamic;
        std::vector<double> quick, general;
        std::size_t cells = 0, texts = 0;
        for (int i = 0; i < runs; ++i) {
            double start = processorSeconds();
            platform::ooxml::SheetModel model = platform::ooxml::scanWorksheet(xml, part, dynamic);
            quick.push_back(processorSeconds() - start);
            cells = model.cells.size();
            texts = model.texts.size();
            model = {};
            start = processorSeconds();
            model = platform::ooxml::scanWorksheetGeneral(xml, part, dynamic);
            general.push_back(processorSeconds() - start);
        }
        std::printf("%s: %zu bytes, %zu cells, %zu formula texts\n", part.c_str(), xml.size(), cells, texts);
        for (auto* times : {&quick, &general}) {
            std::sort(times->begin(), times->end());
            std::printf("%-21s over %d runs: min %.3f s, median %.3f s (processor time)\n",
                        times == &quick ? "scanWorksheet" : "scanWorksheetGeneral", runs, times->front(),
                        (*times)[times->size() / 2]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
