#pragma once

// The engine of Excel 97-2003 workbooks (.xls, .xlt): reads the compound file's Workbook stream
// itself, no other program needed. Every formula cell of every worksheet is decoded from its
// tokens into the notation the built-in engine shows for the same workbook as .xlsx. Chart,
// dialog and macro sheets are left out.
//
// An edit replaces the record of a formula, constant or formatted blank cell with a FORMULA record
// marked to be calculated again, or with the constant record of a text typed without "=" (a
// shared formula's cell on its own; the other cells of a shared formula whose first cell is
// edited get formulas of their own too; a run of numbers or blanks kept in one record is split
// around the cell); a save rewrites the Workbook stream with those records replaced and every
// other record byte for byte, and the compound file with every other stream byte for byte,
// through the one atomic save. Cells of array formulas and what-if tables, and empty cells, are
// refused.

#include "platform/cfb/CompoundFile.h"
#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/common/AtomicSave.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/xls/Biff.h"

#include <map>
#include <memory>
#include <optional>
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

    // Where a cell's content comes from.
    struct Source
    {
        // The cell's own record: FORMULA, a constant, BLANK, or the MULRK or MULBLANK run that
        // holds it among its neighbours.
        const Record* record = nullptr;
        const Record* blockRecord = nullptr; // SHRFMLA, ARRAY or TABLE: the block, from its first cell
        enum class Kind : std::uint8_t { Plain, Shared, Array, Table, Constant, Blank } kind = Kind::Plain;
    };
    // Kept small: a sheet may hold millions of them.
    struct Cell
    {
        std::int32_t row = 0, column = 0; // from 1
        Source source;
        std::uint32_t text = 0; // in `Cells::texts`, where `formula` or `edited`
        bool formula = false;   // the text is the formula shown ("=...")
        bool edited = false;    // a constant typed here: the text is it
        bool twice = false;     // more than one record names the cell (a damaged file)
    };
    struct Cells
    {
        std::int32_t lastRow = 0;
        std::int32_t lastColumn = 0;
        std::vector<Cell> cells; // every cell that holds something, by row, then column
        std::vector<std::string> texts;
        Cell* find(std::int32_t row, std::int32_t column);
        const Cell* find(std::int32_t row, std::int32_t column) const;
        void setText(Cell& cell, std::string text);
    };
    const Cells& cells() const;
    // The text of a constant cell as its record holds it.
    std::string constantText(const Cell& cell) const;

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

    // The Workbook stream with the edits made so far, as a save writes it. Throws EngineError.
    std::string editedStream() const;

    // The records put in place of the record starting at that stream position (empty: removed).
    void replaceRecord(std::size_t offset, std::string records);
    // The record of the cell in `column` (from 0) of a MULRK or MULBLANK run put in the cell's
    // place; the rest of the run stays as it was, split around the cells given records of their own.
    void replaceInRun(const Record& run, std::int32_t column, std::string cellRecord);
    // Extends the workbook's sheet list for a formula's new sheet references.
    void addExternSheets(const std::vector<ExternSheetEntry>& entries);

private:
    void read(std::string_view workbookStream);
    bool unchangedOnDisk() const;

    std::string m_fullName;
    std::string m_folder;
    std::optional<cfb::CompoundFile> m_file; // as opened or last saved
    std::string m_streamName;                // "Workbook", or "Book" for Excel 5.0/95
    std::string m_stream;
    struct stat m_stat
    {
    };
    std::map<std::size_t, std::string> m_replacements; // by record offset
    // The cells of MULRK and MULBLANK runs given records of their own: by the run's offset, then
    // column.
    std::map<std::size_t, std::map<std::int32_t, std::string>> m_runEdits;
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
bool isExcel97Workbook(std::string fileBytes) noexcept;

// The Workbook stream (or the Book stream of Excel 5.0/95) of a compound file's bytes. Throws
// BiffError when the bytes are no compound file, are cut short or hold no workbook.
std::string workbookStream(std::string fileBytes);

} // namespace platform::xls
