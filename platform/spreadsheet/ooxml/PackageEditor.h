#pragma once

// The writing side of the built-in engine for one open workbook. It is made from the workbook's
// own model (OoxmlWorkbook.h): the package read at open, its workbook part and relationships, the
// worksheets' parts and tables and the external links, so that what is listed and what is
// written come from one reading of the file. Formulas and constants set into cells are held in
// memory, checked at once, until `save` makes all of a part's edits in one pass over the part and
// writes the package anew in place; every part an edit does not concern is carried from the
// opened bytes into the saved file unchanged. A thousand edits of one sheet cost about what one
// does.

#include "platform/spreadsheet/common/AtomicSave.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/ooxml/SheetEdit.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace platform::ooxml {

class OoxmlWorkbook;
class OoxmlWorksheet;

class PackageEditor
{
public:
    explicit PackageEditor(const OoxmlWorkbook& workbook);

    // Range(address).Formula = text on that worksheet. Text beginning with "=" is a formula,
    // validated and stored in the file's notation; any other text is a constant; the empty text
    // empties the cell. Throws EngineError naming the file, sheet and cell, and leaves the
    // workbook as it was, when the text or the cell is refused, or when the sheet's part is one
    // the reading side refuses.
    void setFormula(const OoxmlWorksheet& sheet, const std::string& address, const std::string& text);

    bool modified() const { return !m_edits.empty(); }

    // Writes the edits into the file, atomically; does nothing when there is no edit. Refuses,
    // writing nothing, when the file no longer holds what was opened (or last saved), or when any
    // worksheet of the package is one the reading side refuses. Throws EngineError, the file then
    // being as it was before.
    void save(SaveSystem& system = SaveSystem::real());

    // A link to another workbook that a formula set here named and the file has none to; the
    // save adds it after the file's own links, numbered in this order.
    struct NewLink
    {
        std::string path;                                     // the workbook as formulas show it
        std::string target;                                   // as its relationship stores it
        std::optional<std::vector<std::string>> targetSheets; // the workbook's own, when it reads
        std::vector<std::string> usedSheets;                  // named by formulas, in first use
    };
    const std::vector<NewLink>& newLinks() const { return m_newLinks; }

private:
    bool unchangedOnDisk() const;
    // The workbook's notation with the new links after its own.
    spreadsheet::formula::Notation linkNotation() const;
    // toFileForm, adding a link for each workbook the formula names that has none.
    std::string toFileFormAddingLinks(const std::string& text, spreadsheet::formula::Notation& notation);

    struct PartEdits
    {
        const OoxmlWorksheet* sheet = nullptr;
        std::vector<CellEdit> edits; // in the order they were made
    };

    const OoxmlWorkbook& m_workbook;
    std::map<std::string, PartEdits> m_edits; // by part name
    std::vector<NewLink> m_newLinks;
    // The file as the last save left it; until then the workbook's package speaks for it.
    std::optional<struct stat> m_saved;
};

} // namespace platform::ooxml
