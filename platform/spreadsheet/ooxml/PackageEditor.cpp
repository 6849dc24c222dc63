/*
 * Collects cell edits by worksheet part and writes them out on save. setFormula converts a formula
 * to its file form, adding a pending link for each workbook it names that the workbook has no link
 * to, and records the edit in m_edits; nothing is written until save. save checks that the file is
 * unchanged, drops the cached values of the cells that depend on an edited cell, applies the
 * edits, and removes the calculation chain. It then adds a part and a relationship for each new
 * link, marks the workbook for a full calculation on load, and writes the package atomically.
 * m_edits and m_newLinks are kept after a save, and m_saved holds the file's status as that save
 * left it.
 */
#include "platform/spreadsheet/ooxml/PackageEditor.h"
#include "platform/spreadsheet/common/SheetName.h"

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/formula/Tokenizer.h"
#include "platform/spreadsheet/ooxml/CellValue.h"
#include "platform/spreadsheet/ooxml/ContentTypes.h"
#include "platform/spreadsheet/ooxml/Dependents.h"
#include "platform/spreadsheet/ooxml/LinkWriter.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"
#include "platform/spreadsheet/ooxml/PackageWriter.h"
#include "platform/spreadsheet/ooxml/Relationships.h"
#include "platform/spreadsheet/ooxml/SheetEdit.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"
#include "platform/spreadsheet/ooxml/XmlText.h"

#include <algorithm>
#include <deque>

namespace platform::ooxml {

using spreadsheet::EngineError;

namespace {

// A typed reference to a sheet of this workbook must name one of its sheets (any kind: a macro
// sheet's cells are references too). Kept apart from the references to other workbooks, which
// name theirs.
void refuseReferencesToSheetsNotInWorkbook(const OoxmlWorkbook& workbook, std::string_view fileText)
{
    // The predicate is true when any entry of workbookPart().sheets has the same sheet name by
    // sameSheetName, whatever kind of sheet that entry is.
    spreadsheet::formula::refuseReferencesToMissingSheets(fileText, [&](std::string_view name) {
        for (const SheetEntry& sheet : workbook.workbookPart().sheets)
            if (spreadsheet::common::sameSheetName(sheet.name, name))
                return true;
        return false;
    });
}

namespace formula = spreadsheet::formula;

// The sheets a file-form formula names in link `number` ([3]Sheet1!, '[3]My sheet'!, [3]S1:S3!).
void sheetsOfLink(std::string_view fileText, std::size_t number, std::vector<std::string>& out)
{
    // For link 3 the prefix is "[3]". A body "[30]S" does not match it, because its third
    // character is '0', not ']'.
    const std::string wanted = "[" + std::to_string(number) + "]";
    for (const formula::Token& token : formula::tokenize(fileText)) {
        if (token.kind != formula::TokenKind::Sheet)
            continue;
        std::string_view text = fileText.substr(token.begin, token.end - token.begin);
        // Only sheet tokens that end in '!' and hold something before it are looked at; the '!' is
        // then cut off.
        if (text.size() < 2 || text.back() != '!')
            continue;
        text.remove_suffix(1);
        std::string body;
        // In the quoted form the outer quotes go and each doubled apostrophe counts once, so
        // '[3]My ''x'''! gives the body [3]My 'x'.
        if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
            const std::string_view inner = text.substr(1, text.size() - 2);
            for (std::size_t i = 0; i < inner.size(); ++i) {
                body.push_back(inner[i]);
                if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'')
                    ++i;
            }
        } else {
            body = std::string(text);
        }
        if (body.compare(0, wanted.size(), wanted) != 0)
            continue;
        const std::string sheets = body.substr(wanted.size());
        // A range [3]S1:S3 yields only its two ends, S1 and S3. Without a colon the second name is
        // empty and skipped. Names already in `out` are not added again.
        const std::size_t colon = sheets.find(':');
        for (const std::string& sheet :
             {sheets.substr(0, colon), colon == std::string::npos ? std::string() : sheets.substr(colon + 1)})
            if (!sheet.empty() && std::find(out.begin(), out.end(), sheet) == out.end())
                out.push_back(sheet);
    }
}

// The local file a new link's workbook is, or "" when it is none here.
std::string linkedFile(const std::string& path, const std::string& workbookFolder)
{
    // A bare file name, with no '/' or '\', is taken to be in the workbook's folder. Any other
    // path is left to localLinkFile.
    if (path.find_first_of("/\\") == std::string::npos)
        return workbookFolder + path;
    return localLinkFile(path);
}

} // namespace

PackageEditor::PackageEditor(const OoxmlWorkbook& workbook) : m_workbook(workbook) {}

// New links' targets come after the workbook's own, so their numbers continue from them: with two
// links in the workbook, the first new link is [3].
spreadsheet::formula::Notation PackageEditor::linkNotation() const
{
    spreadsheet::formula::Notation notation = m_workbook.notation();
    for (const NewLink& link : m_newLinks)
        notation.externalLinkTargets.push_back(link.target);
    return notation;
}

std::string PackageEditor::toFileFormAddingLinks(const std::string& text, formula::Notation& notation)
{
    // `before` is the size to cut m_newLinks back to when anything below throws. `ownLinks`
    // offsets the numbers that the new links are written with.
    const std::size_t before = m_newLinks.size();
    const std::size_t ownLinks = m_workbook.notation().externalLinkTargets.size();
    try {
        std::string fileText;
        // Each pass adds at most one link; a formula naming more workbooks than this is refused.
        for (int pass = 0;; ++pass) {
            try {
                fileText = formula::toFileForm(text, notation);
                break;
            } catch (const formula::UnknownWorkbookError& e) {
                if (pass >= 32)
                    throw;
                NewLink link;
                link.path = e.path();
                link.target = storedRelativeLinkTarget(e.path(), notation.workbookFolder);
                // A path this program cannot store as a link it shows again the same way.
                formula::Notation tried = notation;
                tried.externalLinkTargets.push_back(link.target);
                const std::string file = linkedFile(link.path, notation.workbookFolder);
                // targetSheets stays unset when the path is no local file. The sheet check below
                // is then skipped for this link.
                if (!file.empty())
                    link.targetSheets = readLinkedSheetNames(file);
                m_newLinks.push_back(std::move(link));
                notation = std::move(tried);
            }
        }
        // The sheets each new link is used for: a workbook that reads must have them.
        std::vector<std::vector<std::string>> used(m_newLinks.size());
        for (std::size_t i = 0; i < m_newLinks.size(); ++i) {
            // The sheets used start from those that earlier formulas recorded for the link. The
            // sheets this formula names under the link's number, ownLinks + i + 1, are then added
            // to them.
            used[i] = m_newLinks[i].usedSheets;
            sheetsOfLink(fileText, ownLinks + i + 1, used[i]);
            const auto& own = m_newLinks[i].targetSheets;
            if (!own)
                continue;
            for (const std::string& sheet : used[i]) {
                const std::string folded = spreadsheet::common::foldSheetName(sheet);
                // Names are compared in their folded form, so a use that differs from a sheet of
                // the linked workbook only as foldSheetName folds still matches it.
                if (std::none_of(own->begin(), own->end(), [&](const std::string& name) {
                        return spreadsheet::common::foldSheetName(name) == folded;
                    }))
                    throw formula::FormulaError("the workbook \"" + m_newLinks[i].path + "\" has no sheet '" +
                                                sheet + "'");
            }
        }
        // usedSheets is only updated once every link has passed its check, so a refused formula
        // leaves the recorded uses as they were.
        for (std::size_t i = 0; i < m_newLinks.size(); ++i)
            m_newLinks[i].usedSheets = std::move(used[i]);
        return fileText;
    } catch (...) {
        m_newLinks.resize(before);
        throw;
    }
}

void PackageEditor::setFormula(const OoxmlWorksheet& sheet, const std::string& address,
                               const std::string& text)
{
    const std::string& path = m_workbook.fullName();
    const std::string where =
        "cannot change cell " + address + " of sheet '" + sheet.name() + "' in " + path + ": ";
    // An address that does not parse is refused before any part is scanned.
    const auto cell = parseCellAddress(address);
    if (!cell)
        throw EngineError("cannot change " + path + ", sheet '" + sheet.name() + "': '" + address +
                          "' is not a cell address");
    // A part the reading side refuses is never rewritten: the scan throws its description. The
    // scan made here keeps the part's bytes for the save.
    (void)sheet.partBytes();
    // A refused text adds no link.
    std::vector<NewLink> linksBefore = m_newLinks;
    struct Restore
    {
        std::vector<NewLink>& links;
        std::vector<NewLink>& before;
        bool done = false;
        ~Restore()
        {
            if (!done)
                links = std::move(before);
        }
    } restore{m_newLinks, linksBefore};
    try {
        if (const auto reason = unstorableTextReason(text))
            throw SheetEditRefused(*reason);
        CellContent content;
        // Only text that starts with '=' is a formula. Empty text and everything else go through
        // constantFromText.
        if (!text.empty() && text.front() == '=') {
            spreadsheet::formula::Notation notation = linkNotation();
            // The first table whose range holds the cell is the enclosing table for the
            // conversion.
            for (const TableInfo& table : sheet.tables())
                if (table.range.contains(cell->row, cell->column)) {
                    notation.enclosingTable = table.name;
                    break;
                }
            content.kind = CellContent::Kind::Formula;
            content.text = toFileFormAddingLinks(text, notation);
            refuseReferencesToSheetsNotInWorkbook(m_workbook, content.text);
        } else {
            content = constantFromText(text);
        }
        refuseCoveredCell(sheet.model(), cell->row, cell->column);
        // The entry for the part is made on its first edit. Edits are appended in call order, so a
        // cell set twice has both edits in the list.
        PartEdits& part = m_edits[sheet.part()];
        part.sheet = &sheet;
        part.edits.push_back({*cell, std::move(content)});
        restore.done = true;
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
    // Before the first save the opened package decides. After a save, the device, inode, size and
    // modification time must all equal those recorded then, and a failing stat counts as changed.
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
    // With no edits nothing is written, and the file is not even checked.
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
        const auto* edited = pending.sheet; // a lambda may not capture a structured binding (clang 14)
        // The edited sheet's index in tab order is found by pointer, for dependentCells.
        const auto index = static_cast<std::size_t>(
            std::find_if(sheets.begin(), sheets.end(), [&](const auto& s) { return s.get() == edited; }) -
            sheets.begin());
        for (const CellEdit& edit : pending.edits)
            changed.push_back({index, edit.at.row, edit.at.column});
    }
    // A std::map, so the stale cells are handled in sheet order.
    std::map<std::size_t, std::vector<xml::CellAddress>> stale;
    for (const SheetCell& cell : dependentCells(m_workbook, changed))
        stale[cell.sheet].push_back({cell.row, cell.column});
    for (const auto& [index, cells] : stale) {
        const OoxmlWorksheet& sheet = *sheets[index];
        const auto pending = m_edits.find(sheet.part());
        // When the sheet also has edits, they are applied to the text with its cached values
        // already dropped, so that part is rewritten once with both changes.
        std::string dropped = dropCachedValues(sheet.partBytes(), sheet.valueModel(), cells);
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
    // Parts with edits but no stale cells are edited from their scanned bytes, checked against
    // valueModel().
    for (const auto& [part, pending] : m_edits) {
        if (editedParts.contains(part))
            continue;
        try {
            editedParts[part] =
                editSheetCells(pending.sheet->partBytes(), pending.edits, &pending.sheet->valueModel());
        } catch (const SheetEditRefused& e) {
            throw EngineError("cannot save " + path + ": the sheet '" + pending.sheet->name() +
                              "' cannot be changed: " + e.what() + "; nothing was saved");
        }
    }
    std::string workbookXml;
    std::optional<std::string> relsXml, typesXml;
    // A deque keeps references to its elements valid as it grows, which the views in
    // `changes.added` rely on.
    std::deque<std::string> addedParts; // the bytes `changes.added` points into
    try {
        for (const auto& [part, bytes] : editedParts)
            changes.replaced[partKey(part)] = bytes;
        workbookXml = markFullCalcOnLoad(package.read(workbook.part));
        const std::string rels = relationshipsPartOf(workbook.part);
        const bool haveTypes = package.find("[Content_Types].xml") != nullptr;
        // The calculation chain lists the formula cells in their last calculation order; it is
        // optional, and a stale one is worse than none.
        if (!workbook.calcChainPart.empty()) {
            relsXml = removeRelationship(package.read(rels), workbook.calcChainRelationship);
            if (package.find(workbook.calcChainPart) != nullptr)
                changes.removed.insert(partKey(workbook.calcChainPart));
            if (haveTypes)
                typesXml = removeOverride(package.read("[Content_Types].xml"), workbook.calcChainPart);
        }
        if (!m_newLinks.empty()) {
            if (!relsXml)
                relsXml = package.read(rels);
            if (!typesXml && haveTypes)
                typesXml = package.read("[Content_Types].xml");
            const bool strict =
                workbookXml.find("http://purl.oclc.org/ooxml/spreadsheetml/main") != std::string::npos;
            // For "xl/workbook.xml" the folder is "xl/", and the relationship target is the part
            // name relative to it.
            const std::string folder = workbook.part.substr(0, workbook.part.rfind('/') + 1);
            std::size_t number = 1;
            for (const NewLink& link : m_newLinks) {
                auto name = [&](std::size_t n) {
                    return folder + "externalLinks/externalLink" + std::to_string(n) + ".xml";
                };
                // Names the package already holds are skipped, and number moves on after each use.
                // With externalLink1 and 2 present, two new links become externalLink3 and
                // externalLink4.
                while (package.find(name(number)) != nullptr)
                    ++number;
                const std::string partName = name(number++);
                // relsXml already holds the relationships added for the earlier links, so each new
                // id is distinct.
                const std::string id = unusedRelationshipId(*relsXml);
                *relsXml = addRelationship(*relsXml, id, externalLinkRelationshipType(strict),
                                           partName.substr(folder.size()), false);
                workbookXml = addExternalReference(workbookXml, id);
                if (typesXml)
                    *typesXml = addOverride(*typesXml, partName, ExternalLinkContentType);
                // The linked workbook's own sheets when they were read, else the sheets the
                // formulas used.
                const std::vector<std::string>& linkSheets =
                    link.targetSheets ? *link.targetSheets : link.usedSheets;
                addedParts.push_back(externalLinkPartXml(linkSheets, "rId1", strict));
                changes.added.emplace_back(partName, addedParts.back());
                addedParts.push_back(externalLinkRelationshipsXml("rId1", link.target, strict));
                changes.added.emplace_back(relationshipsPartOf(partName), addedParts.back());
            }
        }
        changes.replaced[partKey(workbook.part)] = workbookXml;
        if (relsXml)
            changes.replaced[partKey(rels)] = *relsXml;
        if (typesXml)
            changes.replaced[partKey("[Content_Types].xml")] = *typesXml;
    } catch (const xml::XmlScanError& e) {
        throw EngineError("cannot save " + path + ": the package is damaged (" + e.what() + ")");
    } catch (const Refusal& e) {
        throw EngineError("cannot open " + path + ": " + e.what());
    }
    // The unchanged-on-disk check is handed to atomicSave as a callable.
    atomicSave(
        path, [&](SaveOutput& out) { writePackage(package, changes, out, path); }, system,
        [&] { return unchangedOnDisk(); });
    // Further edits build on these: the next save writes them all again from the opened bytes.
    struct stat now
    {
    };
    // When stat fails, m_saved is cleared and the next check falls back to the opened package's.
    if (::stat(path.c_str(), &now) == 0)
        m_saved = now;
    else
        m_saved = std::nullopt;
}

} // namespace platform::ooxml
