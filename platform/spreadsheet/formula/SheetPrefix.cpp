#include "platform/spreadsheet/formula/SheetPrefix.h"

#include "platform/spreadsheet/formula/Tokenizer.h"

namespace platform::spreadsheet::formula {

std::string sheetPrefix(std::string_view name)
{
    bool quote = name.empty() || isDigit(name.front());
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (!(isAsciiLetter(c) || isDigit(c) || c == '_' || c == '.' || u >= 0x80))
            quote = true;
    }
    CellParts parts;
    quote = quote || parseCellParts(name, parts);
    if (!quote)
        return std::string(name) + "!";
    std::string out = "'";
    for (const char c : name) {
        out.push_back(c);
        if (c == '\'')
            out.push_back('\'');
    }
    return out + "'!";
}

} // namespace platform::spreadsheet::formula
