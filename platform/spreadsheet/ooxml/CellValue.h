#pragma once

// What an edited cell becomes, and its <c> element in a worksheet part.

#include <string>
#include <string_view>

namespace platform::ooxml {

struct CellContent
{
    enum class Kind { Empty, Formula, Number, Boolean, Error, String };
    Kind kind = Kind::Empty;
    // Formula: the file form, without "="; Number: the value as stored; Boolean: "1" or "0";
    // Error: the error literal ("#N/A"); String: the text.
    std::string text;
};

// A text without a leading "=" as the spreadsheet application takes it when typed: a number
// when it reads as one (surrounding spaces ignored, kept to 15 significant digits), TRUE or FALSE
// in any case, an error literal such as #N/A, and otherwise a string, kept exactly (a leading
// apostrophe only marks text and is dropped). The empty text empties the cell.
CellContent constantFromText(std::string_view text);

// The <c> element holding `content` at `address`. `prefix` is the namespace prefix the sheet's
// elements are written with ("" for none); `keptAttributes` is the raw text of the old cell's
// attributes that stay (style, phonetic flag), each with its leading space.
std::string cellElement(std::string_view prefix, std::string_view address, std::string_view keptAttributes,
                        const CellContent& content);

} // namespace platform::ooxml
