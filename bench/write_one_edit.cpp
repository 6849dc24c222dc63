// One formula written into one cell of a large workbook, timed these ways:
//   floor   inflate the sheet part, splice the new cell in, deflate it again (the least any
//           in-place edit of that part can cost; no file written)
//   open    the engine's open alone (the reading side's share of an apply row)
//   engine  what one row of the apply job costs: open through the engine, edit, save, quit
//   edits=N N cells set in one workbook and saved once: the cell given and the N - 1 cells below
//           it in its column, each set to the formula
// Each mode edits the file it is given. Prints the seconds taken.
//
// Usage: write_one_edit floor|open|engine|edits=N WORKBOOK SHEET CELL FORMULA

#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/Package.h"
#include "platform/spreadsheet/ooxml/PackageWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The floor: the sheet part found by its name in the workbook's usual place.
int floorPass(const std::string& path, const std::string& cell, const std::string& formula)
{
    const auto start = std::chrono::steady_clock::now();
    const auto package = platform::ooxml::Package::openFile(path);
    const std::string sheet = package->read("xl/worksheets/sheet1.xml");
    const std::string key = "<c r=\"" + cell + "\"";
    const auto begin = sheet.find(key);
    const auto end = begin == std::string::npos ? begin : sheet.find("</c>", begin);
    if (end == std::string::npos) {
        std::fprintf(stderr, "cell %s not found\n", cell.c_str());
        return 1;
    }
    const std::string edited =
        sheet.substr(0, begin) + key + "><f>" + formula + "</f></c>" + sheet.substr(end + 4);
    const std::string packed = platform::ooxml::deflateRaw(edited);
    std::printf("%.3f\n", seconds(start));
    std::fprintf(stderr, "sheet part: %zu bytes, %zu deflated\n", sheet.size(), packed.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fputs("Usage: write_one_edit floor|open|engine|edits=N WORKBOOK SHEET CELL FORMULA\n", stderr);
        return 2;
    }
    const std::string mode = argv[1], path = argv[2], sheet = argv[3], cell = argv[4], formula = argv[5];
    try {
        if (mode == "floor")
            return floorPass(path, cell, formula.substr(formula.front() == '=' ? 1 : 0));
        const auto start = std::chrono::steady_clock::now();
        if (mode.rfind("edits=", 0) == 0) {
            const int count = std::atoi(mode.c_str() + 6);
            const auto at = platform::spreadsheet::parseCellAddress(cell);
            if (count < 1 || !at) {
                std::fputs("edits=N needs N >= 1 and a cell address\n", stderr);
                return 2;
            }
            platform::ooxml::BuiltInEngine engine;
            auto application = engine.createInstance();
            auto& workbook = application->open(path, false);
            auto& worksheet = workbook.sheet(sheet);
            for (int i = 0; i < count; ++i)
                worksheet.setFormula(platform::spreadsheet::cellAddress(at->row + i, at->column), formula);
            workbook.save();
            application->quit();
        } else if (mode == "open") {
            platform::ooxml::BuiltInEngine engine;
            auto application = engine.createInstance();
            application->open(path, false);
            application->quit();
        } else if (mode == "engine") {
            platform::ooxml::BuiltInEngine engine;
            auto application = engine.createInstance();
            auto& workbook = application->open(path, false);
            workbook.sheet(sheet).setFormula(cell, formula);
            workbook.save();
            application->quit();
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
        std::printf("%.3f\n", seconds(start));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
