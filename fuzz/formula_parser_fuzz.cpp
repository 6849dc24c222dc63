// Any text typed as a formula: refused with a FormulaError or stored; what is stored must show
// a text that, typed again, is accepted and shows the same text, and is stored the same way
// unless it holds an implicit intersection, which the shown form leaves silent.

#include "platform/spreadsheet/formula/Formula.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace formula = platform::spreadsheet::formula;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    formula::Notation notation;
    notation.enclosingTable = "Table1";
    notation.externalLinkTargets = {"Book.xlsx", "file:///C:/dir/Other%20Book.xlsx", "../Data/Q1.xlsx",
                                    "/opt/add-ins/tools.xla"};
    notation.oneRowTables = {"Single"};
    notation.workbookFolder = "/home/ann/Reports/";
    const std::string typed = "=" + std::string(reinterpret_cast<const char*>(data), size);
    std::string stored;
    try {
        stored = formula::toFileForm(typed, notation);
    } catch (const formula::FormulaError&) {
        return 0;
    }
    const std::string shown = formula::toDisplay(stored, notation);
    try {
        const std::string again = formula::toFileForm(shown, notation);
        const bool silentIntersection = stored.find("_xlfn.SINGLE(") != std::string::npos;
        if ((again != stored && !silentIntersection) || formula::toDisplay(again, notation) != shown)
            std::abort();
    } catch (const formula::FormulaError&) {
        std::abort();
    }
    return 0;
}
