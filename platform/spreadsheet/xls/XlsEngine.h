#pragma once

// The engine of Excel 97-2003 workbooks (.xls, .xlt): reads the compound file's Workbook stream
// itself, no other program needed. Every formula cell of every worksheet is decoded from its
// tokens into the notation the built-in engine shows for the same workbook as .xlsx. Chart,
// dialog and macro sheets are left out. Writing is not built: setFormula and save refuse.

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/xls/Biff.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::xls {

class XlsWorkbook;

class XlsWorksheet : public spreadsheet::Worksheet
{
public:
    XlsWorksheet(XlsWorkbook& workbook, std::size_t sheetIndex, std::string name);

    std::string name() const override { return m_name; }
    std::int32_t lastRow() const override;
    std::int32_t lastColumn() const override;
    bool hasFormula(std::int32_t row, std::int32_t column) const override;
    std::string formula(std::int32_t row, std::int32_t column) const override;
    void setFormula(const std::string& address, const std::string& text) override;
    void forEachFormulaCell(const std::function<bool(const spreadsheet::FormulaCell&)>& visit) const override;

private:
    struct Cells
    {
        std::int32_t lastRow = 0;
        std::int32_t lastColumn = 0;
        // (row, column) from 1 to the text shown: "=..." for formulas, else the constant.
        std::map<std::pair<std::int32_t, std::int32_t>, std::string> formulas;
        std::map<std::pair<std::int32_t, std::int32_t>, std::string> constants;
    };
    const Cells& cells() const;

    XlsWorkbook& m_workbook;
    std::size_t m_sheetIndex; // in the workbook's sheet list
    std::string m_name;
    mutable std::unique_ptr<Cells> m_cells;
};

class XlsWorkbook : public spreadsheet::Workbook
{
public:
    // Reads the file; throws EngineError naming it and the reason.
    explicit XlsWorkbook(const std::string& fullName);
    // The workbook of a Workbook stream's bytes, named `fullName` in messages.
    XlsWorkbook(const std::string& fullName, std::string_view workbookStream);

    std::string fullName() const override { return m_fullName; }
    std::int32_t worksheetCount() const override { return static_cast<std::int32_t>(m_sheets.size()); }
    spreadsheet::Worksheet& worksheet(std::int32_t index) override;
    spreadsheet::Worksheet& sheet(const std::string& name) override;
    void save() override;

    const Globals& globals() const { return m_globals; }
    const std::vector<Record>& records() const { return m_records; }
    const std::vector<std::string>& sharedStrings() const { return m_sharedStrings; }
    const std::string& folder() const { return m_folder; }
    // What the formula language needs to show and read this workbook's formulas: its links.
    spreadsheet::formula::Notation notation() const;

private:
    void read(std::string_view workbookStream);

    std::string m_fullName;
    std::string m_folder;
    std::vector<Record> m_records;
    Globals m_globals;
    std::vector<std::string> m_sharedStrings;
    std::vector<std::unique_ptr<XlsWorksheet>> m_sheets;
};

class XlsApplication : public spreadsheet::Application
{
public:
    void setDisplayAlerts(bool) override {}
    spreadsheet::Workbook& open(const std::string& path, bool editable) override;
    std::int32_t workbookCount() const override { return static_cast<std::int32_t>(m_workbooks.size()); }
    spreadsheet::Workbook& workbook(std::int32_t index) override;
    void quit() override { m_workbooks.clear(); }

private:
    std::vector<std::unique_ptr<XlsWorkbook>> m_workbooks;
};

class XlsEngine : public spreadsheet::Engine
{
public:
    std::string name() const override { return "xls"; }
    std::unique_ptr<spreadsheet::Application> createInstance() override;
    bool isRunningInstance() noexcept override { return false; }
};

// The Workbook stream (or the Book stream of Excel 5.0/95) of a compound file's bytes. Throws
// BiffError when the bytes are no compound file, are cut short or hold no workbook.
std::string workbookStream(const std::string& fileBytes);

} // namespace platform::xls
