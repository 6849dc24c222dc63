/*
 * Turns the reverse Polish tokens of one formula into its file-form text using a stack of strings.
 * Each operand token pushes its text, and each operator or function token pops its operands and
 * pushes the combined text, so a well-formed formula leaves exactly one string. Tokens come from
 * FormulaSource::tokens, while array constants and memory areas take their data from
 * FormulaSource::extra through a second cursor that advances in token order. Sheet, link and name
 * references are resolved against the lists in Globals, and every failure throws BiffError through
 * notUnderstood.
 */
#include "platform/spreadsheet/xls/FormulaDecoder.h"

#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/common/ErrorCode.h"
#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/xls/FunctionTable.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace platform::xls {

namespace {

// The format's sheet size: relative offsets wrap modulo these, and an area covering row 0 to row
// 65535, or column 0 to column 255, is shown as whole columns or whole rows.
constexpr std::int32_t BiffRows = 65536;
constexpr std::int32_t BiffColumns = 256;

// Every refusal shares one message shape, with only the parenthesised detail differing, so callers
// get a BiffError whatever the cause.
[[noreturn]] void notUnderstood(const std::string& what)
{
    throw BiffError("it holds a formula this program cannot read (" + what + ")");
}

// 0x2B is handled here before the shared table is consulted. Any code that neither knows throws
// rather than showing a made-up error.
std::string errorText(unsigned char code)
{
    if (code == 0x2B)
        return "#GETTING_DATA";
    if (const char* text = spreadsheet::common::errorCodeText(code))
        return text;
    notUnderstood("error code " + std::to_string(code));
}

// std::to_chars writes the shortest text that reads back to the same double: 0.5 gives "0.5", and
// 1e+20 gives "1e+20", which the loop turns into "1E+20" for the file form.
std::string numberText(double value)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    for (char& c : text)
        if (c == 'e')
            c = 'E';
    return text;
}

// The double is stored little-endian as two 32-bit halves, low half first. The bits are
// reassembled and copied with memcpy, not converted numerically. The caller must have checked that
// 8 bytes remain.
double readDouble(std::string_view data, std::size_t at)
{
    std::uint64_t bits =
        static_cast<std::uint64_t>(u32(data, at)) | static_cast<std::uint64_t>(u32(data, at + 4)) << 32;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Doubles each embedded quote inside the surrounding quotes, so a"b becomes "a""b".
std::string quotedString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// Includes the trailing "!", so callers append the cell or name directly: My sheet gives 'My
// sheet'!, and O'Neil gives 'O''Neil'!.
std::string quotedSheet(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'!";
}

// One end of a reference, absolute coordinates from 0.
struct Point
{
    std::int32_t row = 0;
    std::int32_t column = 0;
    // The relative flags decide whether "$" is written: a relative part is written without one.
    bool rowRelative = false;
    bool columnRelative = false;
};

// One Decoder per formula: the stack and the extra-data cursor are never reset, and the source and
// globals are held by reference, so both must outlive it.
class Decoder
{
public:
    Decoder(const FormulaSource& source, const Globals& globals) : m_source(source), m_globals(globals) {}

    std::string run()
    {
        const std::string_view t = m_source.tokens;
        std::size_t at = 0;
        while (at < t.size()) {
            // Codes below 0x20 are operators and constants. Codes 0x20 to 0x7F are operands whose
            // class sits in bits 0x60, which classed masks off. Any code from 0x80 up is refused.
            const auto ptg = static_cast<unsigned char>(t[at++]);
            if (ptg < 0x20)
                at = basic(ptg, at);
            else if (ptg < 0x80)
                at = classed(ptg, at);
            else
                notUnderstood("token " + std::to_string(ptg));
        }
        // An empty token string leaves zero values and a dangling operand leaves two; both are
        // refused rather than returning a partial text.
        if (m_stack.size() != 1)
            notUnderstood("its tokens leave " + std::to_string(m_stack.size()) + " values");
        return m_stack.back();
    }

private:
    // Checks that `size` bytes of token data remain after position `at`, so the reads that follow
    // cannot run past the end.
    void need(std::size_t at, std::size_t size) const
    {
        if (at + size > m_source.tokens.size())
            notUnderstood("its tokens end early");
    }

    // An operator reached with too few operands throws here instead of reading an empty stack.
    std::string pop()
    {
        if (m_stack.empty())
            notUnderstood("an operator has no operand");
        std::string top = std::move(m_stack.back());
        m_stack.pop_back();
        return top;
    }

    // The right operand is popped first because reverse Polish pushes the left one first: the
    // tokens for A1, B1 and minus give "A1-B1". No parentheses are added, since the file keeps its
    // own parenthesis tokens.
    void binary(const char* op)
    {
        std::string right = pop();
        std::string left = pop();
        m_stack.push_back(left + op + right);
    }

    std::size_t basic(unsigned char ptg, std::size_t at)
    {
        const std::string_view t = m_source.tokens;
        // Indexed by ptg minus 0x03, so 0x03 is "+" and 0x11 is ":". 0x0F is the intersection
        // operator (a space), 0x10 is union (a comma) and 0x11 is range.
        static const char* const operators[] = {
            "+", "-", "*", "/", "^", "&", "<", "<=", "=", ">=", ">", "<>", " ", ",", ":"};
        if (ptg >= 0x03 && ptg <= 0x11) {
            binary(operators[ptg - 0x03]);
            return at;
        }
        switch (ptg) {
        // These point to the formula of a shared or array block held elsewhere, which this decoder
        // does not resolve.
        case 0x01:
        case 0x02:
            notUnderstood("a reference to another cell's formula inside a formula");
        case 0x12:
            m_stack.push_back("+" + pop());
            return at;
        case 0x13:
            m_stack.push_back("-" + pop());
            return at;
        case 0x14:
            m_stack.push_back(pop() + "%");
            return at;
        case 0x15:
            m_stack.push_back("(" + pop() + ")");
            return at;
        // A missing argument pushes an empty string, so a call shows it as nothing between commas,
        // as in "IF(A1,,2)".
        case 0x16:
            m_stack.emplace_back();
            return at;
        case 0x17: {
            std::size_t pos = at;
            // readUnicodeString advances `pos` past the string, and the new position is returned
            // as the next token's start.
            m_stack.push_back(quotedString(readUnicodeString(t, pos, true)));
            return pos;
        }
        case 0x19: {
            // An attribute token: one kind byte and 16 bits of data. With bit 0x04 the data is the
            // highest index of CHOOSE's jump table, which holds data+1 two-byte offsets; data 3
            // skips 8 bytes.
            need(at, 3);
            const auto kind = static_cast<unsigned char>(t[at]);
            const std::uint16_t data = u16(t, at + 1);
            at += 3;
            if ((kind & 0x04) != 0) { // CHOOSE's jump table
                need(at, (std::size_t(data) + 1) * 2);
                at += (std::size_t(data) + 1) * 2;
            }
            if ((kind & 0x10) != 0) // SUM of one argument
                m_stack.push_back("SUM(" + pop() + ")");
            return at; // spaces, volatility and the jumps of IF and CHOOSE show nothing
        }
        case 0x1C:
            need(at, 1);
            // The code is a single byte following the token.
            m_stack.push_back(errorText(static_cast<unsigned char>(t[at])));
            return at + 1;
        case 0x1D:
            need(at, 1);
            m_stack.emplace_back(t[at] != 0 ? "TRUE" : "FALSE");
            return at + 1;
        case 0x1E:
            need(at, 2);
            // An unsigned 16-bit integer constant, 0 to 65535, shown in decimal.
            m_stack.push_back(std::to_string(u16(t, at)));
            return at + 2;
        case 0x1F:
            need(at, 8);
            m_stack.push_back(numberText(readDouble(t, at)));
            return at + 8;
        default:
            notUnderstood("token " + std::to_string(ptg));
        }
    }

    // The column field holds the column in its low 14 bits, 0x4000 for a relative column and
    // 0x8000 for a relative row. In relative form the row is a signed 16-bit offset and the
    // column's low byte a signed 8-bit offset, both from the formula's cell and both wrapping. For
    // example, at column 0 an offset byte of 0xFF is -1, and ((0 - 1) % 256 + 256) % 256 gives
    // 255, the last column.
    Point point(std::uint16_t row, std::uint16_t columnField, bool relativeForm) const
    {
        Point p;
        p.rowRelative = (columnField & 0x8000) != 0;
        p.columnRelative = (columnField & 0x4000) != 0;
        std::int32_t column = columnField & 0x3FFF;
        std::int32_t r = row;
        if (relativeForm) {
            if (p.rowRelative)
                r = ((m_source.row + static_cast<std::int16_t>(row)) % BiffRows + BiffRows) % BiffRows;
            if (p.columnRelative)
                column = ((m_source.column + static_cast<std::int8_t>(columnField & 0xFF)) % BiffColumns +
                          BiffColumns) %
                         BiffColumns;
        }
        p.row = r;
        p.column = column;
        return p;
    }

    static void appendColumn(std::string& out, const Point& p)
    {
        // Column 0 is passed as 1, which appendColumnLetters shows as A.
        if (!p.columnRelative)
            out += '$';
        spreadsheet::appendColumnLetters(out, p.column + 1);
    }
    static void appendRow(std::string& out, const Point& p)
    {
        if (!p.rowRelative)
            out += '$';
        out += std::to_string(p.row + 1);
    }

    static std::string cell(const Point& p)
    {
        std::string out;
        appendColumn(out, p);
        appendRow(out, p);
        return out;
    }

    // Rows 0 to 65535 with matching row flags show as whole columns ("A:B" or "$A:$B"), and
    // columns 0 to 255 show as whole rows ("1:3"). Anything else is written as two cells, such as
    // "A1:$B$2".
    static std::string area(const Point& first, const Point& last)
    {
        std::string out;
        if (first.row == 0 && last.row == BiffRows - 1 && first.rowRelative == last.rowRelative) {
            appendColumn(out, first);
            out += ':';
            appendColumn(out, last);
            return out;
        }
        if (first.column == 0 && last.column == BiffColumns - 1 &&
            first.columnRelative == last.columnRelative) {
            appendRow(out, first);
            out += ':';
            appendRow(out, last);
            return out;
        }
        return cell(first) + ":" + cell(last);
    }

    // An index outside the sheet list gives an empty name, which callers treat as a deleted or
    // absent sheet.
    std::string sheetName(std::int16_t index) const
    {
        if (index < 0 || static_cast<std::size_t>(index) >= m_globals.sheets.size())
            return {};
        return m_globals.sheets[static_cast<std::size_t>(index)].name;
    }

    // The prefix of a 3-D reference through EXTERNSHEET entry `ixti`: "Sheet1!", "'My sheet'!",
    // "Sheet1:Sheet3!", "[1]Prices!", or "#REF!" for a deleted sheet.
    std::string prefix(std::uint16_t ixti) const
    {
        if (ixti >= m_globals.externSheets.size())
            notUnderstood("a reference to an unknown sheet list entry");
        const ExternSheetEntry& entry = m_globals.externSheets[ixti];
        if (entry.book >= m_globals.books.size())
            notUnderstood("a reference to an unknown workbook");
        const LinkedBook& book = m_globals.books[entry.book];
        if (book.kind == LinkedBook::Kind::Self) {
            // A negative sheet index in an entry for this workbook has no sheet to name, so the
            // reference shows as deleted.
            if (entry.firstSheet < 0 || entry.lastSheet < 0)
                return "#REF!";
            const std::string first = sheetName(entry.firstSheet);
            const std::string last = sheetName(entry.lastSheet);
            if (first.empty() || last.empty())
                return "#REF!";
            // The whole range is quoted when either end needs quotes: 'My sheet:Sheet3'! rather
            // than a half-quoted pair.
            const bool quote =
                spreadsheet::formula::sheetNameNeedsQuotes(first) ||
                (entry.lastSheet != entry.firstSheet && spreadsheet::formula::sheetNameNeedsQuotes(last));
            const std::string text = entry.lastSheet != entry.firstSheet ? first + ":" + last : first;
            return quote ? quotedSheet(text) : text + "!";
        }
        // For another workbook, a first sheet of -2 means the workbook itself with no sheet,
        // giving "[1]!". Any other index outside its sheet list shows as #REF!. A last sheet
        // outside the list is dropped, leaving only the first.
        const std::string link = "[" + std::to_string(book.linkNumber) + "]";
        if (entry.firstSheet < 0 || static_cast<std::size_t>(entry.firstSheet) >= book.sheets.size())
            return entry.firstSheet == -2 ? link + "!" : "#REF!";
        const std::string& first = book.sheets[static_cast<std::size_t>(entry.firstSheet)];
        std::string text = link + first;
        bool quote = spreadsheet::formula::sheetNameNeedsQuotes(first);
        if (entry.lastSheet != entry.firstSheet && entry.lastSheet >= 0 &&
            static_cast<std::size_t>(entry.lastSheet) < book.sheets.size()) {
            const std::string& last = book.sheets[static_cast<std::size_t>(entry.lastSheet)];
            text += ":" + last;
            quote = quote || spreadsheet::formula::sheetNameNeedsQuotes(last);
        }
        return quote ? quotedSheet(text) : text + "!";
    }

    // Names are 1-based. Names of this workbook reached through an EXTERNSHEET entry are prefixed
    // with that entry's sheet when it has one. Add-in names are shown bare, and other workbooks'
    // names as "[n]!Name".
    std::string externalName(std::uint16_t ixti, std::uint32_t index) const
    {
        if (ixti >= m_globals.externSheets.size())
            notUnderstood("a name of an unknown workbook");
        const ExternSheetEntry& entry = m_globals.externSheets[ixti];
        if (entry.book >= m_globals.books.size())
            notUnderstood("a name of an unknown workbook");
        const LinkedBook& book = m_globals.books[entry.book];
        if (book.kind == LinkedBook::Kind::Self) {
            // This workbook's own names, through a sheet where the formula names one.
            if (index == 0 || index > m_globals.names.size())
                notUnderstood("a name the workbook does not define");
            const std::string& name = m_globals.names[index - 1].name;
            const std::string sheet = sheetName(entry.firstSheet);
            if (sheet.empty())
                return name;
            return (spreadsheet::formula::sheetNameNeedsQuotes(sheet) ? quotedSheet(sheet) : sheet + "!") +
                   name;
        }
        if (index == 0 || index > book.names.size())
            notUnderstood("an unknown name of another workbook");
        const std::string& name = book.names[index - 1];
        if (book.kind == LinkedBook::Kind::AddIns)
            return name;
        return "[" + std::to_string(book.linkNumber) + "]!" + name;
    }

    // Names are 1-based. A name scoped to a sheet other than the formula's own gets that sheet's
    // prefix. A workbook-level name, or one of the formula's own sheet, is shown bare. If the
    // scope's sheet is not found, the bare name is used.
    std::string definedName(std::uint32_t index) const
    {
        if (index == 0 || index > m_globals.names.size())
            notUnderstood("a name the workbook does not define");
        const DefinedName& name = m_globals.names[index - 1];
        if (name.scope != 0 && name.scope - 1u != m_source.sheet) {
            const std::string sheet = sheetName(static_cast<std::int16_t>(name.scope - 1));
            if (!sheet.empty())
                return (spreadsheet::formula::sheetNameNeedsQuotes(sheet) ? quotedSheet(sheet)
                                                                          : sheet + "!") +
                       name.name;
        }
        return name.name;
    }

    // Takes the top `count` values in push order as the arguments. With a stack of "A1", "B1", "2"
    // and a count of 2, SUM gives "SUM(B1,2)" and leaves "A1" below it. A count of zero gives
    // "NAME()".
    void call(std::string name, std::size_t count)
    {
        if (count > m_stack.size())
            notUnderstood(name + " has fewer arguments than it announces");
        std::string text = std::move(name);
        text += '(';
        const std::size_t first = m_stack.size() - count;
        for (std::size_t i = first; i < m_stack.size(); ++i) {
            if (i > first)
                text += ',';
            text += m_stack[i];
        }
        text += ')';
        m_stack.resize(first);
        m_stack.push_back(std::move(text));
    }

    // The extra data for each array constant is a column count minus 1 (one byte), a row count
    // minus 1 (16 bits), and then the values row by row, each starting with a type byte. For
    // example, 01 01 00 opens a 2 by 2 array shown as {a,b;c,d}. The cursor is shared with
    // skipMemoryAreas, so constants and memory areas must be read in token order.
    std::string arrayConstant()
    {
        const std::string_view x = m_source.extra;
        std::size_t& at = m_extraAt;
        if (at + 3 > x.size())
            notUnderstood("an array constant without its values");
        const std::size_t columns = static_cast<unsigned char>(x[at]) + 1u;
        const std::size_t rows = u16(x, at + 1) + 1u;
        at += 3;
        std::string out = "{";
        for (std::size_t r = 0; r < rows; ++r) {
            if (r > 0)
                out += ';';
            for (std::size_t c = 0; c < columns; ++c) {
                if (c > 0)
                    out += ',';
                if (at >= x.size())
                    notUnderstood("an array constant cut short");
                const auto type = static_cast<unsigned char>(x[at++]);
                switch (type) {
                // An empty value shows as nothing between its separators and occupies 8 bytes.
                case 0x00:
                    at += 8;
                    break;
                case 0x01:
                    if (at + 8 > x.size())
                        notUnderstood("an array constant cut short");
                    out += numberText(readDouble(x, at));
                    at += 8;
                    break;
                case 0x02:
                    // A string value has a 16-bit length, and readUnicodeString moves `at` past
                    // it.
                    out += quotedString(readUnicodeString(x, at, false));
                    break;
                case 0x04:
                    if (at + 8 > x.size())
                        notUnderstood("an array constant cut short");
                    out += x[at] != 0 ? "TRUE" : "FALSE";
                    at += 8;
                    break;
                case 0x10:
                    if (at + 8 > x.size())
                        notUnderstood("an array constant cut short");
                    out += errorText(static_cast<unsigned char>(x[at]));
                    at += 8;
                    break;
                default:
                    notUnderstood("an array constant value of type " + std::to_string(type));
                }
            }
        }
        return out + "}";
    }

    // A memory area's extra data is a 16-bit count followed by that many 8-byte rectangles. Only
    // the cursor moves, because the area's own tokens follow and produce the text.
    void skipMemoryAreas()
    {
        const std::string_view x = m_source.extra;
        if (m_extraAt + 2 > x.size())
            notUnderstood("a memory area without its data");
        m_extraAt += 2 + std::size_t(u16(x, m_extraAt)) * 8;
        if (m_extraAt > x.size())
            notUnderstood("a memory area cut short");
    }

    std::size_t classed(unsigned char ptg, std::size_t at)
    {
        const std::string_view t = m_source.tokens;
        // A shared formula stores every relative reference as an offset, so even the plain cell
        // and area codes are decoded in relative form.
        const bool relativeForm = m_source.shared;
        // Masking with 0x1F drops the class bits, so 0x24, 0x44 and 0x64 are all read as a cell.
        switch (ptg & 0x1F) {
        case 0x00: // array constant
            // The token's own 7 bytes are unused; its values come from the extra data.
            need(at, 7);
            m_stack.push_back(arrayConstant());
            return at + 7;
        case 0x01: { // a function of fixed arguments
            need(at, 2);
            const std::uint16_t index = u16(t, at);
            const BuiltInFunction* function = builtInFunction(index);
            if (function == nullptr || function->argumentCount < 0)
                notUnderstood("function number " + std::to_string(index));
            // The table fixes the argument count; a negative count marks a function that only has
            // a variable-argument form, so that form is refused here.
            call(std::string(function->name), static_cast<std::size_t>(function->argumentCount));
            return at + 2;
        }
        case 0x02: { // a function of variable arguments
            need(at, 3);
            // The low 7 bits of the first byte give the argument count. The 0x8000 bit of the
            // function number marks a macro command.
            const std::size_t count = static_cast<unsigned char>(t[at]) & 0x7F;
            const std::uint16_t field = u16(t, at + 1);
            const std::uint16_t index = field & 0x7FFF;
            if ((field & 0x8000) != 0)
                notUnderstood("macro command number " + std::to_string(index));
            if (index == 255) { // a user-defined, add-in or newer function: its name comes first
                if (count == 0 || count > m_stack.size())
                    notUnderstood("a call of a named function without its name");
                // The name pushed by an earlier name token sits below the arguments. It is taken
                // out of the stack, and the remaining count-1 values become the arguments.
                const std::size_t first = m_stack.size() - count;
                std::string name = std::move(m_stack[first]);
                m_stack.erase(m_stack.begin() + static_cast<std::ptrdiff_t>(first));
                call(std::move(name), count - 1);
                return at + 3;
            }
            const BuiltInFunction* function = builtInFunction(index);
            if (function == nullptr)
                notUnderstood("function number " + std::to_string(index));
            call(std::string(function->name), count);
            return at + 3;
        }
        case 0x03: // defined name
            need(at, 4);
            // A 32-bit, 1-based index into the workbook's defined names.
            m_stack.push_back(definedName(u32(t, at)));
            return at + 4;
        case 0x04: // cell
        case 0x0C: // cell, relative form
            need(at, 4);
            m_stack.push_back(cell(point(u16(t, at), u16(t, at + 2), relativeForm || (ptg & 0x1F) == 0x0C)));
            return at + 4;
        case 0x05: // area
        case 0x0D: {
            need(at, 8);
            // The 0x0D code is always relative form, while the plain area code is only relative
            // form inside a shared formula.
            const bool rel = relativeForm || (ptg & 0x1F) == 0x0D;
            m_stack.push_back(
                area(point(u16(t, at), u16(t, at + 4), rel), point(u16(t, at + 2), u16(t, at + 6), rel)));
            return at + 8;
        }
        case 0x06: // memory area: the area's own tokens follow
            need(at, 6);
            skipMemoryAreas();
            return at + 6;
        case 0x07: // memory error
        case 0x08: // memory without memory
            need(at, 6);
            return at + 6;
        case 0x09: // memory function
        case 0x0E: // memory area, relative form
        case 0x0F:
            need(at, 2);
            return at + 2;
        case 0x0A: // a cell that was deleted
            need(at, 4);
            m_stack.emplace_back("#REF!");
            return at + 4;
        // A deleted area keeps its 8 bytes and shows only #REF!.
        case 0x0B:
            need(at, 8);
            m_stack.emplace_back("#REF!");
            return at + 8;
        case 0x19: // name of another workbook or of an add-in
            need(at, 6);
            // A 16-bit EXTERNSHEET index followed by the 32-bit, 1-based name index; 2 unused
            // bytes follow.
            m_stack.push_back(externalName(u16(t, at), u32(t, at + 2)));
            return at + 6;
        case 0x1A: // 3-D cell
            need(at, 6);
            // 3-D references put a 16-bit EXTERNSHEET index before the same row and column fields
            // as the plain ones.
            m_stack.push_back(prefix(u16(t, at)) + cell(point(u16(t, at + 2), u16(t, at + 4), relativeForm)));
            return at + 6;
        case 0x1B: // 3-D area
            need(at, 10);
            m_stack.push_back(prefix(u16(t, at)) + area(point(u16(t, at + 2), u16(t, at + 6), relativeForm),
                                                        point(u16(t, at + 4), u16(t, at + 8), relativeForm)));
            return at + 10;
        case 0x1C: // 3-D cell that was deleted
            need(at, 6);
            m_stack.push_back(prefix(u16(t, at)) + "#REF!");
            return at + 6;
        case 0x1D:
            need(at, 10);
            m_stack.push_back(prefix(u16(t, at)) + "#REF!");
            return at + 10;
        default:
            notUnderstood("token " + std::to_string(ptg));
        }
    }

    const FormulaSource& m_source;
    const Globals& m_globals;
    std::vector<std::string> m_stack;
    std::size_t m_extraAt = 0;
};

} // namespace

// A fresh Decoder per call, since the stack and extra-data cursor belong to one formula.
std::string decodeFormula(const FormulaSource& source, const Globals& globals)
{
    return Decoder(source, globals).run();
}

// Entries follow the order of the linked books and skip any with link number 0. A workbook on file
// contributes its path, while any other linked book contributes an empty string.
std::vector<std::string> linkTargets(const Globals& globals)
{
    std::vector<std::string> targets;
    // A DDE or OLE link names no workbook: its formulas show its number, as in a workbook of the
    // Office Open XML formats.
    for (const LinkedBook& book : globals.books)
        if (book.linkNumber > 0)
            targets.push_back(book.kind == LinkedBook::Kind::External ? book.path : std::string());
    return targets;
}

} // namespace platform::xls
