#pragma once

// What a text typed into a cell without a leading "=" becomes, as the spreadsheet application
// takes it: the same for every engine that writes cells.

#include <string>
#include <string_view>

namespace platform::spreadsheet::common {

struct TypedConstant
{
    enum class Kind { Empty, Number, Boolean, Error, String };
    Kind kind = Kind::Empty;
    // Number: the shortest text of the value kept (15 significant digits); Boolean: "1" or "0";
    // Error: the error literal ("#N/A"); String: the text.
    std::string text;
};

// A number when the text reads as one (surrounding spaces ignored, kept to 15 significant digits;
// plain decimals only: percentages, currency, dates and thousands separators stay text), TRUE or
// FALSE in any case, an error literal such as #N/A, and otherwise a string, kept exactly (a
// leading apostrophe only marks text and is dropped). The empty text empties the cell.
TypedConstant typedConstant(std::string_view text);

} // namespace platform::spreadsheet::common
