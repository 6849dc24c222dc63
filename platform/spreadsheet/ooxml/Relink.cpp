/*
 * Re-points a workbook's links to other workbooks from one path to another and saves the package.
 * relinkLinks opens the workbook, then planRelink works out each changed link's new shown and
 * stored target and refuses plans that would merge two links or lose a sheet that formulas read.
 * applyRelink then rewrites the bytes: the link's relationship target, and, when the new target
 * can be read, the link's sheet names and cached cells. It also drops the cached values of the
 * cells that use the link and of their dependents, and asks for full recalculation on load. Parts
 * are spliced as text with the tag scanner, and only the parts that change go into PackageChanges.
 */
#include "platform/spreadsheet/ooxml/Relink.h"
#include "platform/spreadsheet/common/SheetName.h"

#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/formula/Tokenizer.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/Dependents.h"
#include "platform/spreadsheet/ooxml/LinkInventory.h"
#include "platform/spreadsheet/ooxml/LinkWriter.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"
#include "platform/spreadsheet/ooxml/PackageWriter.h"
#include "platform/spreadsheet/ooxml/Relationships.h"
#include "platform/spreadsheet/ooxml/WorkbookPart.h"
#include "platform/spreadsheet/ooxml/Xml.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <set>

namespace platform::ooxml {

using spreadsheet::EngineError;
namespace formula = spreadsheet::formula;

namespace {

// The cells a link's cache keeps at most, over all its sheets: a formula reading whole columns
// of another workbook is not copied whole.
constexpr std::size_t MaxCachedCells = 100000;

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Only ASCII letters are folded, so non-ASCII bytes of a name must match exactly.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Paths of this machine compare exactly; drive and network paths without regard to case, and
// either separator for the other, as their system takes them.
bool samePath(std::string_view a, std::string_view b)
{
    // Different lengths never match, so "C:\a" and "C:\a\" differ. A path counts as local when it
    // starts with a single '/' and not "//", judged from `a` alone. "C:\Book.xlsx" and
    // "c:/book.xlsx" therefore match, while "/home/x" and "/home/X" do not.
    if (a.size() != b.size())
        return false;
    const bool local = !a.empty() && a.front() == '/' && (a.size() < 2 || a[1] != '/');
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (local ? a[i] != b[i]
                  : !(lowerAscii(a[i]) == lowerAscii(b[i]) || (isSeparator(a[i]) && isSeparator(b[i]))))
            return false;
    }
    return true;
}

std::size_t lastSeparator(std::string_view path)
{
    // Gives the index where the file name starts: "C:\dir\a.xlsx" gives 7. With no separator it
    // gives 0, so the whole text is the name.
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string_view::npos ? 0 : at + 1;
}

// What a formula reads from one link: per sheet name as written, the cells.
using LinkReads = std::map<std::string, std::set<std::pair<std::int32_t, std::int32_t>>>;

// Drops a trailing '!' and the outer quotes, and turns doubled quotes back into one, so
// "'[1]Bob''s'!" gives "[1]Bob's".
std::string unquotedSheetToken(std::string_view text)
{
    if (!text.empty() && text.back() == '!')
        text.remove_suffix(1);
    std::string body;
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
        const std::string_view inner = text.substr(1, text.size() - 2);
        for (std::size_t i = 0; i < inner.size(); ++i) {
            body.push_back(inner[i]);
            if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'')
                ++i;
        }
        return body;
    }
    return std::string(text);
}

// Adds what the file-form formula reads from link `number` to `reads` (the sheets it names even
// where it reads no single cells), counting the cells in `cells`.
void addReads(std::string_view text, std::size_t number, LinkReads& reads, std::size_t& cells)
{
    // A formula with no '[' cannot name a link by number, so it is not tokenized.
    if (text.find('[') == std::string_view::npos)
        return;
    // The closing bracket is part of the prefix, so "[1]" does not match a token for link 12.
    const std::string wanted = "[" + std::to_string(number) + "]";
    const std::vector<formula::Token> tokens = formula::tokenize(text);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != formula::TokenKind::Sheet)
            continue;
        const std::string body =
            unquotedSheetToken(text.substr(tokens[i].begin, tokens[i].end - tokens[i].begin));
        if (body.compare(0, wanted.size(), wanted) != 0)
            continue;
        const std::string sheets = body.substr(wanted.size());
        // The sheet part is empty in a token such as "[1]!", which is skipped.
        if (sheets.empty())
            continue; // a name of the other workbook
        const std::size_t colon = sheets.find(':');
        // A 3D token "[1]A:B!" records both end sheets, with no cells.
        if (colon != std::string::npos) {
            reads[sheets.substr(0, colon)];
            reads[sheets.substr(colon + 1)];
            continue;
        }
        auto& set = reads[sheets];
        auto cellAt = [&](std::size_t k, formula::CellParts& parts) {
            return k < tokens.size() && tokens[k].kind == formula::TokenKind::Cell &&
                   formula::parseCellParts(text.substr(tokens[k].begin, tokens[k].end - tokens[k].begin),
                                           parts) &&
                   parts.row > 0 && parts.column > 0;
        };
        formula::CellParts first, last;
        // The sheet is recorded even when no cell token follows it, so the sheet check still sees
        // it.
        if (!cellAt(i + 1, first))
            continue;
        last = first;
        // When a ":" follows but the token after it is not a cell, cellAt may have partly written
        // `last`, so the range falls back to the first cell alone. With no ":" at all, `last`
        // stays the first cell.
        if (i + 3 < tokens.size() && tokens[i + 2].kind == formula::TokenKind::Operator &&
            text.substr(tokens[i + 2].begin, tokens[i + 2].end - tokens[i + 2].begin) == ":" &&
            !cellAt(i + 3, last))
            last = first;
        // Taking the min and max makes "B2:A1" cover the same four cells as "A1:B2".
        for (std::int32_t r = std::min(first.row, last.row); r <= std::max(first.row, last.row); ++r)
            for (std::int32_t c = std::min(first.column, last.column);
                 c <= std::max(first.column, last.column); ++c) {
                // `cells` counts across every call that shares it. Once it reaches MaxCachedCells,
                // the rest of this formula is ignored.
                if (cells >= MaxCachedCells)
                    return;
                // Only new cells are counted, so overlapping ranges do not count twice.
                if (set.emplace(r, c).second)
                    ++cells;
            }
    }
}

// The formula text of a cell as stored (the master's for a shared child, the anchor's for an
// array member), or nullptr for a constant or a data table.
const std::string* storedText(const SheetModel& model, const CellRecord& cell)
{
    // An out-of-range ref gives nullptr rather than failing. A shared child gets its group's
    // master text, and an array member gets its block's text unless that block is a data table.
    switch (cell.kind) {
    case CellKind::Value:
        return nullptr;
    case CellKind::SharedChild:
        return cell.ref < model.shared.size() && model.shared[cell.ref].text < model.texts.size()
                   ? &model.texts[model.shared[cell.ref].text]
                   : nullptr;
    case CellKind::ArrayMember:
    case CellKind::DataTable:
        return cell.ref < model.blocks.size() && !model.blocks[cell.ref].dataTable
                   ? &model.blocks[cell.ref].text
                   : nullptr;
    default:
        return cell.ref < model.texts.size() ? &model.texts[cell.ref] : nullptr;
    }
}

// A shared child reads the master's cells moved by its offset: its own text, moved.
std::string cellText(const SheetModel& model, const CellRecord& cell, const std::string& stored)
{
    // The caller passes a non-null text from storedText, which has already checked cell.ref for a
    // shared child. A master at row 2 and a child at row 5 in the same column shift the text by
    // three rows and no columns.
    if (cell.kind != CellKind::SharedChild)
        return stored;
    const SharedGroup& group = model.shared[cell.ref];
    return formula::shiftFormula(stored, cell.row - group.masterRow, cell.column - group.masterColumn);
}

struct CachedValue
{
    // An empty type stands for a number.
    std::string type; // "", "str", "b", "e"
    std::string value;
};

// The value a cell of the target shows, read from its element; nullopt when it has none.
std::optional<CachedValue> cellValue(const OoxmlWorkbook& target, std::string_view part,
                                     const CellRecord& cell)
{
    // cell.begin and cell.end are offsets into the part. An empty span, or one past the part's
    // end, has no value to read.
    if (cell.begin >= cell.end || cell.end > part.size())
        return std::nullopt;
    const std::string_view element = part.substr(cell.begin, cell.end - cell.begin);
    xml::TagScanner scanner(element);
    xml::Tag start;
    if (!scanner.next(start) || start.kind != xml::Tag::Start)
        return std::nullopt;
    // A missing t attribute means a number.
    const std::string type = xml::unescape(start.attribute("t").value_or("n"));
    xml::Tag tag;
    std::string text;
    bool found = false;
    // The text of every <v> or <t> child is joined, so an inline string written in several <t>
    // runs comes out whole. skipElement moves past each one, so its content is not scanned again.
    while (scanner.next(tag)) {
        if (tag.kind == xml::Tag::Start && (tag.is("v") || tag.is("t"))) {
            const xml::Tag end = scanner.skipElement(tag);
            text += xml::unescape(element.substr(tag.end, end.begin - tag.end));
            found = true;
        }
    }
    if (!found)
        return std::nullopt;
    // For a shared string, "<v>3</v>" gives sharedStrings()[3] with type "str". A non-number or an
    // index past the table gives no value.
    if (type == "s") {
        std::size_t index = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), index);
        const std::vector<std::string>& strings = target.sharedStrings();
        if (r.ec != std::errc() || index >= strings.size())
            return std::nullopt;
        return CachedValue{"str", strings[index]};
    }
    if (type == "str" || type == "inlineStr")
        return CachedValue{"str", text};
    if (type == "b" || type == "e")
        return CachedValue{type, text};
    // Every other type, "n" among them, is written without a type.
    return CachedValue{"", text};
}

// The externalBook's sheetNames and sheetDataSet for the new target.
std::string sheetNamesXml(const std::vector<std::string>& names)
{
    std::string out = "<sheetNames>";
    for (const std::string& name : names)
        out += "<sheetName val=\"" + xml::escapeAttribute(name) + "\"/>";
    return out + "</sheetNames>";
}

// Each name gets one sheetData, whose sheetId is its index in `names`. Cells come from the reads
// whose sheet name folds to that name, and are looked up in the target worksheet with the same
// folded name; the last such worksheet wins. The cell set is ordered by row and then column, so a
// new <row> opens each time the row changes. Cells with no record or no value are left out, and a
// sheet with nothing to show gets an empty sheetData.
std::string sheetDataSetXml(const OoxmlWorkbook& target, const std::vector<std::string>& names,
                            const LinkReads& reads)
{
    std::string out = "<sheetDataSet>";
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string rows;
        const std::string folded = spreadsheet::common::foldSheetName(names[i]);
        for (const auto& [sheetName, cells] : reads) {
            if (spreadsheet::common::foldSheetName(sheetName) != folded || cells.empty())
                continue;
            const OoxmlWorksheet* sheet = nullptr;
            for (const auto& ws : target.worksheets())
                if (spreadsheet::common::foldSheetName(ws->name()) == folded)
                    sheet = ws.get();
            if (sheet == nullptr)
                continue;
            const std::string& part = sheet->partBytes();
            std::int32_t row = 0;
            for (const auto& [r, c] : cells) {
                const CellRecord* record = sheet->find(r, c);
                if (record == nullptr)
                    continue;
                const auto value = cellValue(target, part, *record);
                if (!value)
                    continue;
                if (r != row) {
                    if (row != 0)
                        rows += "</row>";
                    rows += "<row r=\"" + std::to_string(r) + "\">";
                    row = r;
                }
                rows += "<cell r=\"" + spreadsheet::cellAddress(r, c) + "\"" +
                        (value->type.empty() ? std::string() : " t=\"" + value->type + "\"") + "><v>" +
                        xml::escapeText(value->value) + "</v></cell>";
            }
            if (row != 0)
                rows += "</row>";
        }
        const std::string id = std::to_string(i);
        out += rows.empty() ? "<sheetData sheetId=\"" + id + "\"/>"
                            : "<sheetData sheetId=\"" + id + "\">" + rows + "</sheetData>";
    }
    return out + "</sheetDataSet>";
}

// The link part with its sheet names and cache replaced; its defined names and everything else
// stay.
std::string refreshedLinkPart(std::string_view doc, const std::string& names, const std::string& dataSet)
{
    // Only the first externalBook element is changed.
    xml::TagScanner scanner(doc);
    xml::Tag tag;
    while (scanner.next(tag)) {
        if (!(tag.kind == xml::Tag::Start || tag.kind == xml::Tag::Empty) || !tag.is("externalBook"))
            continue;
        const std::string prefix(tag.prefix());
        // The generated XML escapes its names and values, so every '<' in it starts a tag. With
        // prefix "x", "<sheetNames>" becomes "<x:sheetNames>" and "</sheetNames>" becomes
        // "</x:sheetNames>", keeping the new elements in the element's namespace.
        auto qualified = [&](const std::string& xmlText) {
            if (prefix.empty())
                return xmlText;
            std::string out;
            for (std::size_t i = 0; i < xmlText.size(); ++i) {
                out.push_back(xmlText[i]);
                if (xmlText[i] == '<') {
                    if (i + 1 < xmlText.size() && xmlText[i + 1] == '/') {
                        out.push_back('/');
                        ++i;
                    }
                    out += prefix + ":";
                }
            }
            return out;
        };
        // A self-closed externalBook loses its last two bytes, the "/>", to become a start tag.
        // The new children and a closing tag then follow it.
        if (tag.kind == xml::Tag::Empty) {
            const std::string startTag(doc.substr(tag.begin, tag.end - tag.begin - 2));
            return std::string(doc.substr(0, tag.begin)) + startTag + ">" + qualified(names) +
                   qualified(dataSet) + "</" + std::string(tag.name) + ">" + std::string(doc.substr(tag.end));
        }
        // The children are rebuilt as the new sheetNames, then every kept child, then the new
        // sheetDataSet. Each slice runs from the scanner position before the child, so the text
        // ahead of a child travels with it, and is dropped with it.
        std::string out(doc.substr(0, tag.end));
        std::string kept;
        xml::Tag child;
        for (;;) {
            const std::size_t before = scanner.position();
            if (!scanner.next(child))
                throw xml::XmlScanError("the link part ends inside its externalBook element");
            if (child.kind == xml::Tag::End) {
                out += qualified(names) + kept + qualified(dataSet) + std::string(doc.substr(child.begin));
                return out;
            }
            const std::size_t end = xml::elementEnd(scanner, child);
            // The old sheetNames and sheetDataSet elements are left out, unless the scanner
            // reports them as Other. Every other child is kept byte for byte.
            if (!(child.is("sheetNames") || child.is("sheetDataSet")) && child.kind != xml::Tag::Other)
                kept += std::string(doc.substr(before, end - before));
            else if (child.kind == xml::Tag::Other)
                kept += std::string(doc.substr(before, end - before));
        }
    }
    // A scan error here is reported by applyRelink as a damaged package.
    throw xml::XmlScanError("the link part has no externalBook element");
}

// The relationships part with the target of relationship `id` replaced.
std::string retargeted(std::string_view doc, std::string_view id, std::string_view target)
{
    // Only the Target attribute's value is replaced, through its span, so the rest of the element
    // and of the part keeps its bytes. A matching Relationship without a Target ends with the same
    // error as a missing one.
    xml::TagScanner scanner(doc);
    xml::Tag tag;
    while (scanner.next(tag)) {
        if ((tag.kind == xml::Tag::Start || tag.kind == xml::Tag::Empty) && tag.is("Relationship") &&
            xml::unescape(tag.attribute("Id").value_or("")) == id) {
            const auto span = tag.attributeSpan("Target");
            if (!span)
                break;
            return std::string(doc.substr(0, span->first)) + xml::escapeAttribute(target) +
                   std::string(doc.substr(span->second));
        }
    }
    throw xml::XmlScanError("the relationship '" + std::string(id) + "' of the link is missing");
}

struct LinkPart
{
    std::string part;
    std::string relationshipId;
};

// `number` counts from 1, as "[1]" does in formulas, and at() throws std::out_of_range past the
// list. The relationship id is the externalBook element's id attribute.
LinkPart linkPart(const OoxmlWorkbook& workbook, std::size_t number)
{
    const std::string& part = workbook.workbookPart().externalLinkParts.at(number - 1);
    const ZipEntry* entry = workbook.package().find(part);
    if (entry == nullptr)
        throw EngineError("cannot re-point the links of " + workbook.fullName() + ": the part " + part +
                          " is missing");
    pugi::xml_document document;
    loadXmlPart(workbook.package(), *entry, document);
    pugi::xml_node book = child(rootElement(document), "externalBook");
    return {part, attribute(book, "id").value()};
}

} // namespace

// Three forms of `from` are handled. One ending in a separator is a folder prefix: "C:\old\a.xlsx"
// with from "C:\old\" and to "D:\new" gives "D:\new\a.xlsx". One containing a separator elsewhere
// must equal the whole path. A bare name matches that file name in any folder. An empty `from`
// matches nothing.
std::optional<std::string> relinkedPath(std::string_view shown, std::string_view from, std::string_view to)
{
    if (from.empty())
        return std::nullopt;
    if (isSeparator(from.back())) {
        if (shown.size() <= from.size() || !samePath(shown.substr(0, from.size()), from))
            return std::nullopt;
        std::string out(to);
        // The separator added after `to` is a backslash only when `to` uses backslashes and no
        // slashes.
        if (out.empty() || !isSeparator(out.back()))
            out += to.find('\\') != std::string_view::npos && to.find('/') == std::string_view::npos ? '\\'
                                                                                                     : '/';
        return out + std::string(shown.substr(from.size()));
    }
    const bool fromFolder = from.find_first_of("/\\") != std::string_view::npos;
    const std::size_t name = lastSeparator(shown);
    if (fromFolder && !samePath(shown, from))
        return std::nullopt;
    if (!fromFolder) {
        // A name alone matches the workbook of that name in any folder, without regard to case.
        const std::string_view book = shown.substr(name);
        if (book.size() != from.size())
            return std::nullopt;
        for (std::size_t i = 0; i < from.size(); ++i)
            if (lowerAscii(book[i]) != lowerAscii(from[i]))
                return std::nullopt;
    }
    // A bare `to` keeps the shown folder: "C:\x\a.xlsx" with from "a.xlsx" and to "b.xlsx" gives
    // "C:\x\b.xlsx".
    if (to.find_first_of("/\\") == std::string_view::npos)
        return std::string(shown.substr(0, name)) + std::string(to);
    return std::string(to);
}

std::vector<RelinkChange> planRelink(const OoxmlWorkbook& workbook, std::string_view from,
                                     std::string_view to)
{
    const std::string& path = workbook.fullName();
    const std::string refused = "cannot re-point the links of " + path + ": ";
    const std::vector<WorkbookLink> links = readWorkbookLinks(workbook);
    const std::string& folder = workbook.notation().workbookFolder;
    std::vector<RelinkChange> changes;
    // `after` gets one entry per link in list order and is indexed with number - 1, so link
    // numbers must count from 1 in that order.
    std::vector<std::string> after; // every link's target once changed
    for (const WorkbookLink& link : links) {
        after.push_back(link.shown);
        if (link.kind != WorkbookLink::Kind::Workbook)
            continue;
        const auto moved = relinkedPath(link.shown, from, to);
        // A result that samePath takes for the old one is no change, so running the same relink
        // twice changes nothing the second time.
        if (!moved || samePath(*moved, link.shown))
            continue;
        RelinkChange change;
        change.number = link.number;
        change.oldShown = link.shown;
        change.newShown = *moved;
        change.oldStored = link.stored;
        // A relative stored target stays relative, taken from the workbook's folder.
        change.newStored = isRelativeLinkTarget(link.stored) ? storedRelativeLinkTarget(*moved, folder)
                                                             : storedLinkTarget(*moved, "");
        // newSheets is set only when the new target is a local file. Otherwise both the sheet
        // check and the cache refresh are skipped.
        const std::string file = localLinkFile(*moved);
        if (!file.empty())
            change.newSheets = readLinkedSheetNames(file);
        after.back() = *moved;
        changes.push_back(std::move(change));
    }
    if (changes.empty())
        return changes;
    // Each changed target is checked against every other workbook link's final target, unchanged
    // links included. Relinking "a.xlsx" to "b.xlsx" while another link already points at "b.xlsx"
    // is refused.
    for (const RelinkChange& change : changes)
        for (const WorkbookLink& other : links)
            if (other.number != change.number && other.kind == WorkbookLink::Kind::Workbook &&
                samePath(after[other.number - 1], change.newShown))
                throw EngineError(refused + "links to \"" + change.oldShown + "\" and \"" + other.shown +
                                  "\" would both point at \"" + change.newShown + "\"");
    // A sheet that formulas read must be in a new target that can be read.
    for (const RelinkChange& change : changes) {
        if (!change.newSheets)
            continue;
        std::set<std::string> have;
        for (const std::string& name : *change.newSheets)
            have.insert(spreadsheet::common::foldSheetName(name));
        LinkReads reads;
        std::size_t cells = 0;
        // Stored texts are scanned unshifted, since shifting a shared child's text moves its cells
        // but not the sheet names it reads.
        for (const auto& sheet : workbook.worksheets()) {
            const SheetModel& model = sheet->model();
            for (const CellRecord& cell : model.cells)
                if (const std::string* text = storedText(model, cell))
                    addReads(*text, change.number, reads, cells);
        }
        // Names are compared folded, so a difference of case alone is not a missing sheet.
        for (const auto& [name, read] : reads)
            if (have.count(spreadsheet::common::foldSheetName(name)) == 0)
                throw EngineError(refused + "the workbook \"" + change.newShown + "\" has no sheet '" + name +
                                  "', which formulas read through the link to \"" + change.oldShown + "\"");
    }
    return changes;
}

std::string dropCachedValues(std::string_view doc,
                             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& cells)
{
    // The spans are the cells' <c> elements, in the order of the part.
    std::vector<std::pair<std::size_t, std::size_t>> cuts; // [begin, end) to leave out
    // The scanner sees only the bytes from the cell's begin up to its end, so it cannot run into
    // the next cell.
    for (const auto& [begin, end] : cells) {
        xml::TagScanner scanner(doc.substr(0, static_cast<std::size_t>(end)),
                                static_cast<std::size_t>(begin));
        xml::Tag start;
        if (!scanner.next(start) || start.kind != xml::Tag::Start || !start.is("c"))
            continue;
        bool value = false;
        xml::Tag tag;
        while (scanner.next(tag)) {
            // Each <v>, whether written as a start tag or self-closed, is cut. Any other child
            // element, such as <f> or <is>, is skipped whole, so nothing inside it is taken for
            // the cell's value.
            if (tag.is("v") && (tag.kind == xml::Tag::Start || tag.kind == xml::Tag::Empty)) {
                cuts.emplace_back(tag.begin, xml::elementEnd(scanner, tag));
                value = true;
            } else if (tag.kind == xml::Tag::Start) {
                (void)scanner.skipElement(tag);
            }
        }
        // Without its value the cell has no type of value either.
        if (const auto span = start.attributeSpan("t"); value && span) {
            // The code walks back from the opening quote over '=' and any spaces to the 't', then
            // over the whitespace before it. `<c r="A1" t="s"><v>3</v></c>` therefore becomes `<c
            // r="A1"></c>`.
            std::size_t from = span->first - 1; // the opening quote
            while (from > start.begin && doc[from - 1] != 't')
                --from;
            --from; // the "t"
            while (from > start.begin && (doc[from - 1] == ' ' || doc[from - 1] == '\t' ||
                                          doc[from - 1] == '\r' || doc[from - 1] == '\n'))
                --from;
            cuts.emplace_back(from, span->second + 1);
        }
    }
    // Cuts are sorted by start, and one that begins before the text already copied is skipped.
    std::sort(cuts.begin(), cuts.end());
    std::string out;
    out.reserve(doc.size());
    std::size_t at = 0;
    for (const auto& [begin, end] : cuts) {
        if (begin < at)
            continue;
        out.append(doc.substr(at, begin - at));
        at = end;
    }
    out.append(doc.substr(at));
    return out;
}

void applyRelink(const OoxmlWorkbook& workbook, const std::vector<RelinkChange>& changes, SaveSystem& system)
{
    if (changes.empty())
        return;
    const std::string& path = workbook.fullName();
    const Package& package = workbook.package();
    PackageChanges edits;
    // A deque keeps earlier strings in place when more are pushed, which a vector would not.
    // Replacing the same part again overwrites its map entry, so the last text wins.
    std::deque<std::string> texts; // what `edits` points into
    auto replace = [&](const std::string& part, std::string bytes) {
        texts.push_back(std::move(bytes));
        edits.replaced[partKey(part)] = texts.back();
    };
    try {
        bool dropped = false;
        std::map<const OoxmlWorksheet*, std::vector<std::pair<std::uint32_t, std::uint32_t>>> cellsToDrop;
        std::vector<SheetCell> usingCells; // the cells that read a re-pointed, readable link
        for (const RelinkChange& change : changes) {
            // The relationship target is rewritten for every change. Sheets and cache are
            // refreshed only for a new target that can be read.
            const LinkPart link = linkPart(workbook, change.number);
            const std::string rels = relationshipsPartOf(link.part);
            replace(rels, retargeted(package.read(rels), link.relationshipId, change.newStored));
            if (!change.newSheets)
                continue;
            // Readable: the link takes the new workbook's sheets and values, and the cells that
            // use the link lose theirs.
            LinkReads reads;
            std::size_t cached = 0;
            const auto& sheets = workbook.worksheets();
            for (std::size_t index = 0; index < sheets.size(); ++index) {
                const auto& sheet = sheets[index];
                // Every cell with its span, for the values to drop.
                const SheetModel& model = sheet->valueModel();
                for (const CellRecord& cell : model.cells) {
                    const std::string* text = storedText(model, cell);
                    if (text == nullptr)
                        continue;
                    std::vector<std::size_t> used;
                    // The cell's reads are taken from its own shifted text, so a shared child adds
                    // the cells it reads and not its master's.
                    linksUsedBy(*text, used);
                    if (std::find(used.begin(), used.end(), change.number) == used.end())
                        continue;
                    addReads(cellText(model, cell, *text), change.number, reads, cached);
                    usingCells.push_back({index, cell.row, cell.column});
                    // A cell with an empty span has no element whose value could be dropped.
                    if (cell.begin < cell.end)
                        cellsToDrop[sheet.get()].emplace_back(cell.begin, cell.end);
                }
            }
            const std::string target = localLinkFile(change.newShown);
            std::unique_ptr<OoxmlWorkbook> source;
            try {
                // Any failure to load the new target becomes an EngineError naming that file.
                source = OoxmlWorkbook::load(target, Package::openFile(target));
            } catch (const std::exception& e) {
                throw EngineError("cannot re-point the links of " + path + ": cannot read \"" + target +
                                  "\": " + e.what());
            }
            replace(link.part, refreshedLinkPart(package.read(link.part), sheetNamesXml(*change.newSheets),
                                                 sheetDataSetXml(*source, *change.newSheets, reads)));
        }
        // The formulas that compute from the cells that read the link lose their values too.
        if (!usingCells.empty()) {
            // Dependents are grouped by sheet index, so each sheet's cells are scanned once.
            std::map<std::size_t, std::set<std::pair<std::int32_t, std::int32_t>>> dependents;
            for (const SheetCell& cell : dependentCells(workbook, usingCells))
                dependents[cell.sheet].insert({cell.row, cell.column});
            for (const auto& [index, cells] : dependents) {
                const OoxmlWorksheet* sheet = workbook.worksheets()[index].get();
                for (const CellRecord& cell : sheet->valueModel().cells)
                    if (cell.begin < cell.end && cells.contains({cell.row, cell.column}))
                        cellsToDrop[sheet].emplace_back(cell.begin, cell.end);
            }
        }
        for (auto& [sheet, cells] : cellsToDrop) {
            // A cell can both use a link and depend on another using cell, or use several changed
            // links. Sorting and removing duplicates gives dropCachedValues each span once, in the
            // order of the part.
            std::sort(cells.begin(), cells.end());
            cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
            replace(sheet->part(), dropCachedValues(sheet->partBytes(), cells));
            dropped = true;
        }
        // The workbook part is marked for full calculation on load, so that the values removed are
        // computed again.
        if (dropped) {
            const std::string& part = workbook.workbookPart().part;
            replace(part, markFullCalcOnLoad(package.read(part)));
        }
    } catch (const xml::XmlScanError& e) {
        throw EngineError("cannot re-point the links of " + path + ": the package is damaged (" + e.what() +
                          ")");
    } catch (const Refusal& e) {
        throw EngineError("cannot re-point the links of " + path + ": " + e.what());
    }
    // The save is given package.unchangedOnDisk as its check, the test that the file on disk is
    // still the one that was read.
    atomicSave(
        path, [&](SaveOutput& out) { writePackage(package, edits, out, path); }, system,
        [&] { return package.unchangedOnDisk(); });
}

} // namespace platform::ooxml

namespace platform::spreadsheet {

std::vector<RelinkChange> relinkLinks(const std::string& path, std::string_view from, std::string_view to,
                                      bool dryRun, const std::function<void(const std::string&)>& beforeSave,
                                      const std::function<void(const std::string&)>& afterSave)
{
    // Other formats are refused before anything is opened.
    if (!ooxml::isBuiltInFormat(path))
        throw EngineError("cannot re-point the links of " + path +
                          ": links are re-pointed in .xlsx, .xlsm, .xltx and .xltm workbooks only");
    ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    // dynamic_cast to a reference throws std::bad_cast if the opened workbook is not an
    // OoxmlWorkbook.
    auto& workbook = dynamic_cast<ooxml::OoxmlWorkbook&>(application->open(path, false));
    std::vector<RelinkChange> changes = ooxml::planRelink(workbook, from, to);
    // A dry run, or a plan with no changes, returns the plan without calling either callback or
    // writing anything.
    if (changes.empty() || dryRun)
        return changes;
    // beforeSave and afterSave get the workbook's full name, one before the write and one after
    // it.
    if (beforeSave)
        beforeSave(workbook.fullName());
    ooxml::applyRelink(workbook, changes);
    if (afterSave)
        afterSave(workbook.fullName());
    return changes;
}

} // namespace platform::spreadsheet
