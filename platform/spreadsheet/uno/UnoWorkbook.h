#pragma once

// A workbook open in a LibreOffice instance, and its worksheets, shown and changed in the same
// formula notation as the built-in engine's.

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/uno/FormulaPrinter.h"
#include "platform/spreadsheet/uno/RunningOffice.h"
#include "platform/spreadsheet/uno/XlsFile.h"
#include "platform/spreadsheet/uno/XlsbFile.h"

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/table/XCell.hpp>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace platform::libreoffice {

class UnoWorkbook;

class UnoWorksheet : public spreadsheet::Worksheet
{
public:
    UnoWorksheet(UnoWorkbook& workbook, css::uno::Reference<css::sheet::XSpreadsheet> sheet, sal_Int16 index,
                 std::string name);

    // The cells that hold constants although LibreOffice shows them as formulas, with their text.
    void setConstants(std::map<std::pair<std::int32_t, std::int32_t>, std::string> constants)
    {
        m_constants = std::move(constants);
    }
    // The names of the calls that LibreOffice reads without a name, by cell, as the file has them.
    void setUnnamedFunctions(std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::string>> names)
    {
        m_unnamedFunctions = std::move(names);
    }
    // Turns the boolean constants that LibreOffice keeps as the formulas TRUE() and FALSE() back
    // into constants, which its export writes as such (the formulas it would write as formulas).
    void restoreBooleanConstants();

    std::string name() const override { return m_name; }
    std::int32_t lastRow() const override;
    std::int32_t lastColumn() const override;
    bool hasFormula(std::int32_t row, std::int32_t column) const override;
    std::string formula(std::int32_t row, std::int32_t column) const override;
    void setFormula(const std::string& address, const std::string& text) override;
    void forEachFormulaCell(const std::function<bool(const spreadsheet::FormulaCell&)>& visit) const override;
    // LibreOffice's own text of each formula cell, in the order of forEachFormulaCell: it shows
    // what the shared notation cannot (references LibreOffice cannot print in it, say).
    const std::vector<std::string>& officeTexts() const;

private:
    // Every formula cell in reading order with its text, read in bulk once and kept until the
    // sheet changes.
    const std::vector<spreadsheet::FormulaCell>& formulaCells() const;
    std::vector<spreadsheet::FormulaCell> readFormulaCells() const;
    // The file form of one cell's formula, printed by LibreOffice (the origin's formula for a
    // cell of an array formula).
    std::string printCell(sal_Int32 row, sal_Int32 column) const;
    void usedArea() const;
    bool isBoolean(const css::uno::Reference<css::table::XCell>& cell) const;
    void setBoolean(const css::uno::Reference<css::table::XCell>& cell, bool value);
    // Writes the cell; for a formula, the text it must show from then on.
    std::optional<std::string> writeCell(const std::string& where, sal_Int32 row, sal_Int32 column,
                                         const std::string& text);
    std::string failure(const std::string& what, const css::uno::Exception& error) const;

    UnoWorkbook& m_workbook;
    css::uno::Reference<css::sheet::XSpreadsheet> m_sheet;
    sal_Int16 m_index;
    std::string m_name;
    mutable std::optional<std::vector<spreadsheet::FormulaCell>> m_cells;
    mutable std::vector<std::string> m_officeTexts;
    mutable std::optional<std::pair<std::int32_t, std::int32_t>> m_used;
    // Written cells leave it: they hold what was typed.
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> m_constants;
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::string>> m_unnamedFunctions;
};

// Loads a file read-only with the given import filter, in the same instance: how a saved copy is
// read back before it replaces the original.
using DocumentLoader = std::function<css::uno::Reference<css::lang::XComponent>(const std::string& path,
                                                                                const rtl::OUString& filter)>;

class UnoWorkbook : public spreadsheet::Workbook
{
public:
    // Reads the sheets of a loaded document; the document is closed when this is destroyed.
    // `loader` reads the saved copy back in save(); without one nothing can be saved. `facts`
    // are those of an Excel binary workbook's own file.
    UnoWorkbook(std::string fullName, css::uno::Reference<css::lang::XComponent> document,
                std::optional<OfficeLock> lock, DocumentLoader loader = {},
                std::optional<XlsFacts> facts = {});
    ~UnoWorkbook() override;

    std::string fullName() const override { return m_fullName; }
    std::int32_t worksheetCount() const override { return static_cast<std::int32_t>(m_worksheets.size()); }
    spreadsheet::Worksheet& worksheet(std::int32_t index) override;
    spreadsheet::Worksheet& sheet(const std::string& name) override;
    void save() override;

    // Closes the document, dropping unsaved changes. Never throws.
    void close() noexcept;

    const FormulaPrinter& printer() const { return *m_printer; }
    const css::uno::Reference<css::lang::XComponent>& document() const { return m_document; }
    const spreadsheet::formula::Notation& notation() const { return m_notation; }
    const std::optional<OfficeLock>& lock() const { return m_lock; }
    // Remembers what an edited cell must show once the workbook is saved and read back.
    void noteEdit(sal_Int16 sheet, std::int32_t row, std::int32_t column, std::string shown);
    const rtl::OUString& filterName() const { return m_filter; }
    // Why LibreOffice cannot save this workbook in its own format ("LibreOffice reads Excel
    // 5.0/95 workbooks but cannot save them"), or nullopt.
    const std::optional<std::string>& unsavable() const { return m_unsavable; }
    // The name of the table whose range holds the cell (from 0), or empty.
    std::string tableAt(sal_Int16 sheet, sal_Int32 row, sal_Int32 column) const;
    // Whether the workbook has a sheet of that name, in any letter case.
    bool hasSheetNamed(std::string_view name) const;
    // Whether the workbook is an Excel 97-2003 binary one (65,536 rows, 256 columns).
    bool isExcelBinary() const { return m_facts.has_value(); }
    // The constants of an .xlsb's own sheets, which LibreOffice shows as formulas.
    void setFileConstants(const std::vector<XlsbSheet>& sheets);

private:
    // The file's sheet that LibreOffice's sheet `index` reads: the one of the same name, else the
    // one at the same place where both have as many sheets.
    template <typename FileSheet>
    const FileSheet* fileSheetOf(const std::vector<FileSheet>& sheets, std::size_t index) const
    {
        const FileSheet* match = sheets.size() == m_worksheets.size() ? &sheets[index] : nullptr;
        for (const FileSheet& sheet : sheets)
            if (sheet.name == m_worksheets[index]->name())
                match = &sheet;
        return match;
    }
    // What a save must keep: the sheets in order, every formula cell's text, and the shown text
    // of every edited cell.
    struct Snapshot
    {
        std::vector<std::string> sheets;
        // the shown text and LibreOffice's own
        std::map<std::tuple<sal_Int16, std::int32_t, std::int32_t>, std::pair<std::string, std::string>>
            formulas;
        std::map<std::tuple<sal_Int16, std::int32_t, std::int32_t>, std::string> edited;
        // the addresses of other workbooks as the file stores them, sorted (Excel binary only)
        std::vector<std::string> links;
    };
    Snapshot snapshot();
    // Reads the saved copy back and compares it with what this document holds; the reason the
    // copy must not replace the workbook, or nothing.
    std::optional<std::string> verify(const std::string& temporary);
    void writeTo(const std::string& temporary);
    // Whether the file is the one this document was read from (or last saved as).
    bool unchangedOnDisk() const;

    std::string m_fullName;
    css::uno::Reference<css::lang::XComponent> m_document;
    std::optional<OfficeLock> m_lock;
    std::unique_ptr<FormulaPrinter> m_printer;
    spreadsheet::formula::Notation m_notation;
    std::vector<std::unique_ptr<UnoWorksheet>> m_worksheets;
    DocumentLoader m_loader;
    rtl::OUString m_filter;
    std::optional<XlsFacts> m_facts;
    std::optional<std::string> m_unsavable;
    // Edited cells (sheet index, row, column from 1) and what each must show.
    std::map<std::tuple<sal_Int16, std::int32_t, std::int32_t>, std::string> m_edits;
    bool m_modified = false;
    std::optional<struct stat> m_onDisk;
    struct Table
    {
        sal_Int32 sheet, firstRow, firstColumn, lastRow, lastColumn;
        std::string name;
    };
    std::vector<Table> m_tables;
};

// Why LibreOffice cannot save a workbook it read with this import filter, or nullopt.
std::optional<std::string> unsavableFormat(const std::string& filter);

// Sheet names compared as the spreadsheet applications compare them, without regard to case.
bool sameSheetName(const std::string& a, const std::string& b);

} // namespace platform::libreoffice
