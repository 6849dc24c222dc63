#include "platform/spreadsheet/ooxml/PackageEditor.h"

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/ooxml/CellValue.h"
#include "platform/spreadsheet/ooxml/ContentTypes.h"
#include "platform/spreadsheet/ooxml/Dependents.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"
#include "platform/spreadsheet/ooxml/PackageWriter.h"
#include "platform/spreadsheet/ooxml/Relationships.h"
#include "platform/spreadsheet/ooxml/SheetEdit.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"
#include "platform/spreadsheet/ooxml/XmlText.h"

#include <algorithm>

namespace platform::ooxml {

using spreadsheet::EngineError;

PackageEditor::PackageEditor(const OoxmlWorkbook& workbook) : m_workbook(workbook) {}

void PackageEditor::setFormula(const OoxmlWorksheet& sheet, const std::string& address,
                               const std::string& text)
{
    const std::string& path = m_workbook.fullName();
    const std::string where =
        "cannot change cell " + address + " of sheet '" + sheet.name() + "' in " + path + ": ";
    const auto cell = parseCellAddress(address);
    if (!cell)
        throw EngineError("cannot change " + path + ", sheet '" + sheet.name() + "': '" + address +
                          "' is not a cell address");
    // A part the reading side refuses is never rewritten: the scan throws its description. The
    // scan made here keeps the part's bytes for the save.
    (void)sheet.partBytes();
    try {
        if (const auto reason = unstorableTextReason(text))
            throw SheetEditRefused(*reason);
        CellContent content;
        if (!text.empty() && text.front() == '=') {
            spreadsheet::formula::Notation notation = m_workbook.notation();
            for (const TableInfo& table : sheet.tables())
                if (table.range.contains(cell->row, cell->column)) {
                    notation.enclosingTable = table.name;
                    break;
                }
            content.kind = CellContent::Kind::Formula;
            content.text = spreadsheet::formula::toFileForm(text, notation);
        } else {
            content = constantFromText(text);
        }
        refuseCoveredCell(sheet.model(), cell->row, cell->column);
        PartEdits& part = m_edits[sheet.part()];
        part.sheet = &sheet;
        part.edits.push_back({*cell, std::move(content)});
    } catch (const spreadsheet::formula::FormulaError& e) {
        throw EngineError(where + "the formula is not valid: " + e.what());
    } catch (const SheetEditRefused& e) {
        throw EngineError(where + e.what());
    } catch (const xml::XmlScanError& e) {
        throw EngineError(where + "the package is damaged (" + e.what() + ")");
    } catch (const Refusal& e) {
        throw EngineError("cannot open " + path + ": " + e.what());
    }
}

bool PackageEditor::unchangedOnDisk() const
{
    if (!m_saved)
        return m_workbook.package().unchangedOnDisk();
    struct stat now
    {
    };
    return ::stat(m_workbook.fullName().c_str(), &now) == 0 && now.st_dev == m_saved->st_dev &&
           now.st_ino == m_saved->st_ino && now.st_size == m_saved->st_size &&
           now.st_mtim.tv_sec == m_saved->st_mtim.tv_sec && now.st_mtim.tv_nsec == m_saved->st_mtim.tv_nsec;
}

void PackageEditor::save(SaveSystem& system)
{
    if (m_edits.empty())
        return;
    const std::string& path = m_workbook.fullName();
    if (!unchangedOnDisk())
        throw EngineError(changedSinceOpenedMessage(path));
    // Whatever the reading side refuses is not rewritten either: every worksheet must read.
    for (const auto& worksheet : m_workbook.worksheets())
        worksheet->model();
    const Package& package = m_workbook.package();
    const WorkbookPart& workbook = m_workbook.workbookPart();
    PackageChanges changes;
    std::map<std::string, std::string> editedParts;
    // No formula keeps a value computed from what a cell held before: the cached values of the
    // cells that depend on an edited cell go, so that a program that shows values without
    // calculating shows none rather than a wrong one.
    const auto& sheets = m_workbook.worksheets();
    std::vector<SheetCell> changed;
    for (const auto& [part, pending] : m_edits) {
        const auto index =
            static_cast<std::size_t>(std::find_if(sheets.begin(), sheets.end(),
                                                  [&](const auto& s) { return s.get() == pending.sheet; }) -
                                     sheets.begin());
        for (const CellEdit& edit : pending.edits)
            changed.push_back({index, edit.at.row, edit.at.column});
    }
    std::map<std::size_t, std::vector<xml::CellAddress>> stale;
    for (const SheetCell& cell : dependentCells(m_workbook, changed))
        stale[cell.sheet].push_back({cell.row, cell.column});
    for (const auto& [index, cells] : stale) {
        const OoxmlWorksheet& sheet = *sheets[index];
        const auto pending = m_edits.find(sheet.part());
        std::string dropped = dropCachedValues(sheet.partBytes(), sheet.model(), cells);
        if (pending == m_edits.end()) {
            editedParts[sheet.part()] = std::move(dropped);
            continue;
        }
        try {
            editedParts[sheet.part()] = editSheetCells(dropped, pending->second.edits);
        } catch (const SheetEditRefused& e) {
            throw EngineError("cannot save " + path + ": the sheet '" + sheet.name() +
                              "' cannot be changed: " + e.what() + "; nothing was saved");
        }
    }
    for (const auto& [part, pending] : m_edits) {
        if (editedParts.contains(part))
            continue;
        try {
            editedParts[part] =
                editSheetCells(pending.sheet->partBytes(), pending.edits, &pending.sheet->model());
        } catch (const SheetEditRefused& e) {
            throw EngineError("cannot save " + path + ": the sheet '" + pending.sheet->name() +
                              "' cannot be changed: " + e.what() + "; nothing was saved");
        }
    }
    std::string workbookXml, relsXml, typesXml;
    try {
        for (const auto& [part, bytes] : editedParts)
            changes.replaced[partKey(part)] = bytes;
        workbookXml = markFullCalcOnLoad(package.read(workbook.part));
        changes.replaced[partKey(workbook.part)] = workbookXml;
        // The calculation chain lists the formula cells in their last calculation order; it is
        // optional, and a stale one is worse than none.
        if (!workbook.calcChainPart.empty()) {
            const std::string rels = relationshipsPartOf(workbook.part);
            relsXml = removeRelationship(package.read(rels), workbook.calcChainRelationship);
            changes.replaced[partKey(rels)] = relsXml;
            if (package.find(workbook.calcChainPart) != nullptr)
                changes.removed.insert(partKey(workbook.calcChainPart));
            if (package.find("[Content_Types].xml") != nullptr) {
                typesXml = removeOverride(package.read("[Content_Types].xml"), workbook.calcChainPart);
                changes.replaced[partKey("[Content_Types].xml")] = typesXml;
            }
        }
    } catch (const xml::XmlScanError& e) {
        throw EngineError("cannot save " + path + ": the package is damaged (" + e.what() + ")");
    } catch (const Refusal& e) {
        throw EngineError("cannot open " + path + ": " + e.what());
    }
    atomicSave(
        path, [&](SaveOutput& out) { writePackage(package, changes, out, path); }, system,
        [&] { return unchangedOnDisk(); });
    // Further edits build on these: the next save writes them all again from the opened bytes.
    struct stat now
    {
    };
    if (::stat(path.c_str(), &now) == 0)
        m_saved = now;
    else
        m_saved = std::nullopt;
}

} // namespace platform::ooxml
