#pragma once

// The engine of Excel 97-2003 workbooks (.xls, .xlt): reads the compound file's Workbook stream
// itself, no other program needed. Every formula cell of every worksheet is decoded from its
// tokens into the notation the built-in engine shows for the same workbook as .xlsx. Chart,
// dialog and macro sheets are left out.
//
// An edit replaces the FORMULA record of a formula or constant cell (a shared formula's cell on
// its own; the other cells of a shared formula whose first cell is edited get formulas of their
// own too), marked to be calculated again; a save rewrites the Workbook stream with those records
// replaced and every other record byte for byte, and the compound file with every other stream
// byte for byte, through the one atomic save. Cells of array formulas and what-if tables, and
// empty cells, are refused.

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/common/AtomicSave.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/xls/Biff.h"

#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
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
    friend class XlsWorkbook;

    // Where a cell's formula comes from.
    struct Source
    {
        enum class Kind { Plain, Shared, Array, Table, Constant } kind = Kind::Plain;
        const Record* record = nullptr;      // the cell's own FORMULA (or constant) record
        const Record* blockRecord = nullptr; // SHRFMLA, ARRAY or TABLE
        std::int32_t firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0; // the block, from 1
        std::int32_t anchorRow = 0, anchorColumn = 0;                            // from 1
    };
    struct Cells
    {
        std::int32_t lastRow = 0;
        std::int32_t lastColumn = 0;
        // (row, column) from 1 to the text shown: "=..." for formulas, else the constant.
        std::map<std::pair<std::int32_t, std::int32_t>, std::string> formulas;
        std::map<std::pair<std::int32_t, std::int32_t>, std::string> constants;
        std::map<std::pair<std::int32_t, std::int32_t>, Source> sources;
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
    // The same through the given system calls (tests make them fail).
    void save(spreadsheet::common::SaveSystem& system);

    const Globals& globals() const { return m_globals; }
    const std::vector<Record>& records() const { return m_records; }
    const std::vector<std::string>& sharedStrings() const { return m_sharedStrings; }
    const std::string& folder() const { return m_folder; }
    // What the formula language needs to show and read this workbook's formulas: its links.
    spreadsheet::formula::Notation notation() const;

    // The records put in place of the record starting at that stream position (empty: removed).
    void replaceRecord(std::size_t offset, std::string records);
    // Extends the workbook's sheet list for a formula's new sheet references.
    void addExternSheets(const std::vector<ExternSheetEntry>& entries);

private:
    void read(std::string_view workbookStream);
    bool unchangedOnDisk() const;

    std::string m_fullName;
    std::string m_folder;
    std::string m_fileBytes;  // as opened or last saved
    std::string m_streamName; // "Workbook", or "Book" for Excel 5.0/95
    std::string m_stream;
    struct stat m_stat
    {
    };
    std::map<std::size_t, std::string> m_replacements; // by record offset
    std::size_t m_addedExternSheets = 0;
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

// Whether the bytes are an Excel 97-2003 workbook: a compound file whose Workbook stream begins
// with the workbook globals of that version (encrypted or not). Never throws.
bool isExcel97Workbook(const std::string& fileBytes) noexcept;

// The Workbook stream (or the Book stream of Excel 5.0/95) of a compound file's bytes. Throws
// BiffError when the bytes are no compound file, are cut short or hold no workbook.
std::string workbookStream(const std::string& fileBytes);

} // namespace platform::xls
