/*
 * Lists a workbook's external links and counts the formula cells that use each.
 * readWorkbookLinksUncounted builds one WorkbookLink per entry of workbookPart().externalLinkParts
 * through readLink, numbering them from 1 in that order, the numbers formulas write as [1], [2]
 * and so on. readWorkbookLinks then walks every worksheet's cell records, finds the formula text
 * behind each cell, and uses linksUsedBy to add one to the count of each link that text names.
 * readFileLinks opens a file in a fresh built-in engine instance just for this and quits it
 * afterwards.
 */
#include "platform/spreadsheet/ooxml/LinkInventory.h"

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Tokenizer.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/LinkWriter.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"
#include "platform/spreadsheet/ooxml/Relationships.h"
#include "platform/spreadsheet/ooxml/Xml.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include <sys/stat.h>

namespace platform::spreadsheet {

const char* kindName(WorkbookLink::Kind kind)
{
    // Workbook, and any value the switch does not list, falls through to "workbook".
    switch (kind) {
    case WorkbookLink::Kind::Dde:
        return "DDE";
    case WorkbookLink::Kind::Ole:
        return "OLE";
    case WorkbookLink::Kind::Workbook:
        break;
    }
    return "workbook";
}

} // namespace platform::spreadsheet

namespace platform::ooxml {

using spreadsheet::EngineError;
namespace formula = spreadsheet::formula;

// Collects each distinct link number in order of first appearance, from Sheet tokens whose text,
// after one optional leading quote, starts with "[n]". For '[3]My sheet'!B2 the quote is dropped,
// the digits between [ and ] parse to 3, and 3 is appended unless already present. A number that
// is not all digits, or is zero, is ignored, since links count from 1.
void linksUsedBy(std::string_view fileText, std::vector<std::size_t>& numbers)
{
    // The vector is reused across calls, so it is emptied first; text with no '[' returns here
    // without being tokenized.
    numbers.clear();
    if (fileText.find('[') == std::string_view::npos)
        return;
    for (const formula::Token& token : formula::tokenize(fileText)) {
        if (token.kind != formula::TokenKind::Sheet)
            continue;
        std::string_view text = fileText.substr(token.begin, token.end - token.begin);
        if (!text.empty() && text.front() == '\'')
            text.remove_prefix(1);
        if (text.empty() || text.front() != '[')
            continue;
        const std::size_t close = text.find(']');
        std::size_t number = 0;
        const auto result = std::from_chars(text.data() + 1, text.data() + close, number);
        if (close == std::string_view::npos || result.ec != std::errc() ||
            result.ptr != text.data() + close || number == 0)
            continue;
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
            numbers.push_back(number);
    }
}

namespace {

bool isFile(const std::string& path)
{
    // True only for an existing regular file; an empty path or a directory counts as not found.
    struct stat st
    {
    };
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Builds the WorkbookLink for link `number` stored in `part`. Every kind of damage ends in an
// EngineError naming the workbook and the part, so a broken link never comes back as a partial
// entry.
WorkbookLink readLink(const OoxmlWorkbook& workbook, const std::string& part, std::size_t number)
{
    const Package& package = workbook.package();
    const std::string& path = workbook.fullName();
    WorkbookLink link;
    link.number = number;
    const ZipEntry* entry = part.empty() ? nullptr : package.find(part);
    if (entry == nullptr)
        throw EngineError("cannot read the links of " + path + ": link " + std::to_string(number) +
                          " has no part" + (part.empty() ? std::string() : " (" + part + " is missing)"));
    pugi::xml_document document;
    try {
        loadXmlPart(package, *entry, document);
    } catch (const Refusal& e) {
        throw EngineError("cannot read the links of " + path + ": the part " + part +
                          " is damaged: " + e.what());
    }
    const pugi::xml_node root = rootElement(document);
    // A DDE link names a server, not a file: both forms are service|topic and no file is looked
    // up.
    if (const pugi::xml_node dde = child(root, "ddeLink")) {
        link.kind = WorkbookLink::Kind::Dde;
        link.shown =
            std::string(attribute(dde, "ddeService").value()) + "|" + attribute(dde, "ddeTopic").value();
        link.stored = link.shown;
        return link;
    }
    pugi::xml_node book = child(root, "externalBook");
    // The kind stays Workbook for an externalBook; Ole set here only survives if an oleLink
    // exists, since otherwise the next check throws.
    if (!book) {
        book = child(root, "oleLink");
        link.kind = WorkbookLink::Kind::Ole;
    }
    if (!book)
        throw EngineError("cannot read the links of " + path + ": the part " + part +
                          " is damaged: it holds no workbook, DDE or OLE link");
    std::vector<Relationship> relationships;
    try {
        relationships = readRelationships(package, part);
    } catch (const Refusal& e) {
        throw EngineError("cannot read the links of " + path + ": the relationships of " + part +
                          " are damaged: " + e.what());
    }
    const std::string id = attribute(book, "id").value();
    const Relationship* r = findRelationship(relationships, id);
    if (r == nullptr)
        throw EngineError("cannot read the links of " + path + ": the part " + part +
                          " is damaged: its relationship '" + id + "' is missing");
    // An internal target is prefixed with '/'; an external one is kept as stored.
    link.stored = r->external ? r->target : "/" + r->target;
    const formula::Notation& notation = workbook.notation();
    link.shown = formula::linkShownPath(link.stored, notation);
    // A shown path with no folder separator is prefixed with the workbook's folder, so Book.xlsx
    // is looked up beside the workbook.
    if (link.shown.find_first_of("/\\") == std::string::npos)
        link.shown = notation.workbookFolder + link.shown;
    // localLinkFile gives "" for anything but an absolute local path, so such links are never
    // found.
    link.file = localLinkFile(link.shown);
    link.found = isFile(link.file);
    return link;
}

} // namespace

std::vector<WorkbookLink> readWorkbookLinksUncounted(const OoxmlWorkbook& workbook)
{
    std::vector<WorkbookLink> links;
    // Link i + 1 comes from parts[i]; any damaged part throws, so no partial list is returned.
    const std::vector<std::string>& parts = workbook.workbookPart().externalLinkParts;
    for (std::size_t i = 0; i < parts.size(); ++i)
        links.push_back(readLink(workbook, parts[i], i + 1));
    return links;
}

std::vector<WorkbookLink> readWorkbookLinks(const OoxmlWorkbook& workbook)
{
    std::vector<WorkbookLink> links = readWorkbookLinksUncounted(workbook);
    if (links.empty())
        return links;
    // Scratch buffer shared by every linksUsedBy call; each result is copied into byText.
    std::vector<std::size_t> used;
    for (const auto& sheet : workbook.worksheets()) {
        const SheetModel& model = sheet->model();
        // Each formula text is looked at once, however many cells share it.
        std::unordered_map<const std::string*, std::vector<std::size_t>> byText;
        // Keyed by the string's address, not its contents: cells pointing at the same stored text
        // share one entry. A number above the count of links is not counted, since no link record
        // exists for it.
        auto count = [&](const std::string& text) {
            auto found = byText.find(&text);
            if (found == byText.end()) {
                linksUsedBy(text, used);
                found = byText.emplace(&text, used).first;
            }
            for (const std::size_t number : found->second)
                if (number <= links.size())
                    ++links[number - 1].formulas;
        };
        for (const CellRecord& cell : model.cells) {
            // A shared-formula child uses its group's text, array members and data-table cells use
            // their block's text unless the block is marked as a data table, and other kinds index
            // texts directly; out-of-range refs are skipped.
            switch (cell.kind) {
            case CellKind::Value:
                break;
            case CellKind::SharedChild:
                if (cell.ref < model.shared.size() && model.shared[cell.ref].text < model.texts.size())
                    count(model.texts[model.shared[cell.ref].text]);
                break;
            case CellKind::ArrayMember:
            case CellKind::DataTable:
                if (cell.ref < model.blocks.size() && !model.blocks[cell.ref].dataTable)
                    count(model.blocks[cell.ref].text);
                break;
            default:
                if (cell.ref < model.texts.size())
                    count(model.texts[cell.ref]);
                break;
            }
        }
    }
    return links;
}

bool isBuiltInFormat(const std::string& path)
{
    // Compares the extension after the last dot, case-insensitively; a '/' after that dot means
    // the dot belongs to a folder, so "dir.v2/Book" has none. "Book.XLSM" gives "xlsm" and true.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension == "xlsx" || extension == "xlsm" || extension == "xltx" || extension == "xltm";
}

} // namespace platform::ooxml

namespace platform::ooxml {

std::vector<WorkbookLink> readFileLinks(const std::string& path)
{
    // The engine's workbook is cast to OoxmlWorkbook, and the instance is quit once the links are
    // read.
    BuiltInEngine engine;
    auto application = engine.createInstance();
    auto& workbook = dynamic_cast<OoxmlWorkbook&>(application->open(path, false));
    auto links = readWorkbookLinks(workbook);
    application->quit();
    return links;
}

} // namespace platform::ooxml
