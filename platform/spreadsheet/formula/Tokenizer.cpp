/*
 * Splits formula text into tokens, each a kind plus begin and end byte offsets, using a Lexer that
 * walks the text once. step looks at the current byte and hands off to a helper. The helper finds
 * the token's extent, often by looking ahead with quotedEnd, bracketEnd, wordEnd or sheetEnd, then
 * calls emit, which records the token and moves the position to its end. Some decisions depend on
 * the token already emitted: a field needs a Cell, Table or Field just before it, and a word right
 * after a Sheet is never read as a range of sheets. readsInPlace tokenizes an edited text again to
 * check that a substitution keeps the token layout.
 */
#include "platform/spreadsheet/formula/Tokenizer.h"

#include "platform/spreadsheet/formula/Formula.h"

#include <algorithm>
#include <array>

namespace platform::spreadsheet::formula {

namespace {

// errorLiteralLength checks these in this order, case-insensitively, as prefixes of the remaining
// text, and the first match sets the length of the Error token.
constexpr std::array<std::string_view, 16> ErrorLiterals = {
    "#NULL!",  "#DIV/0!", "#VALUE!", "#REF!",     "#NAME?",    "#NUM!",     "#N/A",   "#GETTING_DATA",
    "#SPILL!", "#CALC!",  "#FIELD!", "#BLOCKED!", "#CONNECT!", "#UNKNOWN!", "#BUSY!", "#PYTHON!"};

class Lexer
{
public:
    explicit Lexer(std::string_view text) : m_text(text) {}

    // tokenize builds a fresh Lexer for each call, and run moves its vector out at the end.
    std::vector<Token> run()
    {
        // This only guesses the token count, about one token per three bytes plus a few, to save
        // reallocations, and has no effect on the result.
        m_tokens.reserve(m_text.size() / 3 + 4);
        // Every step emits at least one token that starts at m_pos and ends past it. The loop
        // therefore ends, and the tokens cover the text with no gaps or overlaps.
        while (m_pos < m_text.size())
            step();
        return std::move(m_tokens);
    }

private:
    // Past the end this answers '\0', which no class test or comparison below accepts, so
    // lookahead needs no bounds checks.
    char at(std::size_t i) const { return i < m_text.size() ? m_text[i] : '\0'; }

    void emit(TokenKind kind, std::size_t end)
    {
        // Each token begins where the previous one ended, and offsets are stored as 32-bit values.
        m_tokens.push_back({kind, static_cast<std::uint32_t>(m_pos), static_cast<std::uint32_t>(end)});
        m_pos = end;
    }

    std::size_t wordEnd(std::size_t i) const
    {
        while (i < m_text.size() && isWordChar(m_text[i]))
            ++i;
        return i;
    }

    // After a quote at i: the position after the closing quote (doubled quotes are one
    // character), or npos when the text ends first.
    std::size_t quotedEnd(std::size_t i, char quote) const
    {
        for (std::size_t j = i + 1; j < m_text.size(); ++j) {
            if (m_text[j] != quote)
                continue;
            // A doubled quote is skipped as one escaped character. For "'a''b'" from 0, the pair
            // at 2 and 3 is skipped and the quote at 5 closes, giving 6.
            if (at(j + 1) == quote) {
                ++j;
                continue;
            }
            return j + 1;
        }
        return std::string_view::npos;
    }

    // After "[" at i: the position after its matching "]", nested brackets counted and "'"
    // escaping the next character, as in table references; the end of the text when unmatched.
    std::size_t bracketEnd(std::size_t i) const
    {
        // Depth starts at 0 because the first byte read is the opening '[' itself. For "[[a]]" the
        // second ']' brings depth back to 0 and the answer is 5.
        int depth = 0;
        for (std::size_t j = i; j < m_text.size(); ++j) {
            const char c = m_text[j];
            // An apostrophe skips the following byte, so an escaped "[" or "]" does not change the
            // depth.
            if (c == '\'') {
                ++j;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']') {
                if (--depth == 0)
                    return j + 1;
            }
        }
        return m_text.size();
    }

    // At i: an unquoted sheet name, or a range of them (Sheet1:Sheet3), followed by "!". Answers
    // the position after "!", or npos.
    std::size_t sheetEnd(std::size_t i) const { return sheetEndAfterWord(wordEnd(i)); }

    // The same, with the first word already read up to j.
    std::size_t sheetEndAfterWord(std::size_t j) const
    {
        // For "S1:S3!" the first word ends at ":", the second word is read, and "!" follows,
        // giving the position after "!". "A1:B2" has no "!" after B2, so it gives npos.
        if (at(j) == ':' && isWordChar(at(j + 1)))
            j = wordEnd(j + 1);
        return at(j) == '!' ? j + 1 : std::string_view::npos;
    }

    void step()
    {
        // The order of the branches matters. The field test comes before the number test, so ".P"
        // after a Cell is a Field while ".5" elsewhere is a Number.
        const char c = m_text[m_pos];
        if (isSpace(c)) {
            std::size_t j = m_pos;
            while (j < m_text.size() && isSpace(m_text[j]))
                ++j;
            emit(TokenKind::Space, j);
        } else if (c == '"') {
            const std::size_t end = quotedEnd(m_pos, '"');
            emit(TokenKind::String, end == std::string_view::npos ? m_text.size() : end);
        } else if (c == '\'') {
            quotedSheet();
        } else if (c == '#') {
            errorOrSpill();
        } else if (c == '[') {
            bracket();
        } else if (c == '.' && followsFieldOwner() && startsField(m_pos + 1)) {
            field();
        } else if (isDigit(c) || (c == '.' && isDigit(at(m_pos + 1)))) {
            numberOrRows();
        } else if (c == '$' && isDigit(at(m_pos + 1)) && rowRange()) {
            return;
        } else if (isWordStart(c)) {
            word();
        } else {
            punctuation(c);
        }
    }

    void punctuation(char c)
    {
        switch (c) {
        case ',':
            emit(TokenKind::Comma, m_pos + 1);
            return;
        case ';':
            emit(TokenKind::Semicolon, m_pos + 1);
            return;
        case '(':
            emit(TokenKind::OpenParen, m_pos + 1);
            return;
        case ')':
            emit(TokenKind::CloseParen, m_pos + 1);
            return;
        case '{':
            emit(TokenKind::OpenBrace, m_pos + 1);
            return;
        case '}':
            emit(TokenKind::CloseBrace, m_pos + 1);
            return;
        case '<':
            // "<>" and "<=" are one two-byte operator each; a lone "<" is one byte.
            emit(TokenKind::Operator, (at(m_pos + 1) == '>' || at(m_pos + 1) == '=') ? m_pos + 2 : m_pos + 1);
            return;
        case '>':
            emit(TokenKind::Operator, at(m_pos + 1) == '=' ? m_pos + 2 : m_pos + 1);
            return;
        case '+':
        case '-':
        case '*':
        case '/':
        case '^':
        case '&':
        case '=':
        case '%':
        case ':':
        case '@':
            emit(TokenKind::Operator, m_pos + 1);
            return;
        default:
            emit(TokenKind::Unknown, m_pos + 1);
            return;
        }
    }

    void quotedSheet()
    {
        const std::size_t end = quotedEnd(m_pos, '\'');
        // An unterminated quote becomes one Unknown token running to the end. Quoted text without
        // "!" right after it is Unknown up to its closing quote.
        if (end == std::string_view::npos)
            emit(TokenKind::Unknown, m_text.size());
        else if (at(end) == '!')
            emit(TokenKind::Sheet, end + 1);
        else
            emit(TokenKind::Unknown, end);
    }

    void errorOrSpill()
    {
        const std::size_t length = errorLiteralLength(m_text.substr(m_pos));
        // When no error literal matches, the lone "#" becomes a one-byte Operator.
        emit(length > 0 ? TokenKind::Error : TokenKind::Operator, m_pos + (length > 0 ? length : 1));
    }

    // "[1]Sheet1!", "[1]!", "['file:///x.xlsx']Sheet1!" and "[Book.xlsx]Sheet1!" name another
    // workbook; anything else in brackets is a table reference within the enclosing table.
    void bracket()
    {
        std::size_t close = std::string_view::npos;
        // In the quoted form "['…']" the quoted text must be followed at once by "]". Otherwise
        // the first "]" before any "[" closes the bracket, so nested brackets always end up as a
        // Table.
        if (at(m_pos + 1) == '\'') {
            const std::size_t end = quotedEnd(m_pos + 1, '\'');
            if (end != std::string_view::npos && at(end) == ']')
                close = end;
        } else {
            for (std::size_t j = m_pos + 1; j < m_text.size() && m_text[j] != '['; ++j) {
                if (m_text[j] == ']') {
                    close = j;
                    break;
                }
            }
        }
        // Requiring close > m_pos + 1 rejects "[]". For "[1]Sheet1!" close is 2, the byte at 3
        // starts a word, and sheetEnd gives 10, so one Sheet token covers "[1]Sheet1!".
        if (close != std::string_view::npos && close > m_pos + 1) {
            if (at(close + 1) == '!') {
                emit(TokenKind::Sheet, close + 2);
                return;
            }
            if (isWordChar(at(close + 1))) {
                const std::size_t end = sheetEnd(close + 1);
                if (end != std::string_view::npos) {
                    emit(TokenKind::Sheet, end);
                    return;
                }
            }
        }
        // Anything not matching a workbook prefix, such as "[@Company]", is a Table token up to
        // its matching "]", or to the end when unmatched.
        emit(TokenKind::Table, bracketEnd(m_pos));
    }

    // Whether the last token can own a field: A2.Price, [@Company].Price, A2.Location.Country.
    bool followsFieldOwner() const
    {
        if (m_tokens.empty() || m_tokens.back().end != m_pos)
            return false;
        const TokenKind last = m_tokens.back().kind;
        // A "." after any other token, such as ")", is not a field and falls through to the later
        // branches of step.
        return last == TokenKind::Cell || last == TokenKind::Table || last == TokenKind::Field;
    }

    // Whether a field name begins at i: a letter, "_" or a byte of a multi-byte character, or "[".
    bool startsField(std::size_t i) const
    {
        const char c = at(i);
        return c == '[' || isAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    }

    // At "." before a field: ".Price" up to the next "." or other character that is not a name's,
    // or ".[Field name]" up to its "]" ("'" escapes the next character, as in table references).
    void field()
    {
        std::size_t j = m_pos + 1;
        if (at(j) == '[') {
            // Inside ".[…]" an apostrophe skips the next byte. Because of that skip, j can pass
            // the end, and std::min clamps the token to the text.
            for (++j; j < m_text.size() && m_text[j] != ']'; ++j) {
                if (m_text[j] == '\'')
                    ++j;
            }
            emit(TokenKind::Field, std::min(j + 1, m_text.size()));
            return;
        }
        // A plain field stops at ".", so "A2.Location.Country" gives Cell, Field ".Location",
        // Field ".Country".
        while (j < m_text.size() && (isAsciiLetter(m_text[j]) || isDigit(m_text[j]) || m_text[j] == '_' ||
                                     static_cast<unsigned char>(m_text[j]) >= 0x80))
            ++j;
        emit(TokenKind::Field, j);
    }

    // At "$1" or "1": a whole-row range "1:5" emits Row, ":", Row. False when it is not one.
    bool rowRange()
    {
        auto rowPartEnd = [this](std::size_t i) {
            if (at(i) == '$')
                ++i;
            const std::size_t start = i;
            while (isDigit(at(i)))
                ++i;
            // A digit run followed by a word character or "(" is not a row, so "1A:5" and "1("
            // fail here. The digits must also pass parseCellParts.
            if (i == start || isWordChar(at(i)) || at(i) == '(')
                return std::string_view::npos;
            CellParts parts;
            return parseCellParts(m_text.substr(start, i - start), parts) ? i : std::string_view::npos;
        };
        const std::size_t first = rowPartEnd(m_pos);
        // For "1:5" the first part ends at 1 where ":" stands and the second ends at 3. The tokens
        // are Row "1", Operator ":", Row "5".
        if (first == std::string_view::npos || at(first) != ':')
            return false;
        const std::size_t second = rowPartEnd(first + 1);
        if (second == std::string_view::npos)
            return false;
        emit(TokenKind::Row, first);
        emit(TokenKind::Operator, first + 1);
        emit(TokenKind::Row, second);
        return true;
    }

    void numberOrRows()
    {
        if (isDigit(m_text[m_pos])) {
            // A digit-led word followed by "!", such as "2Q!", is a sheet prefix and is tried
            // before a row range or a number.
            const std::size_t sheet = sheetEnd(m_pos);
            if (sheet != std::string_view::npos) {
                emit(TokenKind::Sheet, sheet);
                return;
            }
            if (rowRange())
                return;
        }
        std::size_t j = m_pos;
        // The grammar is digits, then an optional "." and digits, then an exponent only when a
        // digit follows the "e" and optional sign. "1.5E+3x" gives Number "1.5E+3", and "1E" gives
        // Number "1" with "E" read next.
        while (isDigit(at(j)))
            ++j;
        if (at(j) == '.') {
            ++j;
            while (isDigit(at(j)))
                ++j;
        }
        if ((at(j) == 'e' || at(j) == 'E')) {
            std::size_t k = j + 1;
            if (at(k) == '+' || at(k) == '-')
                ++k;
            if (isDigit(at(k))) {
                while (isDigit(at(k)))
                    ++k;
                j = k;
            }
        }
        emit(TokenKind::Number, j);
    }

    bool isColumnWord(std::size_t begin, std::size_t end) const
    {
        CellParts parts;
        // A column word is one that parseCellParts accepts with row 0 and a positive column, for
        // letters-only text such as "C".
        return end > begin && parseCellParts(m_text.substr(begin, end - begin), parts) && parts.row == 0 &&
               parts.column > 0;
    }

    void word()
    {
        const std::size_t end = wordEnd(m_pos);
        const char next = at(end);
        // A word directly before "(" is a Function, even if it would also read as a cell.
        if (next == '(') {
            emit(TokenKind::Function, end);
            return;
        }
        // After a sheet prefix a word before ":" is the first cell of a range, not the first
        // sheet of a range of sheets: Sheet1!A1:Sheet1!B2.
        const bool afterSheet = !m_tokens.empty() && m_tokens.back().kind == TokenKind::Sheet;
        // After a Sheet token, a word before ":" is the first cell of a range, so "Sheet1!A1:B2"
        // keeps A1 as a Cell.
        if (next == '!' || (next == ':' && !afterSheet)) {
            const std::size_t sheet = sheetEndAfterWord(end);
            if (sheet != std::string_view::npos) {
                emit(TokenKind::Sheet, sheet);
                return;
            }
        }
        // A cell with a field of a linked data type: A2.Price, A2.[Field name].
        const std::string_view whole = m_text.substr(m_pos, end - m_pos);
        // A word includes "." because "." is a word character. It is split at the first dot only
        // when the part before it is a full cell with a field start after the dot: "A2.Price"
        // emits Cell "A2", and the next step reads ".Price".
        const std::size_t dot = whole.find('.');
        if (dot != std::string_view::npos && dot > 0 && startsField(m_pos + dot + 1)) {
            CellParts cell;
            if (parseCellParts(whole.substr(0, dot), cell) && cell.row > 0 && cell.column > 0) {
                emit(TokenKind::Cell, m_pos + dot);
                return;
            }
        }
        if (next == '[') {
            // The matching bracket is counted from the "[" right after the word, so
            // "Table1[[#Data],[x]]" is one Table token.
            emit(TokenKind::Table, bracketEnd(end));
            return;
        }
        const std::string_view text = m_text.substr(m_pos, end - m_pos);
        // TRUE or FALSE in any case, and "TRUE(" was already taken as a Function.
        if ((text.size() == 4 && equalsIgnoringCase(text, "TRUE")) ||
            (text.size() == 5 && equalsIgnoringCase(text, "FALSE"))) {
            emit(TokenKind::Bool, end);
            return;
        }
        CellParts parts;
        // A cell needs both a row and a column, so "A" or "12" alone do not qualify.
        if (parseCellParts(text, parts) && parts.row > 0 && parts.column > 0) {
            emit(TokenKind::Cell, end);
            return;
        }
        if (next == ':' && isColumnWord(m_pos, end)) {
            const std::size_t secondEnd = wordEnd(end + 1);
            // Only a word on each side of ":" that is letters-only yields Column, Operator,
            // Column, as in "A:C". A second word followed by "(" or "[" falls back to a Name.
            if (isColumnWord(end + 1, secondEnd) && at(secondEnd) != '(' && at(secondEnd) != '[') {
                emit(TokenKind::Column, end);
                emit(TokenKind::Operator, end + 1);
                emit(TokenKind::Column, secondEnd);
                return;
            }
        }
        emit(TokenKind::Name, end);
    }

    std::string_view m_text;
    // Because emit sets it to each token's end, this always equals the end of the last token, and
    // the last token's kind drives several choices above.
    std::size_t m_pos = 0;
    std::vector<Token> m_tokens;
};

} // namespace

std::vector<Token> tokenize(std::string_view text)
{
    return Lexer(text).run();
}

bool readsInPlace(std::string_view text, const std::vector<Token>& tokens, std::size_t index,
                  std::string_view piece)
{
    // The text is rebuilt with piece in place of the token's span and then tokenized again.
    const Token& replaced = tokens[index];
    std::string changed;
    changed.reserve(text.size() + piece.size());
    changed.append(text.substr(0, replaced.begin));
    changed.append(piece);
    changed.append(text.substr(replaced.end));
    const auto read = tokenize(changed);
    // Any split or merge of tokens changes the count and fails here.
    if (read.size() != tokens.size())
        return false;
    // The shift is signed because piece may be shorter than the token. ".2" replaced by "0.2"
    // gives +1, and tokens from index on must end that much later.
    const std::int64_t shift = static_cast<std::int64_t>(piece.size()) - (replaced.end - replaced.begin);
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Since tokens are contiguous, matching kinds and ends also means matching begins.
        const std::int64_t end = tokens[i].end + (i >= index ? shift : 0);
        if (read[i].kind != tokens[i].kind || read[i].end != end)
            return false;
    }
    return true;
}

std::size_t errorLiteralLength(std::string_view text)
{
    for (const std::string_view error : ErrorLiterals) {
        // A prefix longer than the text cannot match, because startsWithIgnoringCase checks the
        // sizes first.
        if (startsWithIgnoringCase(text, error))
            return error.size();
    }
    return 0;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only a to z are folded, so bytes of multi-byte characters compare exactly.
        if (toUpperAscii(a[i]) != toUpperAscii(b[i]))
            return false;
    }
    return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

} // namespace platform::spreadsheet::formula
