#include "platform/spreadsheet/formula/Formula.h"

namespace platform::spreadsheet::formula {

std::string toFileForm(std::string_view displayText, const Notation&)
{
    if (displayText.empty() || displayText.front() != '=')
        throw FormulaError("a formula begins with \"=\"");
    return std::string(displayText.substr(1));
}

} // namespace platform::spreadsheet::formula
