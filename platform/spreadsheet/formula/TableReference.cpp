// Table references (structured references): the file writes every "this row" reference out in
// full, Table1[[#This Row],[Col]], where Excel shows Table1[@Col], and leaves the table name out
// of references that lie inside their own table.

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <algorithm>
#include <array>
#include <vector>

namespace platform::spreadsheet::formula {

namespace {

// A table reference taken apart. Column texts keep their "'" escapes.
struct TableReference
{
    std::string_view table;
    std::vector<std::string_view> specials; // "#All", "#This Row", ... as written
    std::string_view firstColumn;
    std::string_view lastColumn; // empty unless a column range
    bool hasColumn = false;
    bool atForm = false; // written with "@"
    // The layout of a list of items, kept as written: the spaces after the outer "[" and before
    // the outer "]", and what lies between the items (a comma with the spaces around it).
    std::string_view leading;
    std::string_view trailing;
    std::vector<std::string_view> separators;
    std::string_view rangeSeparator; // ":" with any spaces around it
};

// The position after the "]" closing the item that starts at "[" at i, or npos.
std::size_t itemEnd(std::string_view text, std::size_t i)
{
    for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] == '\'')
            ++j;
        else if (text[j] == '[')
            return std::string_view::npos;
        else if (text[j] == ']')
            return j + 1;
    }
    return std::string_view::npos;
}

std::size_t skipSpaces(std::string_view text, std::size_t i)
{
    while (i < text.size() && text[i] == ' ')
        ++i;
    return i;
}

// A column name in its own brackets: "@" and "#" would make it a row or a special item.
bool isColumnName(std::string_view name)
{
    return !name.empty() && name.front() != '@' && name.front() != '#';
}

bool isSpecialItem(std::string_view item)
{
    constexpr std::array<std::string_view, 5> names = {"#All", "#Data", "#Headers", "#Totals", "#This Row"};
    for (const std::string_view name : names) {
        if (equalsIgnoringCase(item, name))
            return true;
    }
    return false;
}

// "[Col]" or "[Col1]:[Col2]" at i; answers the end or npos.
std::size_t parseColumns(std::string_view text, std::size_t i, TableReference& ref)
{
    const std::size_t first = itemEnd(text, i);
    if (first == std::string_view::npos || !isColumnName(text.substr(i + 1, first - i - 2)))
        return std::string_view::npos;
    ref.firstColumn = text.substr(i + 1, first - i - 2);
    ref.hasColumn = true;
    std::size_t j = skipSpaces(text, first);
    if (j < text.size() && text[j] == ':') {
        j = skipSpaces(text, j + 1);
        if (j >= text.size() || text[j] != '[')
            return std::string_view::npos;
        ref.rangeSeparator = text.substr(first, j - first);
        const std::size_t last = itemEnd(text, j);
        if (last == std::string_view::npos || !isColumnName(text.substr(j + 1, last - j - 2)))
            return std::string_view::npos;
        ref.lastColumn = text.substr(j + 1, last - j - 2);
        return last;
    }
    return first;
}

// A column name written without its own brackets may hold "[" and "]" only escaped, and
// its last character may not be the escape mark.
bool isPlainColumn(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'' && i + 1 == text.size())
            return false; // escapes nothing
        if (text[i] == '\'')
            ++i;
        else if (text[i] == '[' || text[i] == ']')
            return false;
    }
    return true;
}

// The part inside the outer brackets.
bool parseInner(std::string_view inner, TableReference& ref)
{
    if (inner.empty())
        return true;
    if (inner[0] == '@') {
        ref.atForm = true;
        const std::string_view rest = inner.substr(1);
        if (rest.empty())
            return true;
        if (rest[0] != '[') {
            ref.firstColumn = rest;
            ref.hasColumn = true;
            return isColumnName(rest) && isPlainColumn(rest);
        }
        return parseColumns(rest, 0, ref) == rest.size();
    }
    const std::size_t firstItem = skipSpaces(inner, 0);
    const std::size_t afterLast = inner.find_last_not_of(' ') + 1;
    if (firstItem > 0 && firstItem < inner.size() && inner[firstItem] == '[') {
        // "[ [#Totals],[Year] ]": the spaces inside the outer brackets belong to the list.
        ref.leading = inner.substr(0, firstItem);
        ref.trailing = inner.substr(afterLast);
        inner = inner.substr(firstItem, afterLast - firstItem);
    } else if (inner[0] == '[' && afterLast < inner.size()) {
        ref.trailing = inner.substr(afterLast);
        inner = inner.substr(0, afterLast);
    }
    if (inner[0] != '[') {
        if (inner[0] == '#') {
            if (!isSpecialItem(inner))
                return false;
            ref.specials.push_back(inner);
        } else {
            ref.firstColumn = inner;
            ref.hasColumn = true;
        }
        return isPlainColumn(inner);
    }
    std::size_t i = 0;
    while (i < inner.size()) {
        if (inner[i] != '[')
            return false;
        if (i + 1 < inner.size() && inner[i + 1] == '#') {
            const std::size_t end = itemEnd(inner, i);
            if (end == std::string_view::npos)
                return false;
            const std::string_view special = inner.substr(i + 1, end - i - 2);
            if (!isSpecialItem(special))
                return false;
            ref.specials.push_back(special);
            i = end;
        } else {
            if (ref.hasColumn)
                return false;
            i = parseColumns(inner, i, ref);
            if (i == std::string_view::npos)
                return false;
        }
        const std::size_t separator = i;
        i = skipSpaces(inner, i);
        if (i < inner.size()) {
            if (inner[i] != ',')
                return false;
            i = skipSpaces(inner, i + 1);
            ref.separators.push_back(inner.substr(separator, i - separator));
        }
    }
    return true;
}

bool parse(std::string_view token, TableReference& ref)
{
    const std::size_t open = token.find('[');
    if (open == std::string_view::npos || token.size() < open + 2 || token.back() != ']')
        return false;
    ref.table = token.substr(0, open);
    return parseInner(token.substr(open + 1, token.size() - open - 2), ref);
}

bool isThisRow(std::string_view special)
{
    return equalsIgnoringCase(special, "#This Row");
}

// A column name shown after "@" needs its own brackets when it holds any of these.
bool needsBrackets(std::string_view column)
{
    constexpr std::string_view special = " \t\r\n,:.[]#'\"{}$^&*+=-<>/";
    for (std::size_t i = 0; i < column.size(); ++i) {
        if (special.find(column[i]) != std::string_view::npos)
            return true;
        // No-break space and the other Unicode spaces (U+2000 to U+200B, U+3000).
        const auto c = static_cast<unsigned char>(column[i]);
        const auto next = i + 1 < column.size() ? static_cast<unsigned char>(column[i + 1]) : 0;
        const auto third = i + 2 < column.size() ? static_cast<unsigned char>(column[i + 2]) : 0;
        if (c == 0xC2 && next == 0xA0)
            return true;
        if (c == 0xE2 && next == 0x80 && third <= 0x8B)
            return true;
        if (c == 0xE3 && next == 0x80 && third == 0x80)
            return true;
    }
    return column.empty();
}

void appendColumns(std::string& out, const TableReference& ref)
{
    out.push_back('[');
    out.append(ref.firstColumn);
    out.push_back(']');
    if (!ref.lastColumn.empty()) {
        out.append(ref.rangeSeparator.empty() ? std::string_view(":") : ref.rangeSeparator);
        out.push_back('[');
        out.append(ref.lastColumn);
        out.push_back(']');
    }
}

std::string_view canonicalSpecial(std::string_view special)
{
    constexpr std::array<std::string_view, 5> names = {"#All", "#Data", "#Headers", "#Totals", "#This Row"};
    for (const std::string_view name : names) {
        if (equalsIgnoringCase(special, name))
            return name;
    }
    return special;
}

} // namespace

namespace {

std::optional<std::string> canonicalToDisplay(std::string_view token, const Notation& notation)
{
    TableReference ref;
    if (!parse(token, ref) || ref.atForm)
        return std::nullopt;
    const std::string_view enclosingTable = notation.enclosingTable;
    const bool ownTable =
        !ref.table.empty() && ref.hasColumn && equalsIgnoringCase(ref.table, enclosingTable);
    // "[#This Row]" stays written out in a table of one data row.
    const std::string_view table = ref.table.empty() ? enclosingTable : ref.table;
    const bool oneRow = std::any_of(notation.oneRowTables.begin(), notation.oneRowTables.end(),
                                    [&](const std::string& name) { return equalsIgnoringCase(name, table); });
    const bool thisRow = ref.specials.size() == 1 && isThisRow(ref.specials[0]) && !oneRow;
    if (!ownTable && !thisRow)
        return std::nullopt;
    std::string out;
    out.reserve(token.size());
    if (!ownTable)
        out.append(ref.table);
    if (!thisRow) {
        out.append(token.substr(ref.table.size()));
        return out;
    }
    out += "[@";
    if (ref.hasColumn) {
        if (ref.lastColumn.empty() && !needsBrackets(ref.firstColumn))
            out.append(ref.firstColumn);
        else
            appendColumns(out, ref);
    }
    out.push_back(']');
    return out;
}

} // namespace

std::optional<std::string> tableReferenceToDisplay(std::string_view token, const Notation& notation)
{
    TableReference ref;
    if (!parse(token, ref) || ref.atForm)
        return std::nullopt;
    if (ref.table.empty())
        return canonicalToDisplay(token, notation);
    // Excel writes the reference anew after reading it: Table1[[Col]] as Table1[Col].
    const std::string canonical = tableReferenceToFile(token, {});
    std::optional<std::string> shown = canonicalToDisplay(canonical, notation);
    if (!shown)
        shown = canonical;
    if (*shown == token)
        return std::nullopt;
    return shown;
}

void appendFieldName(std::string& out, std::string_view name, bool brackets)
{
    bool plain = !brackets && !name.empty() && !needsBrackets(name) && !isDigit(name.front());
    for (std::size_t i = 0; plain && i < name.size(); ++i) {
        const char c = name[i];
        plain = isAsciiLetter(c) || isDigit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    }
    if (plain) {
        out.append(name);
        return;
    }
    out.push_back('[');
    for (const char c : name) {
        if (c == '[' || c == ']' || c == '#' || c == '\'')
            out.push_back('\'');
        out.push_back(c);
    }
    out.push_back(']');
}

bool fieldName(std::string_view token, std::string& name, bool& brackets)
{
    name.clear();
    brackets = token.size() > 1 && token[1] == '[';
    if (!brackets) {
        name = std::string(token.substr(token.empty() ? 0 : 1));
        return !name.empty();
    }
    for (std::size_t i = 2; i < token.size(); ++i) {
        if (token[i] == '\'' && i + 1 < token.size()) {
            name.push_back(token[++i]);
        } else if (token[i] == ']') {
            return i + 1 == token.size();
        } else {
            name.push_back(token[i]);
        }
    }
    return false;
}

std::string tableReferenceToFile(std::string_view token, std::string_view enclosingTable)
{
    TableReference ref;
    if (!parse(token, ref))
        throw FormulaError("the table reference " + std::string(token) + " is not valid");
    std::string out;
    out.reserve(token.size() + 16);
    // The table's own name, as the file stores it, where the reference names the enclosing table
    // in other letter case: shown inside that table it is left out, and typed again so.
    const bool enclosing = !enclosingTable.empty() && equalsIgnoringCase(ref.table, enclosingTable);
    out.append(ref.table.empty() || enclosing ? enclosingTable : ref.table);
    std::vector<std::string_view> specials;
    if (ref.atForm)
        specials.push_back("#This Row");
    for (const std::string_view special : ref.specials)
        specials.push_back(canonicalSpecial(special));
    if (specials.empty() && !ref.hasColumn) {
        out += "[]";
        return out;
    }
    // One item alone keeps its single brackets, Table1[Col], Table1[#All], unless the column
    // name begins or ends with a space, which Excel writes as Table1[[Col ]].
    const bool spaced = ref.hasColumn && !ref.firstColumn.empty() &&
                        (ref.firstColumn.front() == ' ' || ref.firstColumn.back() == ' ');
    const bool laidOut = !ref.leading.empty() || !ref.trailing.empty();
    if (specials.size() + (ref.hasColumn ? 1 : 0) == 1 && ref.lastColumn.empty() && !spaced && !laidOut) {
        out.push_back('[');
        out.append(ref.hasColumn ? ref.firstColumn : specials[0]);
        out.push_back(']');
        return out;
    }
    // The spaces written between the items stay as written; "@" has none to keep.
    std::size_t items = 0;
    auto separate = [&] {
        if (items > 0)
            out.append(!ref.atForm && items - 1 < ref.separators.size() ? ref.separators[items - 1]
                                                                        : std::string_view(","));
        ++items;
    };
    out.push_back('[');
    out.append(ref.leading);
    for (const std::string_view special : specials) {
        separate();
        out.push_back('[');
        out.append(special);
        out.push_back(']');
    }
    if (ref.hasColumn) {
        separate();
        appendColumns(out, ref);
    }
    out.append(ref.trailing);
    out.push_back(']');
    return out;
}

} // namespace platform::spreadsheet::formula
