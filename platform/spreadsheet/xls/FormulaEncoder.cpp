/*
 * Parses formula text in file form into the reverse Polish tokens and extra data of an Excel
 * 97-2003 formula. The text is tokenized once and layout spaces are dropped. A recursive descent,
 * one method per precedence level from expression down to primary, then emits each operand before
 * its operator, which yields reverse Polish order directly. Sheets, links and names are looked up
 * in Globals. EXTERNSHEET entries that a reference needs but the workbook lacks are numbered after
 * the existing ones and returned in newExternSheets, so the caller must append them in that order
 * for the written indexes to hold. Anything the format cannot hold throws BiffError through
 * refuse.
 */
#include "platform/spreadsheet/xls/FormulaEncoder.h"

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Functions.h"
#include "platform/spreadsheet/formula/Tokenizer.h"
#include "platform/spreadsheet/xls/FunctionTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::xls {

namespace {

using spreadsheet::formula::Token;
using spreadsheet::formula::TokenKind;

// The format's last row and column; 1-based references beyond them are refused, and whole columns
// and rows are widened to them.
constexpr std::int32_t BiffRows = 65536;
constexpr std::int32_t BiffColumns = 256;

// Every refusal is a BiffError carrying text meant for the user.
[[noreturn]] void refuse(const std::string& what)
{
    throw BiffError(what);
}

// Little-endian, low byte first: 0x1234 is written as 34 12. Bits above 16 are dropped.
void put16(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The double's bits are copied unchanged and written as two 32-bit halves, low half first, which
// matches readDouble in the decoder.
void putDouble(std::string& out, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    put32(out, static_cast<std::uint32_t>(bits));
    put32(out, static_cast<std::uint32_t>(bits >> 32));
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = spreadsheet::formula::toUpperAscii(c);
    return out;
}

// UTF-8 to UTF-16 units.
std::vector<std::uint16_t> utf16(std::string_view text)
{
    // Decodes one to four byte sequences by their lead byte. A sequence cut short by the end of
    // the text is taken as a single byte. Code points from 0x10000 up become surrogate pairs:
    // U+1F600 minus 0x10000 is 0xF600, giving D83D and DE00.
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t code = c;
        std::size_t length = 1;
        if (c >= 0xF0 && i + 3 < text.size() + 0) {
            code = (c & 0x07u) << 18 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12 |
                   (static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6 |
                   (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            length = 4;
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            code = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                   (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            length = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            code = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            length = 2;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(code));
        }
        i += length;
    }
    return out;
}

// A string body: the flags byte, then 8-bit characters when every one fits, else 16-bit ones.
void putStringBody(std::string& out, const std::vector<std::uint16_t>& units)
{
    // The flags byte is 0 when every unit fits in 8 bits and 1 otherwise. A single unit above 0xFF
    // switches the whole string to 16-bit units.
    bool wide = false;
    for (std::uint16_t u : units)
        wide = wide || u > 0xFF;
    out += static_cast<char>(wide ? 1 : 0);
    for (std::uint16_t u : units) {
        if (wide)
            put16(out, u);
        else
            out += static_cast<char>(u);
    }
}

// Drops the first and last characters, assumed to be the quotes, and turns each doubled quote into
// one: the token "a""b" gives a"b.
std::string unquoted(std::string_view token)
{
    std::string out;
    for (std::size_t i = 1; i + 1 < token.size(); ++i) {
        out += token[i];
        if (token[i] == '"' && i + 1 < token.size() - 1 && token[i + 1] == '"')
            ++i;
    }
    return out;
}

unsigned char errorCode(std::string_view text)
{
    // Matching ignores case, so #n/a is accepted. Any error text outside these seven is refused.
    const std::string u = upper(text);
    if (u == "#NULL!")
        return 0x00;
    if (u == "#DIV/0!")
        return 0x07;
    if (u == "#VALUE!")
        return 0x0F;
    if (u == "#REF!")
        return 0x17;
    if (u == "#NAME?")
        return 0x1D;
    if (u == "#NUM!")
        return 0x24;
    if (u == "#N/A")
        return 0x2A;
    refuse("the error value " + std::string(text) + " cannot be stored in an Excel 97-2003 workbook");
}

struct SheetRange
{
    // Set by parseSheet to mark that a sheet prefix was parsed.
    bool present = false;
    std::size_t link = 0; // 0: this workbook
    std::string first;
    std::string last;
    // Set when a link is followed by no sheet, as in [1]!Name; xti then uses -2 for both sheets.
    bool workbookLevel = false; // [1]!Name
};

// The token ends with "!", which is cut off. Quotes are removed and doubled single quotes
// collapsed. A leading "[n]" becomes the link number, and a colon splits a sheet range. For
// example, '[2]Jan:Feb'! gives link 2, first Jan and last Feb, while a single sheet gives equal
// first and last.
SheetRange parseSheet(std::string_view token)
{
    SheetRange out;
    out.present = true;
    std::string body;
    std::string_view inner = token.substr(0, token.size() - 1);
    if (!inner.empty() && inner.front() == '\'') {
        for (std::size_t i = 1; i + 1 < inner.size(); ++i) {
            body += inner[i];
            if (inner[i] == '\'' && i + 2 < inner.size() && inner[i + 1] == '\'')
                ++i;
        }
    } else {
        body = std::string(inner);
    }
    if (!body.empty() && body.front() == '[') {
        const std::size_t close = body.find(']');
        if (close == std::string::npos)
            refuse("the reference " + std::string(token) + " is not understood");
        out.link = static_cast<std::size_t>(std::strtoul(body.substr(1, close - 1).c_str(), nullptr, 10));
        body = body.substr(close + 1);
        if (body.empty())
            out.workbookLevel = true;
    }
    const std::size_t colon = body.find(':');
    out.first = colon == std::string::npos ? body : body.substr(0, colon);
    out.last = colon == std::string::npos ? out.first : body.substr(colon + 1);
    return out;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    return spreadsheet::formula::equalsIgnoringCase(a, b);
}

// One Encoder per formula: the token cursor, output and new EXTERNSHEET entries are never reset.
class Encoder
{
public:
    Encoder(std::string_view text, const Globals& globals, std::size_t sheet)
        : m_text(text), m_globals(globals), m_sheet(sheet), m_tokens(spreadsheet::formula::tokenize(text))
    {
        // Layout spaces carry no meaning here; spaces between two references are the
        // intersection operator and are kept.
        std::vector<Token> kept;
        // A space is kept only between a token that can end a reference and one that can start
        // one, so "A1 B1" keeps its intersection while "1 + 2" and "SUM( A1 )" lose their spaces.
        for (std::size_t i = 0; i < m_tokens.size(); ++i) {
            if (m_tokens[i].kind != TokenKind::Space) {
                kept.push_back(m_tokens[i]);
                continue;
            }
            if (!kept.empty() && i + 1 < m_tokens.size() && endsReference(kept.back()) &&
                startsReference(m_tokens[i + 1]))
                kept.push_back(m_tokens[i]);
        }
        m_tokens = std::move(kept);
    }

    EncodedFormula run()
    {
        // The top level is parsed with union disabled, so a bare comma there stops parsing and is
        // then refused as trailing text; only parentheses enable union.
        expression(false);
        if (m_at != m_tokens.size())
            refuse("the formula has more after " + std::string(text(m_tokens[m_at - 1])));
        m_out.newExternSheets = m_newXti;
        return std::move(m_out);
    }

private:
    static bool endsReference(const Token& t)
    {
        return t.kind == TokenKind::Cell || t.kind == TokenKind::Name || t.kind == TokenKind::CloseParen ||
               t.kind == TokenKind::Column || t.kind == TokenKind::Row;
    }
    static bool startsReference(const Token& t)
    {
        return t.kind == TokenKind::Cell || t.kind == TokenKind::Name || t.kind == TokenKind::OpenParen ||
               t.kind == TokenKind::Sheet || t.kind == TokenKind::Function || t.kind == TokenKind::Column ||
               t.kind == TokenKind::Row;
    }

    std::string_view text(const Token& t) const { return m_text.substr(t.begin, t.end - t.begin); }
    const Token* peek() const { return m_at < m_tokens.size() ? &m_tokens[m_at] : nullptr; }
    bool peekOperator(std::string_view op) const
    {
        const Token* t = peek();
        return t != nullptr && t->kind == TokenKind::Operator && text(*t) == op;
    }
    void emit(unsigned char ptg) { m_out.tokens += static_cast<char>(ptg); }

    // Lowest precedence first: comparisons, &, + -, * /, ^, %, unary, reference operators.
    void expression(bool unionAllowed)
    {
        concatenation(unionAllowed);
        static const std::pair<const char*, unsigned char> comparisons[] = {
            {"<", 0x09}, {"<=", 0x0A}, {"=", 0x0B}, {">=", 0x0C}, {">", 0x0D}, {"<>", 0x0E}};
        // After each right operand its operator is emitted, making these operators
        // left-associative: 1<2=TRUE gives 1, 2, <, TRUE, =.
        for (;;) {
            bool found = false;
            for (const auto& [op, ptg] : comparisons) {
                if (peekOperator(op)) {
                    ++m_at;
                    concatenation(unionAllowed);
                    emit(ptg);
                    found = true;
                    break;
                }
            }
            if (!found)
                return;
        }
    }
    void concatenation(bool u)
    {
        additive(u);
        // Concatenation is 0x08, emitted after both operands.
        while (peekOperator("&")) {
            ++m_at;
            additive(u);
            emit(0x08);
        }
    }
    void additive(bool u)
    {
        multiplicative(u);
        // Plus is 0x03 and minus 0x04; 1-2+3 gives 1, 2, minus, 3, plus.
        while (peekOperator("+") || peekOperator("-")) {
            const bool plus = peekOperator("+");
            ++m_at;
            multiplicative(u);
            emit(plus ? 0x03 : 0x04);
        }
    }
    void multiplicative(bool u)
    {
        power(u);
        // Multiplication is 0x05 and division 0x06.
        while (peekOperator("*") || peekOperator("/")) {
            const bool times = peekOperator("*");
            ++m_at;
            power(u);
            emit(times ? 0x05 : 0x06);
        }
    }
    void power(bool u)
    {
        percent(u);
        // Power is 0x07 and, like the others, left-associative here: 2^3^2 is encoded as (2^3)^2.
        while (peekOperator("^")) {
            ++m_at;
            percent(u);
            emit(0x07);
        }
    }
    void percent(bool u)
    {
        unary(u);
        // Percent is postfix and emits 0x14 once per %, so A1%% applies it twice.
        while (peekOperator("%")) {
            ++m_at;
            emit(0x14);
        }
    }
    void unary(bool u)
    {
        // Recursion handles repeated signs: "--1" emits 1, then unary minus (0x13) twice. Unary
        // plus is 0x12.
        if (peekOperator("-") || peekOperator("+")) {
            const bool minus = peekOperator("-");
            ++m_at;
            unary(u);
            emit(minus ? 0x13 : 0x12);
            return;
        }
        unionOf(u);
    }
    void unionOf(bool unionAllowed)
    {
        intersection();
        // Only inside parentheses does a comma build a union (0x10); inside a function call it
        // separates arguments.
        while (unionAllowed && peek() != nullptr && peek()->kind == TokenKind::Comma) {
            ++m_at;
            intersection();
            emit(0x10);
        }
    }
    void intersection()
    {
        range();
        // Only spaces that survived the constructor's filter reach here, and each one emits
        // intersection (0x0F).
        while (peek() != nullptr && peek()->kind == TokenKind::Space) {
            ++m_at;
            range();
            emit(0x0F);
        }
    }
    void range()
    {
        primary();
        // This handles ranges the tokenizer does not join into one reference, such as
        // A1:INDEX(...), by emitting the range operator 0x11.
        while (peekOperator(":")) {
            ++m_at;
            primary();
            emit(0x11);
        }
    }

    // The EXTERNSHEET entry of a sheet range, added when the workbook has none yet.
    std::uint16_t xti(const SheetRange& sheet)
    {
        std::uint16_t book = 0;
        // -2 for both sheets is what an entry uses for a link with no sheet, as in [1]!Name.
        std::int16_t first = -2, last = -2;
        // Link 0 means this workbook, whose entries point at the linked-book record of kind Self.
        // Without one, no 3-D reference to this workbook's sheets can be written.
        if (sheet.link == 0) {
            bool found = false;
            for (std::size_t i = 0; i < m_globals.books.size(); ++i)
                if (m_globals.books[i].kind == LinkedBook::Kind::Self) {
                    book = static_cast<std::uint16_t>(i);
                    found = true;
                    break;
                }
            if (!found)
                refuse("the workbook keeps no list of its own sheets for references to them");
            first = sheetIndex(sheet.first, m_globals.sheets.size(),
                               [&](std::size_t i) -> const std::string& { return m_globals.sheets[i].name; });
            last = sheetIndex(sheet.last, m_globals.sheets.size(),
                              [&](std::size_t i) -> const std::string& { return m_globals.sheets[i].name; });
        } else {
            bool found = false;
            for (std::size_t i = 0; i < m_globals.books.size(); ++i) {
                const LinkedBook& candidate = m_globals.books[i];
                if (candidate.linkNumber == sheet.link) {
                    book = static_cast<std::uint16_t>(i);
                    found = true;
                    if (!sheet.workbookLevel) {
                        first = sheetIndex(
                            sheet.first, candidate.sheets.size(),
                            [&](std::size_t k) -> const std::string& { return candidate.sheets[k]; });
                        last = sheetIndex(
                            sheet.last, candidate.sheets.size(),
                            [&](std::size_t k) -> const std::string& { return candidate.sheets[k]; });
                    }
                    break;
                }
            }
            if (!found)
                refuse("the workbook has no link number " + std::to_string(sheet.link));
        }
        // Existing entries are reused first, then ones added earlier in this formula, so each
        // distinct sheet range gets one entry. New indexes continue after the workbook's entries:
        // with 3 existing entries, the first new one is 3.
        for (std::size_t i = 0; i < m_globals.externSheets.size(); ++i) {
            const ExternSheetEntry& e = m_globals.externSheets[i];
            if (e.book == book && e.firstSheet == first && e.lastSheet == last)
                return static_cast<std::uint16_t>(i);
        }
        for (std::size_t i = 0; i < m_newXti.size(); ++i) {
            const ExternSheetEntry& e = m_newXti[i];
            if (e.book == book && e.firstSheet == first && e.lastSheet == last)
                return static_cast<std::uint16_t>(m_globals.externSheets.size() + i);
        }
        m_newXti.push_back({book, first, last});
        return static_cast<std::uint16_t>(m_globals.externSheets.size() + m_newXti.size() - 1);
    }

    // Sheet names match regardless of case, and the first match wins. An unknown name throws
    // instead of returning.
    template <typename NameAt>
    std::int16_t sheetIndex(const std::string& name, std::size_t count, NameAt nameAt)
    {
        for (std::size_t i = 0; i < count; ++i)
            if (equalNoCase(nameAt(i), name))
                return static_cast<std::int16_t>(i);
        refuse("the formula refers to a sheet named '" + name + "', which the workbook does not have");
    }

    // Column bits are ORed with 0x4000 for a relative column and 0x8000 for a relative row: B$3
    // (column 1, relative column, absolute row) gives 0x4001.
    static std::uint16_t columnField(std::int32_t column, bool rowRelative, bool columnRelative)
    {
        return static_cast<std::uint16_t>(column | (columnRelative ? 0x4000 : 0) |
                                          (rowRelative ? 0x8000 : 0));
    }

    // CellParts are 1-based, so row 65536 and column 256 (IV) pass, and 65537 does not.
    spreadsheet::CellParts parts(const Token& t) const
    {
        spreadsheet::CellParts p;
        if (!spreadsheet::parseCellParts(text(t), p))
            refuse("the reference " + std::string(text(t)) + " is not understood");
        if (p.row > BiffRows || p.column > BiffColumns)
            refuse("the reference " + std::string(text(t)) +
                   " lies beyond the format's last cell (column IV, row 65536)");
        return p;
    }

    // A cell, an area, whole columns or whole rows, after an optional sheet prefix.
    void reference(const SheetRange* sheet)
    {
        // A Column or Row token is always an area; a Cell token becomes one only when a colon and
        // a second token of the same kind follow.
        const Token first = m_tokens[m_at++];
        spreadsheet::CellParts a = parts(first);
        spreadsheet::CellParts b = a;
        bool isArea = first.kind != TokenKind::Cell;
        if (peekOperator(":") && m_at + 1 < m_tokens.size() && m_tokens[m_at + 1].kind == first.kind) {
            m_at += 1;
            b = parts(m_tokens[m_at++]);
            isArea = true;
        }
        // Whole columns become rows 1 to 65536 and whole rows become columns 1 to 256. The widened
        // ends are marked relative, which the decoder's whole-column check accepts as long as both
        // ends match.
        if (first.kind == TokenKind::Column) {
            a.row = 1;
            b.row = BiffRows;
            a.rowAbsolute = b.rowAbsolute = false;
        } else if (first.kind == TokenKind::Row) {
            a.column = 1;
            b.column = BiffColumns;
            a.columnAbsolute = b.columnAbsolute = false;
        }
        // Rows are written before columns, both 0-based: A1:B2 gives rows 0 and 1, then column
        // fields 0xC000 and 0xC001.
        std::string body;
        put16(body, static_cast<std::uint32_t>(a.row - 1));
        if (isArea)
            put16(body, static_cast<std::uint32_t>(b.row - 1));
        put16(body, columnField(a.column - 1, !a.rowAbsolute, !a.columnAbsolute));
        if (isArea)
            put16(body, columnField(b.column - 1, !b.rowAbsolute, !b.columnAbsolute));
        if (sheet != nullptr) {
            // 0x3A and 0x3B put a 16-bit EXTERNSHEET index before the body; 0x24 and 0x25 are the
            // plain cell and area codes. All four use the 0x20 class.
            emit(isArea ? 0x3B : 0x3A);
            put16(m_out.tokens, xti(*sheet));
        } else {
            emit(isArea ? 0x25 : 0x24);
        }
        m_out.tokens += body;
    }

    // A defined name of this workbook, or a name of an add-in or another workbook.
    void name(std::string_view nameText, const SheetRange* sheet)
    {
        // A name of another workbook goes through that workbook's EXTERNSHEET entry; the entry may
        // be one added by this formula, so both lists are checked.
        if (sheet != nullptr && sheet->link != 0) {
            const std::uint16_t ixti = xti(*sheet);
            const LinkedBook& book =
                m_globals.books[m_globals.externSheets.size() > ixti
                                    ? m_globals.externSheets[ixti].book
                                    : m_newXti[ixti - m_globals.externSheets.size()].book];
            for (std::size_t i = 0; i < book.names.size(); ++i)
                if (equalNoCase(book.names[i], nameText)) {
                    emit(0x39);
                    put16(m_out.tokens, ixti);
                    // The name index written is 1-based, matching the decoder's lookup.
                    put32(m_out.tokens, static_cast<std::uint32_t>(i + 1));
                    return;
                }
            refuse("the name " + std::string(nameText) + " is not one the linked workbook is known to have");
        }
        // This workbook's names: the sheet's own first, then the workbook's.
        std::size_t wantedScope = m_sheet + 1;
        // With a sheet prefix, the scope is that sheet's 1-based position, or 0 when no sheet
        // matches. Without a prefix, the formula's own sheet is searched first.
        if (sheet != nullptr) {
            wantedScope = 0;
            for (std::size_t i = 0; i < m_globals.sheets.size(); ++i)
                if (equalNoCase(m_globals.sheets[i].name, sheet->first))
                    wantedScope = i + 1;
        }
        // The first pass looks at the wanted scope and the second at workbook-level names, so a
        // sheet's own name shadows a workbook name of the same text. The match is emitted as 0x43
        // with its 1-based index.
        for (std::size_t pass = 0; pass < 2; ++pass) {
            const std::size_t scope = pass == 0 ? wantedScope : 0;
            for (std::size_t i = 0; i < m_globals.names.size(); ++i)
                if (m_globals.names[i].scope == scope && equalNoCase(m_globals.names[i].name, nameText)) {
                    emit(0x43);
                    put32(m_out.tokens, static_cast<std::uint32_t>(i + 1));
                    return;
                }
        }
        // Add-in functions passed by name.
        for (std::size_t b = 0; b < m_globals.books.size(); ++b) {
            // Only reached when no defined name matched: names of add-in books are emitted as 0x59
            // through an EXTERNSHEET entry for that book.
            const LinkedBook& book = m_globals.books[b];
            if (book.kind != LinkedBook::Kind::AddIns)
                continue;
            for (std::size_t i = 0; i < book.names.size(); ++i)
                if (equalNoCase(book.names[i], nameText)) {
                    emit(0x59);
                    put16(m_out.tokens, addInXti(static_cast<std::uint16_t>(b)));
                    put32(m_out.tokens, static_cast<std::uint32_t>(i + 1));
                    return;
                }
        }
        refuse("the name " + std::string(nameText) + " is not defined in this workbook");
    }

    // Any entry already pointing at the book is reused whatever its sheets; otherwise a new one is
    // added with -2 for both sheets.
    std::uint16_t addInXti(std::uint16_t book)
    {
        for (std::size_t i = 0; i < m_globals.externSheets.size(); ++i)
            if (m_globals.externSheets[i].book == book)
                return static_cast<std::uint16_t>(i);
        for (std::size_t i = 0; i < m_newXti.size(); ++i)
            if (m_newXti[i].book == book)
                return static_cast<std::uint16_t>(m_globals.externSheets.size() + i);
        m_newXti.push_back({book, -2, -2});
        return static_cast<std::uint16_t>(m_globals.externSheets.size() + m_newXti.size() - 1);
    }

    void number(std::string_view literal)
    {
        const std::string copy(literal);
        errno = 0;
        const double value = std::strtod(copy.c_str(), nullptr);
        // A literal with no ".", "e" or "E" and a value from 0 to 65535 becomes the 2-byte integer
        // 0x1E ("42" gives 1E 2A 00). Everything else becomes an 8-byte double. Negative numbers
        // arrive here without their sign, because unary handles it.
        if (literal.find_first_of(".eE") == std::string_view::npos && value >= 0 && value <= 65535) {
            emit(0x1E);
            put16(m_out.tokens, static_cast<std::uint32_t>(value));
            return;
        }
        emit(0x1F);
        putDouble(m_out.tokens, value);
    }

    void stringConstant(std::string_view token)
    {
        const std::vector<std::uint16_t> units = utf16(unquoted(token));
        // The length is one byte, so more than 255 UTF-16 units are refused; a character outside
        // the BMP counts as two.
        if (units.size() > 255)
            refuse("a text in a formula of an Excel 97-2003 workbook holds at most 255 characters");
        emit(0x17);
        m_out.tokens += static_cast<char>(units.size());
        putStringBody(m_out.tokens, units);
    }

    void call(const Token& function)
    {
        std::string fileName(text(function));
        ++m_at; // the name; the parenthesis follows
        if (peek() == nullptr || peek()->kind != TokenKind::OpenParen)
            refuse("the function " + fileName + " has no argument list");
        ++m_at;
        // withoutFilePrefixes removes prefixes such as "_xlfn.", leaving the name as shown to the
        // user.
        const std::string shown(spreadsheet::formula::withoutFilePrefixes(fileName));
        const std::string upperName = upper(shown);
        // Functions the format numbers are written without a prefix; any other is called by name.
        int index = -1;
        // Only a name with no prefix is looked up among the numbered functions, so a prefixed name
        // is always called by name.
        if (upper(fileName) == upperName)
            if (const std::optional<std::uint16_t> found = builtInFunctionIndex(upperName))
                index = *found;
        if (index < 0) {
            // A function stored by name (an add-in's, or one newer than the format, which the
            // workbook must already call so): its name comes first.
            // Functions newer than the format are stored under the "_xlfn." prefix whether or
            // not the newer file format gives them one.
            try {
                // The name token is emitted before the arguments, which is where the decoder looks
                // for it. If the name as written is not known, the "_xlfn." form is tried. name
                // emits nothing when it throws, so a failed attempt leaves no stray bytes.
                try {
                    name(fileName, nullptr);
                } catch (const BiffError&) {
                    name("_xlfn." + shown, nullptr);
                }
            } catch (const BiffError&) {
                refuse(
                    "the function " + shown +
                    " cannot be stored in this Excel 97-2003 workbook: the format has no number for it and "
                    "the workbook does not call it yet");
            }
        }
        std::size_t count = 0;
        // An empty argument list gives a count of 0.
        if (peek() != nullptr && peek()->kind == TokenKind::CloseParen) {
            ++m_at;
        } else {
            for (;;) {
                const Token* t = peek();
                // An empty argument before a comma or the closing parenthesis is written as 0x16,
                // so IF(A1,,2) still counts three arguments.
                if (t != nullptr && (t->kind == TokenKind::Comma || t->kind == TokenKind::CloseParen))
                    emit(0x16); // a missing argument
                else
                    expression(false);
                ++count;
                t = peek();
                if (t == nullptr)
                    refuse("the call of " + shown + " is not closed");
                ++m_at;
                if (t->kind == TokenKind::CloseParen)
                    break;
                if (t->kind != TokenKind::Comma)
                    refuse("the call of " + shown + " is not understood");
            }
        }
        if (count > 255)
            refuse("a function of an Excel 97-2003 workbook takes at most 255 arguments");
        if (index < 0) {
            // A call by name counts the name as one more argument, and 255 is the function number
            // for a call by name.
            emit(0x42);
            m_out.tokens += static_cast<char>(count + 1);
            put16(m_out.tokens, 255);
            return;
        }
        const BuiltInFunction* known = builtInFunction(static_cast<std::uint16_t>(index));
        // A fixed-argument function must get exactly its table count and is written as 0x41 with
        // no count byte.
        if (known->argumentCount >= 0) {
            if (static_cast<int>(count) != known->argumentCount)
                refuse("the function " + upperName + " takes " + std::to_string(known->argumentCount) +
                       (known->argumentCount == 1 ? " argument" : " arguments"));
            emit(0x41);
            put16(m_out.tokens, static_cast<std::uint32_t>(index));
            return;
        }
        // A variable-argument function writes its count byte before the 16-bit function number.
        emit(0x42);
        m_out.tokens += static_cast<char>(count);
        put16(m_out.tokens, static_cast<std::uint32_t>(index));
    }

    // Values are gathered first, because the extra data must start with the size, which is only
    // known at the closing brace. Numbers, strings, booleans and errors use type bytes 0x01, 0x02,
    // 0x04 and 0x10. Booleans and errors are padded to 8 bytes, as the decoder expects.
    void arrayConstant()
    {
        ++m_at; // {
        std::string values;
        std::size_t columns = 0, rows = 1, inRow = 0;
        for (;;) {
            const Token* t = peek();
            if (t == nullptr)
                refuse("the array constant is not closed");
            bool negative = false;
            // A leading minus is taken as the sign of the value that follows; the tokenizer gives
            // it as a separate operator.
            if (t->kind == TokenKind::Operator && text(*t) == "-") {
                negative = true;
                ++m_at;
                t = peek();
                if (t == nullptr)
                    refuse("the array constant is not closed");
            }
            switch (t->kind) {
            case TokenKind::Number: {
                const std::string copy(text(*t));
                values += '\x01';
                putDouble(values, (negative ? -1 : 1) * std::strtod(copy.c_str(), nullptr));
                break;
            }
            case TokenKind::String: {
                const std::vector<std::uint16_t> units = utf16(unquoted(text(*t)));
                values += '\x02';
                // Unlike a string in the tokens, a string in an array constant has a 16-bit
                // length.
                put16(values, static_cast<std::uint32_t>(units.size()));
                putStringBody(values, units);
                break;
            }
            case TokenKind::Bool:
                values += '\x04';
                values += static_cast<char>(upper(text(*t)) == "TRUE" ? 1 : 0);
                values += std::string(7, '\0');
                break;
            case TokenKind::Error:
                values += '\x10';
                values += static_cast<char>(errorCode(text(*t)));
                values += std::string(7, '\0');
                break;
            default:
                refuse("an array constant of an Excel 97-2003 workbook holds numbers, texts, TRUE, FALSE and "
                       "errors only");
            }
            ++m_at;
            ++inRow;
            t = peek();
            if (t == nullptr)
                refuse("the array constant is not closed");
            // The separator is consumed: a comma continues the row, while a semicolon or the
            // closing brace ends it.
            ++m_at;
            if (t->kind == TokenKind::Comma)
                continue;
            // The first row sets the column count, and every later row must match it: {1,2;3} is
            // refused.
            if (columns == 0)
                columns = inRow;
            else if (inRow != columns)
                refuse("the rows of the array constant differ in length");
            inRow = 0;
            if (t->kind == TokenKind::Semicolon) {
                ++rows;
                continue;
            }
            if (t->kind == TokenKind::CloseBrace)
                break;
            refuse("the array constant is not understood");
        }
        if (columns > 256 || rows > 65536)
            refuse("the array constant is too large for an Excel 97-2003 workbook");
        // The token is 0x60, the array class, with 7 unused bytes. The extra data then gets
        // columns-1 and rows-1 before the values: {1,2;3,4} writes 01 01 00 and then four numbers.
        emit(0x60);
        m_out.tokens += std::string(7, '\0');
        m_out.extra += static_cast<char>(columns - 1);
        put16(m_out.extra, static_cast<std::uint32_t>(rows - 1));
        m_out.extra += values;
    }

    void primary()
    {
        const Token* t = peek();
        if (t == nullptr)
            refuse("the formula ends where a value was expected");
        switch (t->kind) {
        case TokenKind::Number:
            number(text(*t));
            ++m_at;
            return;
        case TokenKind::String:
            stringConstant(text(*t));
            ++m_at;
            return;
        case TokenKind::Bool:
            emit(0x1D);
            // A boolean is 0x1D followed by a single byte, 1 or 0.
            m_out.tokens += static_cast<char>(upper(text(*t)) == "TRUE" ? 1 : 0);
            ++m_at;
            return;
        case TokenKind::Error:
            emit(0x1C);
            m_out.tokens += static_cast<char>(errorCode(text(*t)));
            ++m_at;
            return;
        case TokenKind::Cell:
        case TokenKind::Column:
        case TokenKind::Row:
            reference(nullptr);
            return;
        case TokenKind::Sheet: {
            // A sheet token must be followed by a cell, column, row, #REF! or a name. Anything
            // else after it is refused.
            const SheetRange sheet = parseSheet(text(*t));
            ++m_at;
            const Token* next = peek();
            if (next == nullptr)
                refuse("the sheet reference " + std::string(text(*t)) + " names no cell");
            if (next->kind == TokenKind::Cell || next->kind == TokenKind::Column ||
                next->kind == TokenKind::Row) {
                reference(&sheet);
                return;
            }
            if (next->kind == TokenKind::Error && upper(text(*next)) == "#REF!") {
                // A deleted cell on a named sheet is written as 0x3C with its EXTERNSHEET index
                // and 4 zero bytes for the row and column.
                emit(0x3C);
                put16(m_out.tokens, xti(sheet));
                m_out.tokens += std::string(4, '\0');
                ++m_at;
                return;
            }
            if (next->kind == TokenKind::Name) {
                name(text(*next), &sheet);
                ++m_at;
                return;
            }
            refuse("the sheet reference " + std::string(text(*t)) + " is not understood");
        }
        case TokenKind::Name:
            name(text(*t), nullptr);
            ++m_at;
            return;
        case TokenKind::Function:
            call(*t);
            return;
        case TokenKind::OpenParen:
            ++m_at;
            // Inside parentheses a comma means union. The 0x15 token is emitted after the
            // contents, so the decoder shows the parentheses again.
            expression(true);
            if (peek() == nullptr || peek()->kind != TokenKind::CloseParen)
                refuse("the formula has more opening than closing parentheses");
            ++m_at;
            emit(0x15);
            return;
        case TokenKind::OpenBrace:
            arrayConstant();
            return;
        case TokenKind::Table:
        case TokenKind::Field:
            refuse("an Excel 97-2003 workbook has no tables or data types to refer to (" +
                   std::string(text(*t)) + ")");
        default:
            refuse("the formula is not understood at " + std::string(text(*t)));
        }
    }

    std::string_view m_text;
    const Globals& m_globals;
    std::size_t m_sheet;
    std::vector<Token> m_tokens;
    std::size_t m_at = 0;
    EncodedFormula m_out;
    std::vector<ExternSheetEntry> m_newXti;
};

} // namespace

// A fresh Encoder per call; the returned tokens and newExternSheets must be written together,
// since the tokens may refer to the new entries.
EncodedFormula encodeFormula(std::string_view fileText, const Globals& globals, std::size_t sheet)
{
    return Encoder(fileText, globals, sheet).run();
}

} // namespace platform::xls
