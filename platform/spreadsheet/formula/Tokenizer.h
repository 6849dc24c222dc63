#pragma once

// The lexical pieces of an Excel formula (en-US, A1 notation), as positions into the text. The
// same tokenizer serves the file form and the display form: they differ only in details the
// conversions look at (prefixes, "[N]" links, "@" in table references).

#include "platform/spreadsheet/CellAddress.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::spreadsheet::formula {

enum class TokenKind : std::uint8_t {
    Space,      // spaces, tabs and line breaks: layout, or the intersection operator
    String,     // "text" with doubled quotes, the quotes included
    Number,     // 12, 1.5, .5, 1E+3
    Bool,       // TRUE or FALSE not followed by "("
    Error,      // #N/A, #REF!, ...
    Operator,   // + - * / ^ & = <> <= >= < > % : @ #
    Comma,      // argument separator or union, column separator in arrays
    Semicolon,  // row separator in array constants
    OpenParen,  // (
    CloseParen, // )
    OpenBrace,  // {
    CloseBrace, // }
    Function,   // a name directly followed by "(" (the parenthesis is the next token)
    Name,       // a defined name, a LET/LAMBDA parameter or an unknown word
    Cell,       // A1, $A$1, xfd1048576
    Column,     // one side of a whole-column range such as A:C
    Row,        // one side of a whole-row range such as 1:1
    Sheet,      // everything up to and including "!": Sheet1!, 'Q1 ''23'!, [1]Sheet1!, [1]!, S1:S3!
    Table,      // a structured reference: Table1[...], or [...] inside a table
    Field,      // a field of a linked data type after a cell or table reference: .Price, .[Field name]
    Unknown     // a character the language does not know, kept as it is
};

struct Token
{
    TokenKind kind;
    std::uint32_t begin;
    std::uint32_t end;
};

// Splits the text into tokens that cover it completely and in order. Never fails: whatever it
// does not understand becomes Unknown (or, for an unterminated string or bracket, runs to the end).
std::vector<Token> tokenize(std::string_view text);

// Whether `piece`, written in place of tokens[index] of `text`, reads as one token of that token's
// kind, with every other token read as before (0.2 in place of .2 in ".2:S!A1" reads as part of
// a sheet name; 1 in place of 1.0 in "1.0:5" as a row).
bool readsInPlace(std::string_view text, const std::vector<Token>& tokens, std::size_t index,
                  std::string_view piece);

// The length of the error value (#N/A, #REF!, ...) the text begins with, any case, or 0.
std::size_t errorLiteralLength(std::string_view text);

// The parts of a Cell, Column or Row token, and column letters: the sheet's own addresses.
using spreadsheet::appendColumnLetters;
using spreadsheet::CellParts;
using spreadsheet::parseCellParts;

// Character classes, looked up once per byte: the tokenizer runs over every formula of a sheet.
enum CharClass : std::uint8_t { WordChar = 1, WordStart = 2, SpaceChar = 4 };

constexpr std::array<std::uint8_t, 256> makeCharClasses()
{
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        // Bytes of multi-byte UTF-8 sequences count as letters, as Excel allows names in any
        // script.
        const bool start = letter || c == '_' || c == '\\' || c == '$' || c >= 0x80;
        const bool word = start || digit || c == '.' || c == '?';
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        classes[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
            (word ? WordChar : 0) | (start ? WordStart : 0) | (space ? SpaceChar : 0));
    }
    return classes;
}

inline constexpr std::array<std::uint8_t, 256> CharClasses = makeCharClasses();

// Characters that continue a word: a name, a function name, a cell reference or an unquoted
// sheet name.
inline bool isWordChar(char c)
{
    return CharClasses[static_cast<unsigned char>(c)] & WordChar;
}

inline bool isWordStart(char c)
{
    return CharClasses[static_cast<unsigned char>(c)] & WordStart;
}

inline bool isSpace(char c)
{
    return CharClasses[static_cast<unsigned char>(c)] & SpaceChar;
}

inline bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline char toUpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Case-insensitive comparison of ASCII texts (other bytes compare exactly).
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

} // namespace platform::spreadsheet::formula
