// Most stored formulas are shown exactly as stored. This pass finds that out in one sweep with
// no allocation, looking only for what the display conversion could change: prefixes ("_"),
// table and link references ("["), lower-case functions, references and constants, and numbers
// not in Excel's form. Whatever it is unsure about goes to the full conversion.

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

namespace platform::spreadsheet::formula {

namespace {

// After the opening quote at i: the position after the closing one, or npos.
std::size_t quotedEnd(std::string_view text, std::size_t i, char quote)
{
    for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] != quote)
            continue;
        if (j + 1 < text.size() && text[j + 1] == quote) {
            ++j;
            continue;
        }
        return j + 1;
    }
    return std::string_view::npos;
}

bool isLowerAscii(char c)
{
    return c >= 'a' && c <= 'z';
}

// A number starting at i that Excel would write differently (1.0, 007, 1E3, .5, too many
// digits); `end` receives where the digits stop.
bool numberMayChange(std::string_view text, std::size_t i, std::size_t& end)
{
    std::size_t j = i;
    while (j < text.size() && isDigit(text[j]))
        ++j;
    end = j;
    if (j == i || j - i > 15 || (text[i] == '0' && j - i > 1))
        return true;
    if (j == text.size())
        return false;
    const char next = text[j];
    if (next == '.') {
        std::size_t k = j + 1;
        while (k < text.size() && isDigit(text[k]))
            ++k;
        end = k;
        if (k == j + 1 || text[k - 1] == '0' || k - i > 16)
            return true;
        return k < text.size() && isWordChar(text[k]);
    }
    // A letter after the digits: an exponent, a sheet name such as 2019!, or something odd.
    return isWordChar(next);
}

// A word with a lower-case letter: shown differently if it reads as a cell, a column range, a
// constant or a function.
bool lowerCaseWordMayChange(std::string_view word, char before, char next)
{
    if (next == '(' || next == '[')
        return true;
    CellParts parts;
    if (parseCellParts(word, parts))
        return parts.row > 0 || next == ':' || before == ':';
    return equalsIgnoringCase(word, "TRUE") || equalsIgnoringCase(word, "FALSE");
}

// Whether the word begins with a cell reference followed by ".".
bool cellBeforeDot(std::string_view word)
{
    const std::size_t dot = word.find('.');
    CellParts parts;
    return dot != std::string_view::npos && parseCellParts(word.substr(0, dot), parts) && parts.row > 0 &&
           parts.column > 0;
}

// sheetNameNeedsQuotes for a word the tokenizer reads as a name, answered without a look at
// the usual names (Sheet2, Data): only a name that begins with R, C, a digit or "." may read as
// a reference, or one of one to three letters and a digit.
bool wordNeedsQuotes(std::string_view word)
{
    const char first = toUpperAscii(word.front());
    std::size_t letters = 0;
    while (letters < word.size() && letters < 3 && isAsciiLetter(word[letters]))
        ++letters;
    if (first == 'R' || first == 'C' || !isAsciiLetter(first) ||
        (letters < word.size() && isDigit(word[letters])))
        return sheetNameNeedsQuotes(word);
    for (const char c : word) {
        if (c == '$' || c == '\\' || c == '?')
            return true;
    }
    return false;
}

std::size_t wordEndAt(std::string_view text, std::size_t i)
{
    while (i < text.size() && isWordChar(text[i]))
        ++i;
    return i;
}

// A sheet prefix whose name begins at `begin` and whose first word ends at `end` (Sheet1!,
// Sheet1:Sheet3!) that Excel writes differently: it must be quoted. False when the word
// begins no sheet prefix.
bool unquotedSheetMayChange(std::string_view text, std::size_t begin, std::size_t end)
{
    const std::string_view first = text.substr(begin, end - begin);
    if (end < text.size() && text[end] == '!')
        return wordNeedsQuotes(first);
    if (end + 1 >= text.size() || text[end] != ':' || !isWordChar(text[end + 1]))
        return false;
    const std::size_t secondEnd = wordEndAt(text, end + 1);
    return secondEnd < text.size() && text[secondEnd] == '!' &&
           (wordNeedsQuotes(first) || wordNeedsQuotes(text.substr(end + 1, secondEnd - end - 1)));
}

// A quoted sheet prefix ('My sheet'!, 'Jan:Dec'!) whose quotes Excel leaves out: its names hold
// only ASCII name characters and need no quotes.
bool quotedSheetMayChange(std::string_view quotedName)
{
    for (const char c : quotedName) {
        if (!(isAsciiLetter(c) || isDigit(c) || c == '_' || c == '.' || c == ':'))
            return false;
    }
    const std::size_t colon = quotedName.find(':');
    return !sheetNameNeedsQuotes(quotedName.substr(0, colon)) &&
           (colon == std::string_view::npos || !sheetNameNeedsQuotes(quotedName.substr(colon + 1)));
}

} // namespace

bool mayNeedDisplayConversion(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            const std::size_t end = quotedEnd(text, i, c);
            if (end == std::string_view::npos)
                return c == '\'' && text.find('[', i) != std::string_view::npos;
            // A quoted sheet prefix may hold a link number, '[1]My sheet'!, or need no quotes.
            if (c == '\'' && text.substr(i, end - i).find('[') != std::string_view::npos)
                return true;
            if (c == '\'' && end < text.size() && text[end] == '!' &&
                quotedSheetMayChange(text.substr(i + 1, end - i - 2)))
                return true;
            i = end;
        } else if (c == '_' || c == '[') {
            return true;
        } else if (c == '#') {
            // An error value such as #N/A is shown upper case; a lone "#" is the spill operator.
            const std::size_t length = errorLiteralLength(text.substr(i));
            for (std::size_t j = i; j < i + length; ++j) {
                if (isLowerAscii(text[j]))
                    return true;
            }
            i += length > 0 ? length : 1;
        } else if (isDigit(c)) {
            std::size_t end = i;
            if (numberMayChange(text, i, end))
                return true;
            // A sheet name that begins with a digit (2019!A1) is shown quoted.
            if (end < text.size() && (text[end] == '!' || text[end] == ':') &&
                unquotedSheetMayChange(text, i, wordEndAt(text, i)))
                return true;
            i = end;
        } else if (c == '.') {
            if (i + 1 < text.size() && isDigit(text[i + 1]))
                return true;
            ++i;
        } else if (isWordStart(c)) {
            std::size_t end = i;
            bool lower = false;
            bool dot = false;
            while (end < text.size() && isWordChar(text[end])) {
                if (text[end] == '_')
                    return true;
                lower = lower || isLowerAscii(text[end]);
                dot = dot || text[end] == '.';
                ++end;
            }
            const char next = end < text.size() ? text[end] : '\0';
            const std::string_view word = text.substr(i, end - i);
            const char before = i > 0 ? text[i - 1] : '\0';
            if (next != '!' && lower && lowerCaseWordMayChange(word, before, next))
                return true;
            // A cell with fields of a linked data type (A2.Price) is read token by token.
            if (dot && next != '!' && next != '(' && cellBeforeDot(word))
                return true;
            if ((next == '!' || next == ':') && unquotedSheetMayChange(text, i, end))
                return true;
            if (next == '(' && word.size() == 11 && equalsIgnoringCase(word, "ANCHORARRAY"))
                return true;
            i = end;
        } else {
            ++i;
        }
    }
    return false;
}

} // namespace platform::spreadsheet::formula
