/*
 * Edits cell contents in a worksheet part's XML by splicing text into the original bytes, so every
 * byte outside the changed cells stays as it was. Each edit first locates sheetData, refusing a
 * part with two of them. It then walks rows and cells with TagScanner, often starting at the last
 * numbered row above the target, found by a raw text search so the whole sheet need not be walked.
 * The walk yields a Target or RowTarget naming the old cell or the place to insert one. The edit
 * then adds splices that re-home a shared formula whose master is overwritten, empty a dynamic
 * array's old spill cells, and widen the dimension and row-spans hints, all applied together by
 * applySplices against the unchanged input so positions recorded during the scan stay valid.
 * Layouts that cannot be edited without ambiguity throw SheetEditRefused, and scanner errors
 * become that same exception.
 */
#include "platform/spreadsheet/ooxml/SheetEdit.h"

#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/ooxml/Xml.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

namespace platform::ooxml {

namespace {

using xml::CellAddress;
using xml::CellRange;
using xml::Tag;
using xml::TagScanner;

// Replaces the bytes [begin, end) of the part with text; begin == end is a pure insertion. All
// positions refer to the original, unedited part.
struct Splice
{
    std::size_t begin;
    std::size_t end;
    std::string text;
};

// One <c> element and its formula, as found in the part.
struct Cell
{
    CellAddress at;
    Tag start;
    // Together with start.begin this is the byte span the cell's splice replaces.
    std::size_t end = 0; // one past the element
    // False when the cell carries no r attribute, its column then being inferred from the previous
    // cell; such cells cannot be dropped or have cells inserted before them without shifting later
    // inferred columns.
    bool hasAddress = false;
    bool hasFormula = false;
    Tag formula;                  // the <f> start or empty tag
    std::size_t formulaEnd = 0;   // one past the <f> element
    std::string_view formulaText; // raw, between <f> and </f>
    // A missing t attribute means an ordinary formula, so only "shared", "array" and "dataTable"
    // need special handling.
    std::string_view formulaType() const { return formula.attribute("t").value_or("normal"); }
};

// Parses a whole attribute value as a decimal integer: absent text, trailing characters ("12a") or
// overflow give nullopt rather than a partial number.
std::optional<std::int32_t> number(std::optional<std::string_view> text)
{
    if (!text)
        return std::nullopt;
    std::int32_t value = 0;
    const auto r = std::from_chars(text->data(), text->data() + text->size(), value);
    if (r.ec != std::errc() || r.ptr != text->data() + text->size())
        return std::nullopt;
    return value;
}

// Reads the cell whose start tag was just scanned; `previousColumn` is the previous cell's column.
Cell readCell(std::string_view doc, TagScanner& scanner, const Tag& start, std::int32_t row,
              std::int32_t previousColumn)
{
    // `row` 0 turns off the row check below, which the quick text scans use because they do not
    // know the enclosing row.
    Cell cell;
    cell.start = start;
    const auto r = start.attribute("r");
    if (r) {
        const auto address = xml::parseCellAddress(*r);
        if (!address)
            throw SheetEditRefused("the sheet holds a cell with a bad address");
        // A cell whose address names another row than the one holding it would be found in
        // one place and added in another.
        if (row != 0 && address->row != row)
            throw SheetEditRefused("the sheet holds a cell outside its row");
        cell.at = *address;
        cell.hasAddress = true;
    } else {
        // An unaddressed cell sits one column right of the previous cell, so the first unaddressed
        // cell of a row is column 1.
        cell.at = {row, previousColumn + 1};
    }
    // <c .../> holds neither formula nor value, so it ends where its tag ends.
    if (start.kind == Tag::Empty) {
        cell.end = start.end;
        return cell;
    }
    // Depth counts elements nested inside the cell, so only a direct <f> child is taken as the
    // formula and the </c> is the first end tag seen at depth 0.
    int depth = 0;
    Tag tag;
    while (scanner.next(tag)) {
        if (tag.kind == Tag::End) {
            if (depth == 0) {
                cell.end = tag.end;
                return cell;
            }
            --depth;
            continue;
        }
        // Comments, processing instructions and the like neither open nor close an element, so
        // they leave the depth alone.
        if (tag.kind == Tag::Other)
            continue;
        if (depth == 0 && tag.is("f")) {
            cell.hasFormula = true;
            cell.formula = tag;
            if (tag.kind == Tag::Empty) {
                cell.formulaEnd = tag.end;
            } else {
                // Skipping the whole <f> element keeps its closing tag from being counted against
                // the depth; the raw text between the tags is kept unescaped for later shifting.
                const Tag close = scanner.skipElement(tag);
                cell.formulaEnd = close.end;
                cell.formulaText = doc.substr(tag.end, close.begin - tag.end);
            }
            continue;
        }
        if (tag.kind == Tag::Start)
            ++depth;
    }
    throw SheetEditRefused("the sheet part ends inside a cell");
}

// Walks the cells of <sheetData> in document order.
class CellWalk
{
public:
    // `rowBefore`: the number of the row before `from`, for rows that carry no number.
    CellWalk(std::string_view doc, std::size_t from, std::int32_t rowBefore = 0)
        : m_doc(doc), m_scanner(doc, from), m_rowBefore(rowBefore)
    {}

    // Calls onRow(tag, rowNumber) for each row start, onCell(cell) for each cell; stops when
    // either returns false. Returns the position of </sheetData> when reached.
    template <typename OnRow, typename OnCell> std::optional<std::size_t> run(OnRow onRow, OnCell onCell)
    {
        // The row counter starts at rowBefore so unnumbered rows count on from there; the column
        // resets at each row so inferred columns restart at 1.
        Tag tag;
        std::int32_t row = m_rowBefore;
        std::int32_t column = 0;
        while (m_scanner.next(tag)) {
            if (tag.kind == Tag::End && tag.is("sheetData"))
                return tag.begin;
            // The </row> is reported separately because locate needs it as the insertion point
            // after a row's last cell.
            if (tag.kind == Tag::End && tag.is("row")) {
                if (!onRowEnd(tag))
                    return std::nullopt;
                continue;
            }
            if ((tag.kind == Tag::Start || tag.kind == Tag::Empty) && tag.is("row")) {
                const auto r = number(tag.attribute("r"));
                // A row attribute that is present but not a number from 1 to MaxRows is refused;
                // an absent one is allowed and counts as the previous row plus one.
                if (tag.attribute("r") && (!r || *r < 1 || *r > spreadsheet::formula::MaxRows))
                    throw SheetEditRefused("the sheet holds a row with a bad number");
                row = r ? *r : row + 1;
                column = 0;
                if (!onRow(tag, row, r.has_value()))
                    return std::nullopt;
                continue;
            }
            if ((tag.kind == Tag::Start || tag.kind == Tag::Empty) && tag.is("c")) {
                // readCell advances the shared scanner past the cell, so its inner tags are never
                // seen by this loop.
                const Cell cell = readCell(m_doc, m_scanner, tag, row, column);
                column = cell.at.column;
                if (!onCell(cell))
                    return std::nullopt;
            }
        }
        // Reaching the end of the input without </sheetData> means the part is truncated or
        // malformed.
        throw SheetEditRefused("the sheet part ends inside its cell data");
    }

    // Called for each </row>; returning false stops the walk like onRow and onCell do. The default
    // accepts every row end.
    std::function<bool(const Tag&)> onRowEnd = [](const Tag&) { return true; };

private:
    std::string_view m_doc;
    TagScanner m_scanner;
    std::int32_t m_rowBefore;
};

// Where the cells live, and the <dimension/> hint when it appears as an empty tag before
// sheetData.
struct SheetLayout
{
    Tag sheetData;
    std::optional<Tag> dimension;
};

// Refuses a part with a second sheetData start tag after `from`: which of them holds the cells
// is not clear, and an edit must land in the one every reader reads.
void refuseSecondSheetData(std::string_view doc, std::size_t from)
{
    constexpr std::string_view Name = "sheetData";
    // A plain text search, so occurrences in any later tag, attribute or text are examined; only
    // those that turn out to open a tag count.
    for (std::size_t at = doc.find(Name, from); at != std::string_view::npos; at = doc.find(Name, at + 1)) {
        const std::size_t after = at + Name.size();
        // The character after the name must end it, so "sheetDataX" is skipped; a match at the
        // very end of the part is still examined.
        if (after < doc.size() && doc[after] != '>' && doc[after] != '/' && doc[after] != ' ' &&
            doc[after] != '\t' && doc[after] != '\r' && doc[after] != '\n')
            continue;
        // Back over a namespace prefix to the '<' that opens the tag.
        std::size_t open = at;
        // For "<x:sheetData" the search backs up from the ':' over "x" to find the '<'; an end tag
        // "</x:sheetData" stops at '/' and so is not counted.
        if (open > 0 && doc[open - 1] == ':') {
            --open;
            while (open > 0 && doc[open - 1] != '<' && doc[open - 1] != '/' && doc[open - 1] != ' ' &&
                   doc[open - 1] != '>')
                --open;
        }
        if (open > 0 && doc[open - 1] == '<')
            throw SheetEditRefused("the sheet part holds a second sheetData element");
    }
}

SheetLayout findSheetData(std::string_view doc)
{
    SheetLayout layout;
    TagScanner scanner(doc);
    Tag tag;
    while (scanner.next(tag)) {
        // Only a <dimension/> before sheetData is recorded; a start-tag dimension is left alone by
        // widenDimension.
        if (tag.kind == Tag::Empty && tag.is("dimension"))
            layout.dimension = tag;
        if ((tag.kind == Tag::Start || tag.kind == Tag::Empty) && tag.is("sheetData")) {
            layout.sheetData = tag;
            // The search starts after the first sheetData tag, so an end tag </sheetData> is never
            // taken for a second one.
            refuseSecondSheetData(doc, tag.end);
            return layout;
        }
    }
    throw SheetEditRefused("the sheet part has no cell data");
}

// Gives "x:c" for prefix "x", so inserted elements use the same namespace prefix as the part's
// sheetData.
std::string qualified(std::string_view prefix, std::string_view name)
{
    return prefix.empty() ? std::string(name) : std::string(prefix) + ":" + std::string(name);
}

// The old cell's attributes that stay with the new content: everything but the address, the
// type and the metadata that belonged to the old value.
std::string keptAttributes(const Tag& start)
{
    // The attribute text is read as name=quoted value pairs; either quote character is accepted
    // and the value keeps its own quotes. Example: ` r="B2" s="3" t="s"` gives ` s="3"`.
    std::string kept;
    std::string_view rest = start.attributes;
    while (true) {
        const auto eq = rest.find('=');
        if (eq == std::string_view::npos)
            break;
        std::string_view name = rest.substr(0, eq);
        while (!name.empty() &&
               (name.front() == ' ' || name.front() == '\t' || name.front() == '\n' || name.front() == '\r'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        // Parsing stops at the first pair without a quoted value, keeping only what was read
        // before it.
        const auto quoteAt = rest.find_first_of("\"'", eq);
        if (quoteAt == std::string_view::npos)
            break;
        const auto close = rest.find(rest[quoteAt], quoteAt + 1);
        if (close == std::string_view::npos)
            break;
        if (name != "r" && name != "t" && name != "cm" && name != "vm")
            kept += " " + std::string(name) + "=" + std::string(rest.substr(quoteAt, close - quoteAt + 1));
        rest.remove_prefix(close + 1);
    }
    return kept;
}

// The emptied form keeps the cell's formatting attributes; it writes an address when the old cell
// had one or keeps any attribute.
std::string emptiedCell(const Cell& cell, std::string_view prefix)
{
    const std::string kept = keptAttributes(cell.start);
    // An unaddressed cell with nothing to keep becomes a bare <c/>, which still counts as a column
    // for the unaddressed cells after it.
    if (kept.empty() && !cell.hasAddress)
        return "<" + qualified(prefix, "c") + "/>"; // keeps the positions of the cells after it
    return "<" + qualified(prefix, "c") + " r=\"" + xml::formatCellAddress(cell.at) + "\"" + kept + "/>";
}

// The smallest range holding both; for B2:C3 and E1 that is B1:E3.
CellRange unite(const CellRange& range, CellAddress cell)
{
    return {{std::min(range.first.row, cell.row), std::min(range.first.column, cell.column)},
            {std::max(range.last.row, cell.row), std::max(range.last.column, cell.column)}};
}

// Splices must not overlap; zero-width insertions at one position are applied in the order they
// were pushed.
std::string applySplices(std::string_view doc, std::vector<Splice> splices)
{
    // Insertions at one place keep the order they were made in (cells of a row left to right).
    std::stable_sort(splices.begin(), splices.end(),
                     [](const Splice& l, const Splice& r) { return l.begin < r.begin; });
    std::string out;
    // An upper bound on the result's size, since a splice's text replaces at least zero bytes.
    std::size_t size = doc.size();
    for (const auto& s : splices)
        size += s.text.size();
    out.reserve(size);
    std::size_t at = 0;
    for (const auto& s : splices) {
        // Two splices overlapping means the edit planned conflicting changes; throwing discards
        // the whole edit so nothing half-done is returned.
        if (s.begin < at)
            throw SheetEditRefused("the edit overlaps itself"); // a fault of ours; never saved
        out.append(doc.substr(at, s.begin - at));
        out.append(s.text);
        at = s.end;
    }
    out.append(doc.substr(at));
    return out;
}

// Where the edited cell is, or where it goes.
struct Target
{
    // Set when a cell already exists at the address; the other fields say where a new cell or row
    // would go.
    std::optional<Cell> cell;
    std::optional<std::size_t> insertCellAt; // in the cell's row, before a later cell
    // A row start or empty tag; an empty <row/> is reopened in place to take the new cell.
    std::optional<Tag> row;                  // the cell's row, when it exists
    std::optional<std::size_t> rowEnd;       // the </row> of that row
    std::optional<std::size_t> insertRowAt;  // before a later row
    // Set only when the walk ran to the end of sheetData without stopping at a later row.
    std::optional<std::size_t> sheetDataEnd; // </sheetData>
    std::optional<CellRange> spillToEmpty;   // the old spill range of a dynamic array anchor
};

// Throws when `cell` holds a multi-cell array or a data table that covers `at`; notes the spill
// range when `at` is a dynamic array's anchor.
void checkCoverage(const Cell& cell, CellAddress at, Target& target)
{
    // Only array formulas and data tables cover other cells; shared formulas and plain cells never
    // refuse an edit.
    if (!cell.hasFormula)
        return;
    const auto type = cell.formulaType();
    const auto ref = xml::parseCellRange(cell.formula.attribute("ref").value_or(""));
    if ((type != "array" && type != "dataTable") || !ref || !ref->contains(at))
        return;
    if (type == "dataTable")
        throw SheetEditRefused(PartOfDataTableText);
    // An array anchor carrying a cm attribute is taken as a dynamic array: its spill cells may be
    // overwritten, so editing one of them is allowed and only editing the anchor records the old
    // spill range.
    const bool dynamic = cell.start.attribute("cm").has_value();
    // A single-cell legacy array covers only itself and is allowed; a multi-cell one covering `at`
    // refuses every edit inside it, anchor included.
    if (!dynamic && !ref->single())
        throw SheetEditRefused(PartOfArrayText);
    if (dynamic && cell.at == at && !ref->single())
        target.spillToEmpty = ref;
}

bool contains(std::string_view doc, std::size_t from, std::size_t to, std::string_view needle)
{
    // Needs from < to, so an empty or reversed span reports no match rather than searching.
    return from < to && ::memmem(doc.data() + from, to - from, needle.data(), needle.size()) != nullptr;
}

// Where the walk for `at` may begin: the last numbered row above it, found by looking only at
// the row tags. The array formulas and data tables of the rows skipped are found by their type
// attribute and checked. The sheet's start when that is not safe (unnumbered rows, comments or
// CDATA sections among the cells).
std::size_t skipRowsAbove(std::string_view doc, const SheetLayout& layout, CellAddress at, Target& target)
{
    // The fallback: walking from the first byte after the sheetData start tag is always correct,
    // only slower.
    const std::size_t start = layout.sheetData.end;
    const std::string close = "</" + qualified(layout.sheetData.prefix(), "sheetData");
    const void* closing = ::memmem(doc.data() + start, doc.size() - start, close.data(), close.size());
    if (closing == nullptr)
        return start;
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(closing) - doc.data());
    const std::string rowOpen = "<" + qualified(layout.sheetData.prefix(), "row");
    std::size_t lastRow = start;
    std::size_t pos = start;
    while (true) {
        // Each "<row" hit is rescanned as a tag so names that merely begin alike ("<rowX") are
        // skipped.
        const void* hit = ::memmem(doc.data() + pos, end - pos, rowOpen.data(), rowOpen.size());
        if (hit == nullptr)
            break;
        const std::size_t found = static_cast<std::size_t>(static_cast<const char*>(hit) - doc.data());
        TagScanner scanner(doc, found);
        Tag tag;
        if (!scanner.next(tag) || tag.name != rowOpen.substr(1)) {
            pos = found + 1; // another element whose name begins alike
            continue;
        }
        const auto r = number(tag.attribute("r"));
        // An unnumbered row makes every later row number depend on counting, so the quick skip is
        // abandoned.
        if (!r)
            return start;
        // Rows are assumed ascending; the first row at or below the target row ends the skip, and
        // the walk begins at the last row before it.
        if (*r >= at.row)
            break;
        lastRow = found;
        pos = tag.end;
    }
    if (lastRow == start)
        return start;
    // Comments and CDATA sections among the skipped rows could hide or fake tags for the text
    // search, so the skip is not used.
    if (contains(doc, start, lastRow, "<!"))
        return start;
    const std::string cellOpen = "<" + qualified(layout.sheetData.prefix(), "c");
    // Cells in the skipped rows are never walked, but an array or data table anchored there may
    // still cover `at`; their formulas are found by their type attribute text in either quote
    // style.
    for (const char* type : {"t=\"array\"", "t='array'", "t=\"dataTable\"", "t='dataTable'"}) {
        const std::string_view needle(type);
        for (std::size_t from = start;;) {
            const void* hit = ::memmem(doc.data() + from, lastRow - from, needle.data(), needle.size());
            if (hit == nullptr)
                break;
            const std::size_t found = static_cast<std::size_t>(static_cast<const char*>(hit) - doc.data());
            // The nearest cell start before the hit is taken as its cell; readCell then confirms
            // the hit lies inside that cell.
            const auto begin = doc.rfind(cellOpen, found);
            TagScanner scanner(doc, begin == std::string_view::npos ? found : begin);
            Tag tag;
            if (begin == std::string_view::npos || !scanner.next(tag) || tag.name != cellOpen.substr(1))
                return start;
            const Cell cell = readCell(doc, scanner, tag, 0, 0);
            // An unaddressed cell's column cannot be known without walking its row, and a hit past
            // the cell's end lies outside any cell, so either case falls back to a full walk.
            if (!cell.hasAddress || cell.end <= found)
                return start;
            checkCoverage(cell, at, target);
            // Continuing past the match finds each later occurrence of the same needle.
            from = found + needle.size();
        }
    }
    return lastRow;
}

Target locate(std::string_view doc, const SheetLayout& layout, CellAddress at)
{
    Target target;
    // The walk resumes at the last numbered row above `at`, so its onCell still checks coverage
    // for every cell from that row down.
    CellWalk walk(doc, skipRowsAbove(doc, layout, at, target));
    bool rowOpen = false;
    // Only the target row's </row> is recorded, and only when that row is a start tag.
    walk.onRowEnd = [&](const Tag& tag) {
        if (rowOpen)
            target.rowEnd = tag.begin;
        rowOpen = false;
        return true;
    };
    auto onRow = [&](const Tag& tag, std::int32_t row, bool numbered) {
        if (row == at.row) {
            target.row = tag;
            rowOpen = tag.kind == Tag::Start;
            return true;
        }
        // Rows are taken as ascending, so the first later row ends the search; if the target row
        // was not seen, the new row goes before it.
        if (row > at.row) {
            if (!target.row) {
                // An unnumbered later row would be renumbered by an inserted row, so insertion is
                // refused.
                if (!numbered)
                    throw SheetEditRefused(
                        "the sheet's rows carry no numbers, so a row cannot be added safely");
                target.insertRowAt = tag.begin;
            }
            return false; // nothing further down can hold or cover the cell
        }
        return true;
    };
    auto onCell = [&](const Cell& cell) {
        checkCoverage(cell, at, target);
        if (cell.at.row != at.row)
            return true;
        if (cell.at == at) {
            target.cell = cell;
        } else if (cell.at.column > at.column && !target.cell && !target.insertCellAt) {
            if (!cell.hasAddress)
                throw SheetEditRefused(
                    "the sheet's cells carry no addresses, so a cell cannot be added safely");
            target.insertCellAt = cell.start.begin;
        }
        return true;
    };
    // Nullopt when onRow stopped the walk at a later row; then insertRowAt is set instead.
    target.sheetDataEnd = walk.run(onRow, onCell);
    return target;
}

// The members of a shared group found by looking only at the cells whose text mentions the
// group's number, which spares walking every cell of a large sheet. False when that is not safe
// (a cell without an address, an unusual layout); the caller then walks the sheet.
template <typename Take>
bool findGroupQuickly(std::string_view doc, const SheetLayout& layout, std::string_view si, Take take)
{
    const std::string cellOpen = "<" + qualified(layout.sheetData.prefix(), "c");
    // The needle includes the closing quote, so si="1" does not match si="10".
    const std::string needles[] = {"si=\"" + std::string(si) + "\"", "si='" + std::string(si) + "'"};
    std::vector<std::size_t> hits;
    for (const auto& needle : needles)
        for (auto at = doc.find(needle, layout.sheetData.end); at != std::string_view::npos;
             at = doc.find(needle, at + needle.size()))
            hits.push_back(at);
    std::sort(hits.begin(), hits.end());
    // Positions before `done` lie in cells already handed to `take`, so a second hit inside one
    // cell is skipped.
    std::size_t done = layout.sheetData.end;
    for (const std::size_t hit : hits) {
        if (hit < done)
            continue; // inside a cell already read
        const auto begin = doc.rfind(cellOpen, hit);
        // A hit whose nearest cell start lies before the last cell read falls outside every cell,
        // so the quick search gives up.
        if (begin == std::string_view::npos || begin < done)
            return false;
        TagScanner scanner(doc, begin);
        Tag tag;
        if (!scanner.next(tag) || tag.begin != begin || tag.name != cellOpen.substr(1))
            return false;
        const Cell cell = readCell(doc, scanner, tag, 0, 0);
        if (!cell.hasAddress || cell.end <= hit)
            return false;
        take(cell);
        done = cell.end;
    }
    // True also when no hit was found, meaning the group has no other members.
    return true;
}

// When the master of a shared formula is overwritten, the group's first other member becomes
// the master, holding the formula moved to its place; the group's range shrinks to its members.
void rehomeSharedGroup(std::string_view doc, const SheetLayout& layout, const Cell& master,
                       std::vector<Splice>& splices,
                       const std::set<std::pair<std::int32_t, std::int32_t>>& edited = {})
{
    // A master without an si attribute names no group, so nothing needs to move.
    const auto si = master.formula.attribute("si");
    if (!si)
        return;
    std::optional<Cell> heir;
    std::optional<CellRange> members;
    auto take = [&](const Cell& cell) {
        // Cells being edited in the same batch are not members any more, so they can neither
        // inherit the formula nor widen the range.
        if (cell.hasFormula && !(cell.at == master.at) && cell.formulaType() == "shared" &&
            cell.formula.attribute("si") == si && edited.count({cell.at.row, cell.at.column}) == 0) {
            // Cells arrive in document order, so the heir is the first remaining member in the
            // part.
            if (!heir)
                heir = cell;
            members = members ? unite(*members, cell.at) : CellRange{cell.at, cell.at};
        }
    };
    if (!findGroupQuickly(doc, layout, *si, take)) {
        // The quick search may have called `take` for some cells before giving up, so its partial
        // results are discarded before the full walk.
        heir.reset();
        members.reset();
        CellWalk walk(doc, layout.sheetData.end);
        walk.run([](const Tag&, std::int32_t, bool) { return true; },
                 [&](const Cell& cell) {
                     take(cell);
                     return true;
                 });
    }
    if (!heir)
        return;
    // The raw formula text is undone in two steps: XML entities first, then the "_xHHHH_" escapes.
    const std::string text = unescapeXstring(xml::unescape(master.formulaText));
    // The formula is shifted by the heir's offset from the master: one row down for a master at B2
    // and heir at B3.
    const std::string moved = spreadsheet::formula::shiftFormula(text, heir->at.row - master.at.row,
                                                                 heir->at.column - master.at.column);
    // Flags of the formula itself (always recalculate and the like) go with it.
    std::string flags;
    for (const char* name : {"aca", "ca", "bx"})
        if (const auto value = master.formula.attribute(name))
            flags += std::string(" ") + name + "=\"" + std::string(*value) + "\"";
    // The heir's own element name keeps its namespace prefix.
    const std::string name(heir->formula.name);
    // The heir's empty member <f> is replaced by a full master element holding the moved formula
    // and a ref that spans only the remaining members.
    splices.push_back({heir->formula.begin, heir->formulaEnd,
                       "<" + name + " t=\"shared\" ref=\"" + xml::formatCellRange(*members) + "\" si=\"" +
                           std::string(*si) + "\"" + flags + ">" + xml::escapeText(moved) + "</" + name +
                           ">"});
}

void emptySpillRange(std::string_view doc, const SheetLayout& layout, const CellRange& range,
                     CellAddress anchor, std::string_view prefix, std::vector<Splice>& splices,
                     const std::set<std::pair<std::int32_t, std::int32_t>>& edited = {})
{
    // The walk starts at the sheet's first row; onRow stops it at the first row below the spill
    // range.
    CellWalk walk(doc, layout.sheetData.end);
    walk.run([&](const Tag&, std::int32_t row, bool) { return row <= range.last.row; },
             [&](const Cell& cell) {
                 // Only cells with content are emptied: the anchor, cells with their own formula,
                 // empty <c/> elements and cells edited in the same batch stay as they are.
                 if (range.contains(cell.at) && !(cell.at == anchor) && !cell.hasFormula &&
                     cell.start.kind == Tag::Start && edited.count({cell.at.row, cell.at.column}) == 0)
                     splices.push_back({cell.start.begin, cell.end, emptiedCell(cell, prefix)});
                 return true;
             });
}

void widenDimension(const SheetLayout& layout, CellAddress at, std::vector<Splice>& splices)
{
    if (!layout.dimension)
        return;
    // The splice replaces only the ref attribute's value, keeping the rest of the tag's bytes.
    const auto span = layout.dimension->attributeSpan("ref");
    if (!span)
        return;
    const auto range = xml::parseCellRange(layout.dimension->attribute("ref").value_or(""));
    // A dimension ref that does not parse is left unchanged rather than rewritten.
    if (!range || range->contains(at))
        return;
    splices.push_back({span->first, span->second, xml::formatCellRange(unite(*range, at))});
}

// The row's "spans" hint ("first:last" column) widened to take in new columns.
void widenSpans(const Tag& row, std::int32_t column, std::vector<Splice>& splices,
                std::int32_t lastColumn = 0)
{
    // For a single new cell lastColumn is that cell's column; a batch passes its leftmost and
    // rightmost new columns.
    lastColumn = std::max(lastColumn, column);
    const auto value = row.attribute("spans");
    const auto span = row.attributeSpan("spans");
    if (!value || !span)
        return;
    const auto colon = value->find(':');
    // Hints with several space-separated ranges are left as they are, as are ones already covering
    // the new columns.
    if (colon == std::string_view::npos || value->find(' ') != std::string_view::npos)
        return;
    const auto first = number(value->substr(0, colon));
    const auto last = number(value->substr(colon + 1));
    if (!first || !last || (column >= *first && lastColumn <= *last))
        return;
    // Example: spans "2:5" and a new cell in column 7 give "2:7".
    splices.push_back(
        {span->first, span->second,
         std::to_string(std::min(*first, column)) + ":" + std::to_string(std::max(*last, lastColumn))});
}

} // namespace

std::string editSheetCell(std::string_view doc, CellAddress at, const CellContent& content)
{
    try {
        const SheetLayout layout = findSheetData(doc);
        const std::string_view prefix = layout.sheetData.prefix();
        const std::string address = xml::formatCellAddress(at);
        const bool empty = content.kind == CellContent::Kind::Empty;
        std::vector<Splice> splices;

        // A <sheetData/> with no rows is rewritten as a full element holding one row with the new
        // cell.
        if (layout.sheetData.kind == Tag::Empty) {
            // Emptying a cell of an empty sheet changes nothing, so the input comes back
            // unchanged.
            if (empty)
                return std::string(doc);
            const std::string name(layout.sheetData.name);
            splices.push_back({layout.sheetData.begin, layout.sheetData.end,
                               "<" + name + "><" + qualified(prefix, "row") + " r=\"" +
                                   std::to_string(at.row) + "\">" +
                                   cellElement(prefix, address, "", content) + "</" +
                                   qualified(prefix, "row") + "></" + name + ">"});
            widenDimension(layout, at, splices);
            return applySplices(doc, std::move(splices));
        }

        const Target target = locate(doc, layout, at);
        if (target.cell) {
            const Cell& old = *target.cell;
            const std::string kept = keptAttributes(old.start);
            // An emptied cell without formatting goes, unless later cells count their columns from it.
            const bool drop = empty && kept.empty() && old.hasAddress;
            const std::string element = drop ? std::string() : cellElement(prefix, address, kept, content);
            splices.push_back({old.start.begin, old.end, element});
            // Members of a shared group hold an empty <f t="shared" si=".."/>; a ref or formula
            // text marks the master whose formula the others depend on.
            const bool sharedMaster = old.hasFormula && old.formulaType() == "shared" &&
                                      (old.formula.attribute("ref") || !old.formulaText.empty());
            if (sharedMaster)
                rehomeSharedGroup(doc, layout, old, splices);
            // Overwriting a dynamic array's anchor clears the values its old spill left behind.
            if (target.spillToEmpty)
                emptySpillRange(doc, layout, *target.spillToEmpty, at, prefix, splices);
            return applySplices(doc, std::move(splices));
        }
        if (empty)
            return std::string(doc); // nothing there to empty
        const std::string element = cellElement(prefix, address, "", content);
        if (target.row) {
            if (target.row->kind == Tag::Empty) {
                const std::string name(target.row->name);
                // The last two bytes of <row .../> are its "/>", replaced by ">", the cell and a
                // closing tag.
                splices.push_back({target.row->end - 2, target.row->end, ">" + element + "</" + name + ">"});
            } else {
                // A new cell goes before the first later cell of the row, or else just before
                // </row>.
                splices.push_back({target.insertCellAt.value_or(target.rowEnd.value_or(0)),
                                   target.insertCellAt.value_or(target.rowEnd.value_or(0)), element});
                // The check follows the push because throwing discards every splice anyway.
                if (!target.insertCellAt && !target.rowEnd)
                    throw SheetEditRefused("the sheet part ends inside a row");
            }
            // The spans hint is widened even for a reopened empty row.
            widenSpans(*target.row, at.column, splices);
        } else {
            // The new row goes before the first later row, or at </sheetData> when the walk
            // reached it.
            const std::size_t where = target.insertRowAt.value_or(target.sheetDataEnd.value_or(0));
            splices.push_back({where, where,
                               "<" + qualified(prefix, "row") + " r=\"" + std::to_string(at.row) + "\">" +
                                   element + "</" + qualified(prefix, "row") + ">"});
        }
        widenDimension(layout, at, splices);
        return applySplices(doc, std::move(splices));
    } catch (const xml::XmlScanError& e) {
        throw SheetEditRefused(std::string("the sheet part cannot be edited safely: ") + e.what());
    }
}

namespace {

using CellSet = std::set<std::pair<std::int32_t, std::int32_t>>;

// A multi-cell array formula or data table met on the way down, which may cover later edits.
struct Coverer
{
    // The cell holding the formula, with its ref parsed, so later edits can be checked against it
    // without rescanning.
    Cell cell;
    xml::CellRange range;
};

void noteCoverer(const Cell& cell, std::vector<Coverer>& coverers)
{
    if (!cell.hasFormula)
        return;
    const auto type = cell.formulaType();
    if (type != "array" && type != "dataTable")
        return;
    const auto ref = xml::parseCellRange(cell.formula.attribute("ref").value_or(""));
    // Data tables are always noted, even single-cell ones; arrays only when they span several
    // cells.
    if (ref && (type == "dataTable" || !ref->single()))
        coverers.push_back({cell, *ref});
}

// Where the walk for row `row` may begin, from `from` on: the last numbered row above it, found
// by looking only at the row tags, with the array formulas and data tables of the rows skipped
// noted. `from` itself when that is not safe.
std::size_t skipRowsFrom(std::string_view doc, const SheetLayout& layout, std::size_t from, std::size_t end,
                         std::int32_t row, std::vector<Coverer>& coverers)
{
    const std::string rowOpen = "<" + qualified(layout.sheetData.prefix(), "row");
    std::size_t lastRow = from;
    std::size_t pos = from;
    // `end` is the position of </sheetData>, so the search never reaches tags past the cell data.
    while (pos < end) {
        const void* hit = ::memmem(doc.data() + pos, end - pos, rowOpen.data(), rowOpen.size());
        if (hit == nullptr)
            break;
        const std::size_t found = static_cast<std::size_t>(static_cast<const char*>(hit) - doc.data());
        TagScanner scanner(doc, found);
        Tag tag;
        if (!scanner.next(tag) || tag.name != rowOpen.substr(1)) {
            pos = found + 1;
            continue;
        }
        const auto r = number(tag.attribute("r"));
        if (!r)
            return from;
        if (*r >= row)
            break;
        lastRow = found;
        pos = tag.end;
    }
    // As in skipRowsAbove: no row skipped, or a comment or CDATA section among the skipped rows,
    // means walking from `from`.
    if (lastRow == from || contains(doc, from, lastRow, "<!"))
        return from;
    const std::string cellOpen = "<" + qualified(layout.sheetData.prefix(), "c");
    std::vector<std::size_t> hits;
    for (const char* type : {"t=\"array\"", "t='array'", "t=\"dataTable\"", "t='dataTable'"}) {
        const std::string_view needle(type);
        for (std::size_t at = from;;) {
            const void* hit = ::memmem(doc.data() + at, lastRow - at, needle.data(), needle.size());
            if (hit == nullptr)
                break;
            const std::size_t found = static_cast<std::size_t>(static_cast<const char*>(hit) - doc.data());
            hits.push_back(found);
            at = found + needle.size();
        }
    }
    for (const std::size_t found : hits) {
        const auto begin = doc.rfind(cellOpen, found);
        // A cell start before `from` belongs to rows already walked, so the hit cannot be placed
        // safely.
        if (begin == std::string_view::npos || begin < from)
            return from;
        TagScanner scanner(doc, begin);
        Tag tag;
        if (!scanner.next(tag) || tag.name != cellOpen.substr(1))
            return from;
        const Cell cell = readCell(doc, scanner, tag, 0, 0);
        if (!cell.hasAddress || cell.end <= found)
            return from;
        noteCoverer(cell, coverers);
    }
    return lastRow;
}

// One row's edits and where they go.
struct RowTarget
{
    // Fields as in Target, but `cells` and `insertCellAt` hold one entry per edit of the row, in
    // the edits' order.
    std::optional<Tag> row;
    std::optional<std::size_t> rowEnd;
    std::optional<std::size_t> insertRowAt;
    std::optional<std::size_t> sheetDataEnd;
    std::vector<std::optional<Cell>> cells;               // by edit
    std::vector<std::optional<std::size_t>> insertCellAt; // by edit
    // Lets successive rows' walks continue down the sheet instead of starting from the top each
    // time.
    std::size_t next = 0;                                 // where the walk for the next row begins
    // Set to one less than the stopping row so that row counts as the same number when the next
    // walk resumes at it.
    std::int32_t rowBefore = 0;                           // the row number before `next`
    bool reachedEnd = false;
};

RowTarget locateRow(std::string_view doc, std::size_t from, std::int32_t rowBefore, std::int32_t row,
                    const std::vector<CellEdit>& edits, std::vector<Coverer>& coverers)
{
    RowTarget target;
    target.cells.resize(edits.size());
    target.insertCellAt.resize(edits.size());
    CellWalk walk(doc, from, rowBefore);
    bool rowOpen = false;
    walk.onRowEnd = [&](const Tag& tag) {
        if (rowOpen)
            target.rowEnd = tag.begin;
        rowOpen = false;
        return true;
    };
    auto onRow = [&](const Tag& tag, std::int32_t r, bool numbered) {
        if (r == row) {
            target.row = tag;
            rowOpen = tag.kind == Tag::Start;
            return true;
        }
        if (r > row) {
            if (!target.row) {
                if (!numbered)
                    throw SheetEditRefused(
                        "the sheet's rows carry no numbers, so a row cannot be added safely");
                target.insertRowAt = tag.begin;
            }
            // The next walk resumes at this later row, which has not been read yet.
            target.next = tag.begin;
            target.rowBefore = r - 1;
            return false;
        }
        return true;
    };
    auto onCell = [&](const Cell& cell) {
        noteCoverer(cell, coverers);
        if (cell.at.row != row)
            return true;
        for (std::size_t i = 0; i < edits.size(); ++i) {
            if (cell.at == edits[i].at) {
                target.cells[i] = cell;
            } else if (cell.at.column > edits[i].at.column && !target.cells[i] && !target.insertCellAt[i]) {
                if (!cell.hasAddress)
                    throw SheetEditRefused(
                        "the sheet's cells carry no addresses, so a cell cannot be added safely");
                target.insertCellAt[i] = cell.start.begin;
            }
        }
        return true;
    };
    target.sheetDataEnd = walk.run(onRow, onCell);
    if (target.sheetDataEnd) {
        // Once the end is reached, later rows of the batch are added at </sheetData> without
        // another walk.
        target.next = *target.sheetDataEnd;
        target.reachedEnd = true;
    }
    return target;
}

} // namespace

// Uses a scanned model whose cells must be sorted by row, then column, for the binary search; a
// cell not in the model is never refused.
void refuseCoveredCell(const SheetModel& sheet, std::int32_t row, std::int32_t column)
{
    const auto cell =
        std::lower_bound(sheet.cells.begin(), sheet.cells.end(), std::make_pair(row, column),
                         [](const CellRecord& c, const std::pair<std::int32_t, std::int32_t>& at) {
                             return std::make_pair(c.row, c.column) < at;
                         });
    if (cell == sheet.cells.end() || cell->row != row || cell->column != column)
        return;
    if (cell->kind == CellKind::DataTable)
        throw SheetEditRefused(PartOfDataTableText);
    if (cell->kind == CellKind::ArrayMember)
        throw SheetEditRefused(PartOfArrayText);
    // An array anchor is refused only when a non-data-table block starts at its address.
    if (cell->kind == CellKind::ArrayAnchor)
        for (const FormulaBlock& block : sheet.blocks)
            if (!block.dataTable && block.range.firstRow == row && block.range.firstColumn == column)
                throw SheetEditRefused(PartOfArrayText);
}

std::string editSheetCells(std::string_view doc, std::vector<CellEdit> edits, const SheetModel* scanned)
{
    // Row and column order; of two edits of one cell the later one counts.
    std::stable_sort(edits.begin(), edits.end(), [](const CellEdit& l, const CellEdit& r) {
        return l.at.row != r.at.row ? l.at.row < r.at.row : l.at.column < r.at.column;
    });
    // Walking backwards lets erasing not disturb the indices still to visit; for A1=1 then A1=2
    // the first is erased and A1=2 stays.
    for (std::size_t i = edits.size(); i-- > 1;)
        if (edits[i - 1].at == edits[i].at)
            edits.erase(edits.begin() + static_cast<std::ptrdiff_t>(i - 1));
    if (edits.empty())
        return std::string(doc);
    try {
        const SheetLayout layout = findSheetData(doc);
        const std::string_view prefix = layout.sheetData.prefix();
        CellSet edited;
        for (const auto& e : edits)
            edited.insert({e.at.row, e.at.column});
        std::vector<Splice> splices;
        // Only cells created anew widen the dimension; rewritten cells already lie inside it.
        std::optional<xml::CellRange> added; // the cells made anew, for the sheet's dimension
        auto newRow = [&](std::int32_t row, const std::vector<const CellEdit*>& cells) {
            std::string text;
            for (const CellEdit* e : cells)
                text += cellElement(prefix, xml::formatCellAddress(e->at), "", e->content);
            return "<" + qualified(prefix, "row") + " r=\"" + std::to_string(row) + "\">" + text + "</" +
                   qualified(prefix, "row") + ">";
        };
        auto noteAdded = [&](xml::CellAddress at) {
            added = added ? unite(*added, at) : xml::CellRange{at, at};
        };
        // The ref is rewritten only when the new cells fall outside it, and it then takes in both
        // corners of `cells`.
        auto widenDimensionTo = [&](const std::optional<xml::CellRange>& cells, std::vector<Splice>& out) {
            if (!cells || !layout.dimension)
                return;
            const auto range = xml::parseCellRange(layout.dimension->attribute("ref").value_or(""));
            const auto span = layout.dimension->attributeSpan("ref");
            if (range && span && !(range->contains(cells->first) && range->contains(cells->last)))
                out.push_back({span->first, span->second,
                               xml::formatCellRange(unite(unite(*range, cells->first), cells->last))});
        };

        // A <sheetData/> gets one row element for each row with non-empty edits; edits that only
        // empty cells leave the part unchanged.
        if (layout.sheetData.kind == Tag::Empty) {
            std::string rows;
            for (std::size_t i = 0; i < edits.size();) {
                std::vector<const CellEdit*> cells;
                const std::int32_t row = edits[i].at.row;
                for (; i < edits.size() && edits[i].at.row == row; ++i)
                    if (edits[i].content.kind != CellContent::Kind::Empty) {
                        cells.push_back(&edits[i]);
                        noteAdded(edits[i].at);
                    }
                if (!cells.empty())
                    rows += newRow(row, cells);
            }
            if (rows.empty())
                return std::string(doc);
            const std::string name(layout.sheetData.name);
            splices.push_back(
                {layout.sheetData.begin, layout.sheetData.end, "<" + name + ">" + rows + "</" + name + ">"});
            widenDimensionTo(added, splices);
            return applySplices(doc, std::move(splices));
        }

        const std::string close = "</" + qualified(prefix, "sheetData");
        const void* closing = ::memmem(doc.data() + layout.sheetData.end, doc.size() - layout.sheetData.end,
                                       close.data(), close.size());
        // Without a closing tag `end` is the part's end, and the walk itself then throws when it
        // runs off the input.
        const std::size_t end =
            closing == nullptr ? doc.size()
                               : static_cast<std::size_t>(static_cast<const char*>(closing) - doc.data());
        std::vector<Coverer> coverers;
        std::vector<Cell> masters;
        std::vector<std::pair<xml::CellRange, xml::CellAddress>> spills;
        std::size_t from = layout.sheetData.end;
        std::int32_t rowBefore = 0;
        bool atEnd = false;
        for (std::size_t i = 0; i < edits.size();) {
            const std::int32_t row = edits[i].at.row;
            std::size_t j = i;
            while (j < edits.size() && edits[j].at.row == row)
                ++j;
            const std::vector<CellEdit> group(edits.begin() + static_cast<std::ptrdiff_t>(i),
                                              edits.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
            // After the walk has reached </sheetData> there are no rows left to skip, and `from`
            // already points at the closing tag.
            const std::size_t start = atEnd ? from : skipRowsFrom(doc, layout, from, end, row, coverers);
            // Coverers noted in rows skipped or walked stay in the list, so an array met for an
            // earlier row still covers this one.
            const RowTarget target = locateRow(doc, start, rowBefore, row, group, coverers);
            from = target.next;
            rowBefore = target.rowBefore;
            atEnd = target.reachedEnd;
            // Ranges that end above this row cover no later edit either.
            std::erase_if(coverers, [&](const Coverer& c) { return c.range.last.row < row; });

            std::vector<const CellEdit*> inserted;
            std::int32_t firstNew = 0, lastNew = 0;
            for (std::size_t k = 0; k < group.size(); ++k) {
                const CellEdit& e = group[k];
                if (scanned != nullptr) {
                    // The reading side must see the cell where it is changed: a sheet whose cells
                    // name other rows than the ones holding them is not changed.
                    const auto record = std::lower_bound(
                        scanned->cells.begin(), scanned->cells.end(), std::make_pair(e.at.row, e.at.column),
                        [](const CellRecord& c, const std::pair<std::int32_t, std::int32_t>& at) {
                            return std::make_pair(c.row, c.column) < at;
                        });
                    // A record with an empty byte span does not occupy any bytes in the part and
                    // counts as absent.
                    const bool inXml = record != scanned->cells.end() && record->row == e.at.row &&
                                       record->column == e.at.column && record->begin != record->end;
                    // The scan and this walk must agree on whether the cell exists and where it
                    // starts, or the two sides disagree on the sheet's layout.
                    if (inXml != target.cells[k].has_value() ||
                        (inXml && target.cells[k]->start.begin != record->begin))
                        throw SheetEditRefused("the sheet's rows and cell addresses disagree, so the cell "
                                               "cannot be changed safely");
                }
                Target coverage;
                for (const Coverer& c : coverers)
                    checkCoverage(c.cell, e.at, coverage);
                if (coverage.spillToEmpty)
                    spills.push_back({*coverage.spillToEmpty, e.at});
                const bool empty = e.content.kind == CellContent::Kind::Empty;
                const std::string address = xml::formatCellAddress(e.at);
                if (target.cells[k]) {
                    const Cell& old = *target.cells[k];
                    const std::string kept = keptAttributes(old.start);
                    const bool drop = empty && kept.empty() && old.hasAddress;
                    splices.push_back({old.start.begin, old.end,
                                       drop ? std::string() : cellElement(prefix, address, kept, e.content)});
                    if (old.hasFormula && old.formulaType() == "shared" &&
                        (old.formula.attribute("ref") || !old.formulaText.empty()))
                        masters.push_back(old);
                    continue;
                }
                if (empty)
                    continue;
                noteAdded(e.at);
                // Columns are at least 1, so zero marks that no new cell was seen yet in this row.
                firstNew = firstNew == 0 ? e.at.column : std::min(firstNew, e.at.column);
                lastNew = std::max(lastNew, e.at.column);
                if (target.row && target.row->kind == Tag::Start) {
                    // Each new cell goes before the first later cell in its row or at </row>;
                    // several edits sharing a point keep their column order.
                    const auto at = target.insertCellAt[k] ? target.insertCellAt[k] : target.rowEnd;
                    if (!at)
                        throw SheetEditRefused("the sheet part ends inside a row");
                    splices.push_back({*at, *at, cellElement(prefix, address, "", e.content)});
                } else {
                    inserted.push_back(&e);
                }
            }
            // Spans are widened once per row, over the leftmost to rightmost new column.
            if (target.row && lastNew != 0)
                widenSpans(*target.row, firstNew, splices, lastNew);
            if (inserted.empty())
                continue;
            // A row that exists but is not a start tag is an empty <row/>, reopened to hold all
            // its new cells in one splice.
            if (target.row) { // an empty <row/>
                std::string text;
                for (const CellEdit* e : inserted)
                    text += cellElement(prefix, xml::formatCellAddress(e->at), "", e->content);
                splices.push_back({target.row->end - 2, target.row->end,
                                   ">" + text + "</" + std::string(target.row->name) + ">"});
            } else {
                const std::size_t where = target.insertRowAt.value_or(target.sheetDataEnd.value_or(0));
                splices.push_back({where, where, newRow(row, inserted)});
            }
        }
        for (const Cell& master : masters)
            rehomeSharedGroup(doc, layout, master, splices, edited);
        for (const auto& [range, anchor] : spills)
            emptySpillRange(doc, layout, range, anchor, prefix, splices, edited);
        widenDimensionTo(added, splices);
        return applySplices(doc, std::move(splices));
    } catch (const xml::XmlScanError& e) {
        throw SheetEditRefused(std::string("the sheet part cannot be edited safely: ") + e.what());
    }
}

std::string dropCachedValues(std::string_view sheet, const SheetModel& scanned,
                             const std::vector<xml::CellAddress>& cells)
{
    std::unordered_set<std::uint64_t> wanted;
    for (const xml::CellAddress& cell : cells)
        wanted.insert((static_cast<std::uint64_t>(cell.row) << 16) | static_cast<std::uint64_t>(cell.column));
    // The spans of the <v> elements to leave out, in the part's order.
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    // The scanned model supplies each cell's byte span, so only the wanted cells are rescanned;
    // cells the model gives no bytes are skipped.
    for (const CellRecord& cell : scanned.cells) {
        if (cell.begin >= cell.end || !wanted.contains((static_cast<std::uint64_t>(cell.row) << 16) |
                                                       static_cast<std::uint64_t>(cell.column)))
            continue;
        // Cutting the view at the cell's end keeps the scanner from reading past the cell.
        TagScanner scanner(sheet.substr(0, cell.end), cell.begin);
        Tag tag;
        if (!scanner.next(tag) || tag.kind != Tag::Start)
            continue; // <c .../> holds no value
        int depth = 0;
        while (scanner.next(tag)) {
            if (tag.kind == Tag::End) {
                if (depth == 0)
                    break;
                --depth;
                continue;
            }
            // Only a <v> that is a direct child of the cell is cut; depth keeps values nested in
            // other elements.
            if (tag.kind == Tag::Empty && depth == 0 && tag.is("v")) {
                cuts.push_back({tag.begin, tag.end});
            } else if (tag.kind == Tag::Start) {
                if (depth == 0 && tag.is("v")) {
                    // The whole <v> element, tags and text, is cut.
                    const Tag end = scanner.skipElement(tag);
                    cuts.push_back({tag.begin, end.end});
                    continue;
                }
                ++depth;
            }
        }
    }
    std::sort(cuts.begin(), cuts.end());
    std::string out;
    out.reserve(sheet.size());
    std::size_t from = 0;
    for (const auto& [begin, end] : cuts) {
        // A cut starting inside one already taken is skipped, so overlapping spans never duplicate
        // or reorder bytes.
        if (begin < from)
            continue;
        out.append(sheet.substr(from, begin - from));
        from = end;
    }
    out.append(sheet.substr(from));
    return out;
}

} // namespace platform::ooxml
