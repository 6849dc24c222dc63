#pragma once

// The writing side of the built-in engine for one open workbook: formulas and constants set
// into cells are held in memory, as edited sheet parts, until `save` writes the package anew in
// place. The package's bytes are read once, when the editor is made, and every part an edit does
// not concern is carried from those bytes into the saved file unchanged.

#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/ooxml/AtomicSave.h"
#include "platform/spreadsheet/ooxml/RawZip.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ooxml {

class PackageEditor
{
public:
    // Reads the package at `path` (named so in every message). When `openedBytes` is given, the
    // file must still hold exactly those bytes (the ones the workbook was read from). Throws
    // EngineError.
    explicit PackageEditor(std::string path, std::string_view openedBytes = {});

    // Range(address).Formula = text on the worksheet of that name. Text beginning with "=" is a
    // formula, validated and stored in the file's notation; any other text is a constant; the
    // empty text empties the cell. Throws EngineError naming the file, sheet and cell, and
    // leaves the workbook as it was, when the text or the cell is refused.
    void setFormula(const std::string& sheetName, const std::string& address, const std::string& text);

    bool modified() const { return !m_editedParts.empty(); }

    // Writes the edits into the file, atomically; does nothing when there is no edit. Throws
    // EngineError, the file then being as it was before.
    void save(SaveSystem& system = SaveSystem::real());

private:
    struct Sheet
    {
        std::string name;
        std::string part;
    };
    struct Table
    {
        std::string name;
        std::string ref;
    };

    void readWorkbook();
    const Sheet& findSheet(const std::string& name) const;
    spreadsheet::formula::Notation notationFor(const Sheet& sheet, std::int32_t row, std::int32_t column);
    const std::vector<std::string>& externalLinkTargets();

    std::string m_path;
    std::unique_ptr<RawZip> m_zip;
    std::string m_workbookPart;
    std::vector<Sheet> m_sheets;
    std::map<std::string, std::string> m_editedParts;
    std::map<std::string, std::vector<Table>> m_tables; // by sheet part
    std::optional<std::vector<std::string>> m_linkTargets;
};

} // namespace platform::ooxml
