#pragma once

// A workbook open in a LibreOffice instance, and its worksheets, shown and changed in the same
// formula notation as the built-in engine's.

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/uno/FormulaPrinter.h"
#include "platform/spreadsheet/uno/RunningOffice.h"

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/table/XCell.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::libreoffice {

class UnoWorkbook;

class UnoWorksheet : public spreadsheet::Worksheet
{
public:
    UnoWorksheet(UnoWorkbook& workbook, css::uno::Reference<css::sheet::XSpreadsheet> sheet, sal_Int16 index,
                 std::string name);

    std::string name() const override { return m_name; }
    std::int32_t lastRow() const override;
    std::int32_t lastColumn() const override;
    bool hasFormula(std::int32_t row, std::int32_t column) const override;
    std::string formula(std::int32_t row, std::int32_t column) const override;
    void setFormula(const std::string& address, const std::string& text) override;
    void forEachFormulaCell(const std::function<bool(const spreadsheet::FormulaCell&)>& visit) const override;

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
    void writeCell(const std::string& where, sal_Int32 row, sal_Int32 column, const std::string& text);
    std::string failure(const std::string& what, const css::uno::Exception& error) const;

    UnoWorkbook& m_workbook;
    css::uno::Reference<css::sheet::XSpreadsheet> m_sheet;
    sal_Int16 m_index;
    std::string m_name;
    mutable std::optional<std::vector<spreadsheet::FormulaCell>> m_cells;
    mutable std::optional<std::pair<std::int32_t, std::int32_t>> m_used;
};

class UnoWorkbook : public spreadsheet::Workbook
{
public:
    // Reads the sheets of a loaded document; the document is closed when this is destroyed.
    UnoWorkbook(std::string fullName, css::uno::Reference<css::lang::XComponent> document,
                std::optional<OfficeLock> lock);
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
    void markModified() { m_modified = true; }

private:
    void writeTo(const std::string& temporary);

    std::string m_fullName;
    css::uno::Reference<css::lang::XComponent> m_document;
    std::optional<OfficeLock> m_lock;
    std::unique_ptr<FormulaPrinter> m_printer;
    spreadsheet::formula::Notation m_notation;
    std::vector<std::unique_ptr<UnoWorksheet>> m_worksheets;
    bool m_modified = false;
};

// Sheet names compared as the spreadsheet applications compare them, without regard to case.
bool sameSheetName(const std::string& a, const std::string& b);

} // namespace platform::libreoffice
