/*
 * Writes a sheet name as a formula prefix and takes such prefixes apart again.
 * sheetNameNeedsQuotes combines a character check, rules on the first character, an A1 parse and
 * the R1C1 test below; sheetPrefix quotes through quotedName only when it answers yes.
 * splitSheetPrefix reverses the quoting, then separates folder, bracketed workbook and sheet.
 */
#include "platform/spreadsheet/formula/SheetPrefix.h"

#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <cstdint>

namespace platform::spreadsheet::formula {

namespace {

// The digits at i as a number no larger than `limit`, or 0 when there are none or it is larger;
// `i` moves past them.
std::int32_t numberAt(std::string_view text, std::size_t& i, std::int32_t limit)
{
    // Held in 64 bits so that value * 10 plus a digit cannot overflow before it is compared with
    // the 32-bit limit.
    std::int64_t value = 0;
    const std::size_t begin = i;
    while (i < text.size() && isDigit(text[i])) {
        value = value * 10 + (text[i] - '0');
        if (value > limit)
            return 0;
        ++i;
    }
    // No digits and a zero number both give 0, so callers cannot tell "R" from "R0"; they only
    // call it when a digit follows.
    return i > begin ? static_cast<std::int32_t>(value) : 0;
}

// A reference in R1C1 notation without brackets: R, C, R2, C3, RC, R2C3, RC3, R2C (any case).
bool isR1C1Reference(std::string_view name)
{
    std::size_t i = 0;
    bool any = false;
    if (i < name.size() && toUpperAscii(name[i]) == 'R') {
        ++i;
        any = true;
        // Digits after R must be a row from 1 to MaxRows: "R0" or "R9999999" makes the name no
        // reference, so it needs no quotes.
        if (i < name.size() && isDigit(name[i]) && numberAt(name, i, MaxRows) == 0)
            return false;
    }
    if (i < name.size() && toUpperAscii(name[i]) == 'C') {
        ++i;
        any = true;
        if (i < name.size() && isDigit(name[i]) && numberAt(name, i, MaxColumns) == 0)
            return false;
    }
    // `any` rejects an empty name, and the position check rejects trailing text: "R2X" stops at X,
    // while "RC3" reaches the end.
    return any && i == name.size();
}

} // namespace

bool holdsOnlyNameCharacters(std::string_view text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Every byte of a multi-byte UTF-8 character is at least 0x80, so non-ASCII names pass
        // byte by byte.
        if (!(isAsciiLetter(c) || isDigit(c) || c == '_' || c == '.' || u >= 0x80))
            return false;
    }
    return true;
}

bool sheetNameNeedsQuotes(std::string_view name)
{
    CellParts parts;
    // An A1 parse counts only when it yields both a row and a column.
    return name.empty() || !holdsOnlyNameCharacters(name) || isDigit(name.front()) || name.front() == '.' ||
           (parseCellParts(name, parts) && parts.row > 0 && parts.column > 0) || isR1C1Reference(name);
}

std::string quotedName(std::string_view text)
{
    std::string out = "'";
    for (const char c : text) {
        out.push_back(c);
        if (c == '\'')
            out.push_back('\'');
    }
    out += "'";
    return out;
}

std::string sheetPrefix(std::string_view name)
{
    return (sheetNameNeedsQuotes(name) ? quotedName(name) : std::string(name)) + "!";
}

std::optional<SheetPrefixParts> splitSheetPrefix(std::string_view token)
{
    if (token.size() < 2 || token.back() != '!')
        return std::nullopt;
    SheetPrefixParts prefix;
    std::string body;
    if (token.front() == '\'') {
        // The closing quote must stand just before "!", and "'!" is too short to hold both quotes.
        if (token.size() < 3 || token[token.size() - 2] != '\'')
            return std::nullopt;
        prefix.quoted = true;
        const std::string_view inner = token.substr(1, token.size() - 3);
        body.reserve(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) {
            body.push_back(inner[i]);
            // A doubled quote becomes one, so 'O''Brien'! gives O'Brien; a lone quote is kept.
            if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'')
                ++i;
        }
    } else {
        body = std::string(token.substr(0, token.size() - 1));
    }
    std::size_t open = std::string::npos;
    std::size_t close = std::string::npos;
    if (body.size() > 1 && body[0] == '[' && body[1] == '\'') {
        // An address in quotes, an inner quote doubled: up to the quote before "]".
        for (std::size_t i = 2; i < body.size(); ++i) {
            if (body[i] != '\'')
                continue;
            if (i + 1 < body.size() && body[i + 1] == '\'') {
                ++i;
                continue;
            }
            // A quote not followed by "]" ends the address without a book, and the whole body
            // becomes the sheet.
            if (i + 1 < body.size() && body[i + 1] == ']') {
                open = 0;
                close = i + 1;
            }
            break;
        }
    } else {
        close = body.rfind(']');
        // The check on close == 0 keeps close - 1 from wrapping around.
        open = close == std::string::npos || close == 0 ? std::string::npos : body.rfind('[', close - 1);
    }
    if (open == std::string::npos || close == std::string::npos) {
        prefix.sheet = std::move(body);
        return prefix;
    }
    prefix.hasBook = true;
    // Everything before the "[" is the folder, "C:\dir\" for "'C:\dir\[Book.xlsx]Sheet1'!".
    prefix.path = body.substr(0, open);
    prefix.book = body.substr(open + 1, close - open - 1);
    prefix.sheet = body.substr(close + 1);
    return prefix;
}

} // namespace platform::spreadsheet::formula
