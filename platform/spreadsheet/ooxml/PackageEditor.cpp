#include "platform/spreadsheet/ooxml/PackageEditor.h"

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/ooxml/CellValue.h"
#include "platform/spreadsheet/ooxml/PackageWriter.h"
#include "platform/spreadsheet/ooxml/SheetEdit.h"
#include "platform/spreadsheet/ooxml/WorkbookUpdate.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"
#include "platform/spreadsheet/ooxml/XmlText.h"

#include <algorithm>

namespace platform::ooxml {

using spreadsheet::EngineError;

using xml::Tag;
using xml::TagScanner;

namespace {

bool sameSheetName(std::string_view l, std::string_view r)
{
    return l.size() == r.size() && std::equal(l.begin(), l.end(), r.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string readPart(const RawZip& zip, const std::string& part)
{
    return zip.read(part);
}

std::string readOptionalPart(const RawZip& zip, const std::string& part)
{
    return zip.find(part) ? zip.read(part) : std::string();
}

// The entry's name as stored (part names match without regard to case).
std::string entryName(const RawZip& zip, const std::string& part)
{
    const RawZipEntry* entry = zip.find(part);
    return entry ? entry->name : part;
}

} // namespace

PackageEditor::PackageEditor(std::string path, std::string_view openedBytes) : m_path(std::move(path))
{
    m_zip = std::make_unique<RawZip>(m_path);
    if (!openedBytes.empty() && m_zip->bytes() != openedBytes)
        throw EngineError("cannot change " + m_path +
                          ": the file was changed by another program since it was opened");
    readWorkbook();
}

void PackageEditor::readWorkbook()
{
    try {
        for (const auto& r : readRelationships(readPart(*m_zip, "_rels/.rels")))
            if (isRelationshipType(r.type, "officeDocument") && !r.external) {
                m_workbookPart = entryName(*m_zip, resolvePartName("", r.target));
                break;
            }
        if (m_workbookPart.empty())
            throw EngineError("cannot edit " + m_path + ": the package has no workbook part");
        const std::string workbook = readPart(*m_zip, m_workbookPart);
        std::map<std::string, std::string> sheetParts;
        for (const auto& r : readRelationships(readOptionalPart(*m_zip, relationshipsPartOf(m_workbookPart))))
            if (isRelationshipType(r.type, "worksheet") && !r.external)
                sheetParts[r.id] = resolvePartName(m_workbookPart, r.target);
        TagScanner scanner(workbook);
        Tag tag;
        while (scanner.next(tag)) {
            if ((tag.kind == Tag::Empty || tag.kind == Tag::Start) && tag.is("sheet")) {
                const auto id = tag.attribute("r:id", true);
                const auto part = id ? sheetParts.find(xml::unescape(*id)) : sheetParts.end();
                if (part != sheetParts.end())
                    m_sheets.push_back(
                        {xml::unescape(tag.attribute("name").value_or("")), entryName(*m_zip, part->second)});
            }
        }
    } catch (const xml::XmlScanError& e) {
        throw EngineError("cannot edit " + m_path + ": the package is damaged (" + e.what() + ")");
    }
}

const PackageEditor::Sheet& PackageEditor::findSheet(const std::string& name) const
{
    for (const auto& s : m_sheets)
        if (s.name == name)
            return s;
    for (const auto& s : m_sheets)
        if (sameSheetName(s.name, name))
            return s;
    throw EngineError("cannot change " + m_path + ": it has no worksheet named '" + name + "'");
}

const std::vector<std::string>& PackageEditor::externalLinkTargets()
{
    if (m_linkTargets)
        return *m_linkTargets;
    m_linkTargets.emplace();
    std::map<std::string, std::string> linkParts;
    for (const auto& r : readRelationships(readOptionalPart(*m_zip, relationshipsPartOf(m_workbookPart))))
        if (isRelationshipType(r.type, "externalLink") && !r.external)
            linkParts[r.id] = resolvePartName(m_workbookPart, r.target);
    const std::string workbook = readPart(*m_zip, m_workbookPart);
    TagScanner scanner(workbook);
    Tag tag;
    while (scanner.next(tag)) {
        if ((tag.kind == Tag::Empty || tag.kind == Tag::Start) && tag.is("externalReference")) {
            const auto id = tag.attribute("r:id", true);
            const auto part = id ? linkParts.find(xml::unescape(*id)) : linkParts.end();
            std::string target;
            if (part != linkParts.end()) {
                const auto rels =
                    readRelationships(readOptionalPart(*m_zip, relationshipsPartOf(part->second)));
                if (!rels.empty())
                    target = rels.front().target;
            }
            m_linkTargets->push_back(target);
        }
    }
    return *m_linkTargets;
}

spreadsheet::formula::Notation PackageEditor::notationFor(const Sheet& sheet, std::int32_t row,
                                                          std::int32_t column)
{
    spreadsheet::formula::Notation notation;
    notation.externalLinkTargets = externalLinkTargets();
    auto tables = m_tables.find(sheet.part);
    if (tables == m_tables.end()) {
        std::vector<Table> found;
        for (const auto& r : readRelationships(readOptionalPart(*m_zip, relationshipsPartOf(sheet.part)))) {
            if (!isRelationshipType(r.type, "table") || r.external)
                continue;
            const std::string table = readOptionalPart(*m_zip, resolvePartName(sheet.part, r.target));
            TagScanner scanner(table);
            Tag tag;
            while (scanner.next(tag))
                if (tag.kind != Tag::Other) {
                    if (tag.is("table"))
                        found.push_back(
                            {xml::unescape(
                                 tag.attribute("displayName").value_or(tag.attribute("name").value_or(""))),
                             std::string(tag.attribute("ref").value_or(""))});
                    break;
                }
        }
        tables = m_tables.emplace(sheet.part, std::move(found)).first;
    }
    for (const auto& t : tables->second) {
        const auto range = xml::parseCellRange(t.ref);
        if (range && range->contains({row, column})) {
            notation.enclosingTable = t.name;
            break;
        }
    }
    return notation;
}

void PackageEditor::setFormula(const std::string& sheetName, const std::string& address,
                               const std::string& text)
{
    if (!m_zip)
        throw EngineError("cannot change " + m_path +
                          ": it was saved but cannot be read again; open it anew");
    const Sheet& sheet = findSheet(sheetName);
    const std::string where =
        "cannot change cell " + address + " of sheet '" + sheet.name + "' in " + m_path + ": ";
    const auto cell = xml::parseCellAddress(address);
    if (!cell)
        throw EngineError("cannot change " + m_path + ", sheet '" + sheet.name + "': '" + address +
                          "' is not a cell address");
    try {
        if (const auto reason = unstorableTextReason(text))
            throw SheetEditRefused(*reason);
        CellContent content;
        if (!text.empty() && text.front() == '=') {
            content.kind = CellContent::Kind::Formula;
            content.text =
                spreadsheet::formula::toFileForm(text, notationFor(sheet, cell->row, cell->column));
        } else {
            content = constantFromText(text);
        }
        auto edited = m_editedParts.find(sheet.part);
        const std::string current = edited != m_editedParts.end() ? edited->second : m_zip->read(sheet.part);
        m_editedParts[sheet.part] = editSheetCell(current, *cell, content);
    } catch (const spreadsheet::formula::FormulaError& e) {
        throw EngineError(where + "the formula is not valid: " + e.what());
    } catch (const SheetEditRefused& e) {
        throw EngineError(where + e.what());
    } catch (const xml::XmlScanError& e) {
        throw EngineError(where + "the package is damaged (" + e.what() + ")");
    }
}

void PackageEditor::save(SaveSystem& system)
{
    if (m_editedParts.empty())
        return;
    if (!m_zip->unchangedOnDisk())
        throw EngineError(changedSinceOpenedMessage(m_path));
    PackageChanges changes;
    try {
        changes.replaced = m_editedParts;
        changes.replaced[m_workbookPart] = markFullCalcOnLoad(readPart(*m_zip, m_workbookPart));
        // The calculation chain lists the formula cells in their last calculation order; it is
        // optional, and a stale one is worse than none.
        const std::string relsPart = entryName(*m_zip, relationshipsPartOf(m_workbookPart));
        const std::string rels = readOptionalPart(*m_zip, relsPart);
        for (const auto& r : readRelationships(rels)) {
            if (!isRelationshipType(r.type, "calcChain") || r.external)
                continue;
            const std::string chain = resolvePartName(m_workbookPart, r.target);
            if (const RawZipEntry* entry = m_zip->find(chain))
                changes.removed.insert(entry->name);
            changes.replaced[relsPart] = removeRelationship(rels, r.id);
            changes.replaced[entryName(*m_zip, "[Content_Types].xml")] =
                removeOverride(readPart(*m_zip, "[Content_Types].xml"), chain);
        }
    } catch (const xml::XmlScanError& e) {
        throw EngineError("cannot save " + m_path + ": the package is damaged (" + e.what() + ")");
    }
    atomicSave(
        m_path, [&](SaveOutput& out) { writePackage(*m_zip, changes, out); }, system,
        [&] { return m_zip->unchangedOnDisk(); });
    m_editedParts.clear();
    m_tables.clear();
    m_linkTargets.reset();
    // Further edits start from the saved file. Should it not be readable again, the save still
    // happened: only further edits are refused.
    try {
        m_zip = std::make_unique<RawZip>(m_path);
    } catch (const EngineError&) {
        m_zip.reset();
    }
}

} // namespace platform::ooxml
