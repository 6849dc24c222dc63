// Any text typed as a formula: refused with a FormulaError or stored; what is stored must show
// a text that, typed again, is accepted and stored the same way.

#include "platform/spreadsheet/formula/Formula.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace formula = platform::spreadsheet::formula;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    formula::Notation notation;
    notation.enclosingTable = "Table1";
    notation.externalLinkTargets = {"Book.xlsx", "file:///C:/dir/Other%20Book.xlsx"};
    const std::string typed = "=" + std::string(reinterpret_cast<const char*>(data), size);
    std::string stored;
    try {
        stored = formula::toFileForm(typed, notation);
    } catch (const formula::FormulaError&) {
        return 0;
    }
    const std::string shown = formula::toDisplay(stored, notation);
    try {
        if (formula::toFileForm(shown, notation) != stored)
            std::abort();
    } catch (const formula::FormulaError&) {
        std::abort();
    }
    return 0;
}
