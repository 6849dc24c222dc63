/*
 * Rewrites formula text between the OOXML form that LibreOffice prints, the form Excel writes and
 * the form LibreOffice's parser must be given, and reads LibreOffice's own notation for error
 * constants and for a key that ignores the cell's position. excelFileForm and officeFileForm walk
 * the token list of formula::tokenize and copy each token's text, changing only a few kinds of
 * token. errorConstants and positionFreeKey scan the raw characters instead, skipping quoted
 * strings and sheet names, in which a doubled quote stands for one quote. positionFreeKey gives
 * nullopt for anything it cannot read with certainty.
 */
#include "platform/spreadsheet/uno/FormulaText.h"

#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/SheetPrefix.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <algorithm>
#include <cstdint>

namespace platform::libreoffice {

namespace formula = spreadsheet::formula;

namespace {

// LibreOffice names the analysis functions after their add-in ("com.sun.star.sheet.addin.
// Analysis.getYearfrac"); the ones of other programs' .ods files keep that program's prefix
// ("com.microsoft.betadist"). Excel's name is what follows.
constexpr std::string_view AddInPrefixes[] = {"COM.SUN.STAR.SHEET.ADDIN.ANALYSIS.GET", "COM.MICROSOFT."};

std::optional<std::string> excelFunctionName(std::string_view name)
{
    // Prefixes are compared ignoring case, and the name must be longer than the prefix, so a bare
    // prefix gives nullopt; "com.microsoft.betadist" gives "BETADIST".
    for (std::string_view prefix : AddInPrefixes)
        if (name.size() > prefix.size() && formula::startsWithIgnoringCase(name, prefix)) {
            std::string out(name.substr(prefix.size()));
            for (char& c : out)
                c = formula::toUpperAscii(c);
            return out;
        }
    return std::nullopt;
}

} // namespace

std::string excelFileForm(std::string_view printed)
{
    // Token offsets index into `printed`, so each token's text is a view of the input and the
    // output is built by appending one token at a time.
    std::vector<formula::Token> tokens = formula::tokenize(printed);
    std::string out;
    out.reserve(printed.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::string_view text = printed.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
        if (tokens[i].kind == formula::TokenKind::Function) {
            if (std::optional<std::string> name = excelFunctionName(text)) {
                out += *name;
                continue;
            }
        }
        // LibreOffice's union operator; Excel's is the comma (inside parentheses).
        if (tokens[i].kind == formula::TokenKind::Unknown && text == "~") {
            out += ',';
            continue;
        }
        // A sheet name that reads as a cell reference or holds spaces is quoted.
        if (tokens[i].kind == formula::TokenKind::Sheet && text.size() > 1 && text.front() != '\'' &&
            text.find_first_of("[:") == std::string_view::npos) {
            // sheetPrefix gets the name without the token's last character, its separator; names
            // already quoted, or holding '[' or ':', were copied unchanged by the test above.
            out += formula::sheetPrefix(text.substr(0, text.size() - 1));
            continue;
        }
        // TRUE() or FALSE() with no arguments keeps its name, and i += 2 skips both parenthesis
        // tokens, so "=IF(A1,TRUE(),0)" becomes "=IF(A1,TRUE,0)"; with arguments it is copied as
        // printed.
        if (tokens[i].kind == formula::TokenKind::Function &&
            (formula::equalsIgnoringCase(text, "TRUE") || formula::equalsIgnoringCase(text, "FALSE")) &&
            i + 2 < tokens.size() && tokens[i + 1].kind == formula::TokenKind::OpenParen &&
            tokens[i + 2].kind == formula::TokenKind::CloseParen) {
            out += text;
            i += 2;
            continue;
        }
        // When canonicalNumber gives nullopt, the literal falls through and is copied as printed.
        if (tokens[i].kind == formula::TokenKind::Number) {
            if (auto canonical = formula::canonicalNumber(text)) {
                out += *canonical;
                continue;
            }
        }
        out += text;
    }
    return out;
}

std::string officeFileForm(std::string_view fileForm)
{
    std::string out;
    // A little extra room for the "()" that bare booleans gain.
    out.reserve(fileForm.size() + 8);
    // For each open parenthesis: whether it groups (a comma in it is the union operator) rather
    // than holding a function's arguments. Braces hold array constants, whose commas stay.
    std::vector<bool> grouping;
    int braces = 0; // within an array constant, where TRUE and FALSE are values of their own
    formula::TokenKind previous = formula::TokenKind::Space;
    for (const formula::Token& token : formula::tokenize(fileForm)) {
        std::string_view text = fileForm.substr(token.begin, token.end - token.begin);
        switch (token.kind) {
        case formula::TokenKind::OpenParen:
            // A parenthesis right after a function name holds arguments; any other groups, so
            // "=SUM((A1,B1))" becomes "=SUM((A1~B1))", the call keeping its own commas.
            grouping.push_back(previous != formula::TokenKind::Function);
            break;
        case formula::TokenKind::OpenBrace:
            // A brace counts as not grouping, so commas directly inside an array constant are
            // copied; braces counts the nesting for the boolean rule below.
            grouping.push_back(false);
            ++braces;
            break;
        case formula::TokenKind::CloseBrace:
            // Clamped at zero, and the pops are guarded, so unbalanced closing brackets cannot
            // underflow.
            braces = std::max(0, braces - 1);
            if (!grouping.empty())
                grouping.pop_back();
            break;
        case formula::TokenKind::CloseParen:
            if (!grouping.empty())
                grouping.pop_back();
            break;
        default:
            break;
        }
        // Only the innermost open bracket decides; a comma outside all brackets is copied as it
        // is.
        if (token.kind == formula::TokenKind::Comma && !grouping.empty() && grouping.back())
            out += '~';
        else
            out += text;
        // =IF(A1,TRUE,0) becomes =IF(A1,TRUE(),0), while {TRUE,FALSE} is left as it is.
        if (token.kind == formula::TokenKind::Bool && braces == 0)
            out += "()";
        // Spaces are skipped, so the kind before a parenthesis is that of the last token that is
        // not a space.
        if (token.kind != formula::TokenKind::Space)
            previous = token.kind;
    }
    return out;
}

std::vector<std::string> errorConstants(std::string_view text)
{
    // Unlike positionFreeKey's list this one holds #REF!, because a deleted reference is told
    // apart from the constant by its neighbouring characters below.
    static constexpr std::string_view errors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                  "#NAME?", "#NUM!",   "#N/A"};
    std::vector<std::string> found;
    // Quoted text is skipped whole; a doubled quote inside does not end it, so "a""#N/A" yields
    // nothing. An unclosed quote ends the scan.
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            std::size_t end = i + 1;
            while (end < text.size() && !(text[end] == c && (end + 1 == text.size() || text[end + 1] != c)))
                end += text[end] == c ? 2 : 1;
            i = end + 1;
            continue;
        }
        if (c != '#') {
            ++i;
            continue;
        }
        std::string_view match;
        // No entry is a prefix of another, so at most one matches; an unmatched '#' advances by
        // one byte.
        for (std::string_view error : errors)
            if (text.substr(i, error.size()) == error)
                match = error;
        if (match.empty()) {
            ++i;
            continue;
        }
        char before = i > 0 ? text[i - 1] : '\0';
        char after = i + match.size() < text.size() ? text[i + match.size()] : '\0';
        // A match right after '$', '.' or '!', or right before '#' or '$', is part of a reference
        // such as $#REF!#REF! or Sheet1.#REF!; beside ':' only #REF! counts as a range end.
        // =IF(A1;#N/A;0) gives {"#N/A"}.
        bool reference = before == '$' || before == '.' || before == '!' || after == '#' || after == '$' ||
                         (before == ':' && match == "#REF!") || (after == ':' && match == "#REF!");
        if (!reference)
            found.emplace_back(match);
        // The whole match is stepped over, so its characters are never scanned again.
        i += match.size();
    }
    return found;
}

namespace {

bool isWordByte(char c)
{
    // Bytes from 0x80 up count as word bytes, so UTF-8 names stay in one word, and '.' and '$'
    // keep $Sheet1.$A$1 together.
    auto u = static_cast<unsigned char>(c);
    return formula::isAsciiLetter(c) || formula::isDigit(c) || c == '_' || c == '.' || c == '$' ||
           c == '\\' || c == '?' || u >= 0x80;
}

// 12, 1.5, .5, 1E (its exponent follows as separate characters)
bool isNumberStart(std::string_view word)
{
    // Digits and dots with at least one digit, and at most a final E: "1.5" and "1E" pass, while
    // "." and "A1" do not.
    bool digit = false;
    std::size_t i = 0;
    while (i < word.size() && (formula::isDigit(word[i]) || word[i] == '.'))
        digit |= formula::isDigit(word[i++]);
    return digit && (i == word.size() || (i + 1 == word.size() && (word[i] == 'E' || word[i] == 'e')));
}

using Part = spreadsheet::CellParts;

// "$A$1", "A", "$1" within the largest sheet; nullopt for anything else.
std::optional<Part> refPart(std::string_view text)
{
    Part part;
    if (!spreadsheet::parseCellParts(text, part))
        return std::nullopt;
    return part;
}

// Letters then digits, each with an optional "$": what a cell reference looks like.
bool isCellShaped(std::string_view word)
{
    // An optional '$', at least one letter, an optional '$', then digits that end the word:
    // "$AB$12" passes, while "AB" and "A1B" do not.
    std::size_t i = word.empty() || word[0] != '$' ? 0 : 1;
    std::size_t letters = i;
    while (i < word.size() && formula::isAsciiLetter(word[i]))
        ++i;
    if (i == letters)
        return false;
    if (i < word.size() && word[i] == '$')
        ++i;
    std::size_t digits = i;
    while (i < word.size() && formula::isDigit(word[i]))
        ++i;
    return i > digits && i == word.size();
}

void appendOffset(std::string& key, char axis, bool absolute, std::int32_t value, std::int32_t origin)
{
    // Absolute parts keep their number, and relative ones become the distance from the cell: row 5
    // from row 3 gives "R[2]", while $5 gives "R5".
    key += axis;
    key += absolute ? std::to_string(value) : "[" + std::to_string(value - origin) + "]";
}

} // namespace

std::optional<std::string> positionFreeKey(std::string_view text, std::int32_t row, std::int32_t column)
{
    if (text.empty() || text.front() != '=')
        return std::nullopt; // "{=...}": an array formula
    // The key is built during the scan: constants, operators and names are copied, and each cell
    // reference is replaced by its R/C form.
    std::string key;
    key.reserve(text.size() + 16);
    std::size_t i = 0;
    char previous = 0; // the last character that is not a space
    while (i < text.size()) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            std::size_t end = i + 1;
            while (end < text.size() && !(text[end] == c && (end + 1 == text.size() || text[end + 1] != c)))
                end += text[end] == c ? 2 : 1;
            // An unclosed quote cannot be read; a closed one is copied whole, with its quotes,
            // since strings and quoted sheet names do not depend on the cell.
            if (end >= text.size())
                return std::nullopt;
            key.append(text.substr(i, end + 1 - i));
            i = end + 1;
            previous = c;
            if (c == '\'' && i < text.size() && text[i] == '#')
                return std::nullopt; // 'file:///...'#$Sheet1.A1: another workbook
            continue;
        }
        if (c == '#') {
            // #REF! is not in this list, so it reaches the check below and gives nullopt.
            for (std::string_view error : {"#NULL!", "#DIV/0!", "#VALUE!", "#NAME?", "#NUM!", "#N/A"}) {
                if (text.substr(i, error.size()) == error) {
                    key.append(error);
                    i += error.size();
                    previous = error.back();
                    break;
                }
            }
            // If nothing matched, i still points at the '#' and the text is refused; a constant
            // followed at once by '#' is refused as well.
            if (previous == '#' || (i < text.size() && text[i] == '#'))
                return std::nullopt; // #REF! and anything unknown
            continue;
        }
        if (c == '[' || c == ']' || c == '{' || c == '}')
            return std::nullopt; // table references; array constants are rare enough to print
        // Operators and spaces are copied byte by byte; spaces never become `previous`, so a colon
        // before spaces still counts for the word after them.
        if (!isWordByte(c)) {
            key += c;
            if (c != ' ')
                previous = c;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isWordByte(text[end]))
            ++end;
        std::string_view word = text.substr(i, end - i);
        if (end < text.size() && text[end] == '(') { // a function
            key.append(word);
            i = end;
            previous = word.back();
            continue;
        }
        // A number stays a number unless a colon stands on either side, spaces skipped; in 1:3 the
        // digits are whole rows and go on to the reference code below.
        if (isNumberStart(word)) {
            if (word.back() == 'E' || word.back() == 'e') { // the exponent: sign and digits
                if (end < text.size() && (text[end] == '+' || text[end] == '-'))
                    ++end;
                while (end < text.size() && formula::isDigit(text[end]))
                    ++end;
            }
            std::size_t after = end;
            while (after < text.size() && text[after] == ' ')
                ++after;
            if (previous != ':' && (after == text.size() || text[after] != ':')) {
                key.append(text.substr(i, end - i));
                i = end;
                previous = text[end - 1];
                continue;
            }
        }
        // The sheet is everything up to the last '.', so "$Sheet1.$A$1" splits into "$Sheet1." and
        // "$A$1"; the sheet text is copied unchanged.
        std::string_view sheet, reference = word;
        if (std::size_t dot = word.rfind('.'); dot != std::string_view::npos) {
            sheet = word.substr(0, dot + 1);
            reference = word.substr(dot + 1);
        }
        std::optional<Part> part = refPart(reference);
        bool nextToColon = previous == ':' || (end < text.size() && text[end] == ':');
        if (!part) {
            // A word that is no cell part but carries a sheet or ends a range cannot be read with
            // certainty.
            if (!sheet.empty() || nextToColon)
                return std::nullopt;
            // A defined name: the same text wherever it stands. Something shaped like a cell
            // but beyond the sheet's edge is not understood.
            if (isCellShaped(word))
                return std::nullopt;
            key.append(word);
        } else {
            // A row or column of 0 is an axis the text lacks, as in the column A of A:C; only the
            // axes present get an R or C part.
            bool whole = part->row == 0 || part->column == 0;
            if (whole && !nextToColon) {
                key.append(word); // a defined name such as "AB" or a plain number
            } else {
                // For the cell at row 3, column 2, "=B5+1" gives "=R[2]C[0]+1", and "=$B$5" gives
                // "=R5C2".
                key.append(sheet);
                if (part->row != 0)
                    appendOffset(key, 'R', part->rowAbsolute, part->row, row);
                if (part->column != 0)
                    appendOffset(key, 'C', part->columnAbsolute, part->column, column);
            }
        }
        // The word's last byte becomes `previous`, so the word after a ':' knows it ends a range.
        i = end;
        previous = word.back();
    }
    return key;
}

} // namespace platform::libreoffice
