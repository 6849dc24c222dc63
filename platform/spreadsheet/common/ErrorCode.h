#pragma once

namespace platform::spreadsheet::common {

// The text of a cell error by the code the binary workbook formats store for it (the same codes in
// .xls and .xlsb records and formula tokens), or nullptr for a code outside the seven every
// version knows. #GETTING_DATA (0x2B) is left to the readers that take it.
inline const char* errorCodeText(unsigned char code)
{
    switch (code) {
    case 0x00:
        return "#NULL!";
    case 0x07:
        return "#DIV/0!";
    case 0x0F:
        return "#VALUE!";
    case 0x17:
        return "#REF!";
    case 0x1D:
        return "#NAME?";
    case 0x24:
        return "#NUM!";
    case 0x2A:
        return "#N/A";
    default:
        return nullptr;
    }
}

} // namespace platform::spreadsheet::common
