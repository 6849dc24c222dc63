#pragma once

// The built-in engine's workbook and worksheets: an Office Open XML package (.xlsx, .xlsm,
// .xltx, .xltm; transitional or strict) read into the model of Package.h and WorksheetPart.h.
//
// Opening reads the package directory, the workbook part, the worksheets' tables, the external
// links and the dynamic-array metadata, and of each worksheet part only its first bytes (to leave
// out dialog and macro sheets filed as worksheets). A worksheet part is inflated and scanned when
// its cells are first asked for (lastRow, lastColumn, hasFormula, formula, forEachFormulaCell);
// its name and setFormula do not need it, so an edit inflates only the part it changes. A
// damaged sheet fails its first read with the description an open would give ("cannot open
// PATH: it is damaged: the part ... "), every later read with the same. Shared strings are read
// only when a constant is asked for.
//
// A caller that walks the worksheets in order may have the next large worksheet scanned on a
// thread of the workbook's own while it works on the current one (readWorksheetsAhead); the
// model of each worksheet then goes once its walk is done, so that a workbook of many large
// sheets holds one or two at a time. A worksheet's scan is made by whichever thread asks first;
// the other waits for it.

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/ooxml/Package.h"
#include "platform/spreadsheet/ooxml/PackageEditor.h"
#include "platform/spreadsheet/ooxml/Tables.h"
#include "platform/spreadsheet/ooxml/WorkbookPart.h"
#include "platform/spreadsheet/ooxml/WorksheetPart.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::ooxml {

class OoxmlWorkbook;

class OoxmlWorksheet : public spreadsheet::Worksheet
{
public:
    // `model` is the scanned part, or std::nullopt to scan it at the first read; `bytes`, when
    // given, is the part already inflated, for that scan.
    OoxmlWorksheet(OoxmlWorkbook& workbook, std::string name, std::string part,
                   std::optional<SheetModel> model, std::vector<TableInfo> tables,
                   std::optional<std::string> bytes = std::nullopt);

    std::string name() const override { return m_name; }
    std::int32_t lastRow() const override { return model().lastRow; }
    std::int32_t lastColumn() const override { return model().lastColumn; }
    bool hasFormula(std::int32_t row, std::int32_t column) const override;
    std::string formula(std::int32_t row, std::int32_t column) const override;
    void setFormula(const std::string& address, const std::string& text) override;
    void forEachFormulaCell(const std::function<bool(const spreadsheet::FormulaCell&)>& visit) const override;

    const std::string& part() const { return m_part; }
    // The scanned part, scanned now if it has not been. Throws EngineError when it is damaged.
    // Safe to call from several threads.
    const SheetModel& model() const;
    // Whether the part has been scanned, to a model or to its failure.
    bool scanned() const;
    const std::vector<TableInfo>& tables() const { return m_tables; }
    // The inflated part, as scanned: the scan made for an edit keeps it rather than inflating the
    // part a second time. Throws EngineError as model() does.
    const std::string& partBytes() const;

    // The cell's record, or nullptr when the sheet holds nothing there. A constant's record is
    // found too when model() left constants out (valueModel()).
    const CellRecord* find(std::int32_t row, std::int32_t column) const;
    // The scanned part with a record for every cell (SheetModel::valueCells): model() when it
    // has them, else a scan of the part made now and kept. What an edit checks its cells by.
    const SheetModel& valueModel() const;

private:
    using CompiledGroups = std::vector<std::unique_ptr<spreadsheet::formula::SharedFormula>>;

    // The display form of a formula cell, written into `out` (its storage is reused). `compiled`
    // holds the shared formulas converted so far, by group: one thread's own.
    void displayFormula(const CellRecord& cell, spreadsheet::formula::Notation& notation,
                        CompiledGroups& compiled, std::string& out) const;
    const spreadsheet::formula::SharedFormula& compiledGroup(std::uint32_t group,
                                                             CompiledGroups& compiled) const;
    // Blocks of a sheet's cells converted on a second thread (forEachFormulaCell).
    class BlockHelper;
    friend class OoxmlWorkbook;

    // model() with m_modelMutex held. `ahead`: scanned ahead of the walk (readWorksheetsAhead),
    // where running short of memory is not yet the sheet's failure.
    const SheetModel& scan(bool ahead = false) const;
    // The scan for reading ahead; throws as scan(true) does.
    void scanAhead() const;
    // The walk of forEachFormulaCell; false when `visit` stopped it.
    bool walk(const std::function<bool(const spreadsheet::FormulaCell&)>& visit) const;
    // Lets go of the model after a walk in order (readWorksheetsAhead), unless an edit keeps the
    // part: nothing else uses the worksheet then. The next read scans the part again.
    void releaseModel() const;
    std::string failure(const CellRecord& cell, const std::string& reason) const;

    OoxmlWorkbook& m_workbook;
    std::string m_name;
    std::string m_part;
    mutable std::mutex m_modelMutex;            // held while the part is scanned
    mutable std::atomic<bool> m_scanned{false}; // m_model is set, and stays as it is (but for
                                                // releaseModel, between walks)
    mutable std::optional<SheetModel> m_model;
    mutable std::optional<SheetModel> m_valueModel; // when m_model has no constants
    mutable std::optional<std::string> m_damage;    // the description of a failed scan
    std::vector<TableInfo> m_tables;
    mutable CompiledGroups m_compiled;            // by group
    mutable std::optional<std::string> m_bytes;   // the inflated part, read again on demand
    mutable std::optional<std::string> m_pending; // a small part inflated at open, until the scan
    mutable bool m_keepBytes = false;             // the scan keeps the part in m_bytes
};

class OoxmlWorkbook : public spreadsheet::Workbook
{
public:
    // Reads a package. Throws Refusal with the reason (the caller names the file).
    static std::unique_ptr<OoxmlWorkbook> load(std::string fullName, std::unique_ptr<Package> package);
    ~OoxmlWorkbook() override;
    OoxmlWorkbook(const OoxmlWorkbook&) = delete;
    OoxmlWorkbook& operator=(const OoxmlWorkbook&) = delete;

    std::string fullName() const override { return m_fullName; }
    std::int32_t worksheetCount() const override { return static_cast<std::int32_t>(m_worksheets.size()); }
    spreadsheet::Worksheet& worksheet(std::int32_t index) override;
    spreadsheet::Worksheet& sheet(const std::string& name) override;
    void save() override;
    // The same through the given system calls (tests make one of them fail).
    void save(SaveSystem& system);
    // Each worksheet's model goes once its walk is done; on a machine of more than two cores,
    // startReadingAhead() too.
    void readWorksheetsAhead() override;
    // Scans the worksheets whose parts inflate to at least `ReadAheadPartSize` bytes on a thread
    // of their own, in tab order, each once the caller's walk (forEachFormulaCell) has come to
    // the large worksheet before it: at most one large worksheet is scanned ahead of the one
    // the caller is at. Nothing is started when no worksheet after the first is that large.
    // Never throws.
    void startReadingAhead();
    static constexpr std::uint64_t ReadAheadPartSize = 256 * 1024;

    const Package& package() const { return *m_package; }
    const std::vector<std::unique_ptr<OoxmlWorksheet>>& worksheets() const { return m_worksheets; }
    const WorkbookPart& workbookPart() const { return m_workbookPart; }
    const spreadsheet::formula::Notation& notation() const { return m_notation; }
    const std::vector<std::string>& sharedStrings() const;
    // The workbook's dynamic-array metadata (Metadata.h), for scanning its worksheet parts.
    const std::vector<bool>& dynamicArrayMetadata() const { return m_dynamic; }

    // The writing side, made at the first edit from this workbook's model.
    PackageEditor& editor();

private:
    friend class OoxmlWorksheet;
    struct ReadAhead;

    OoxmlWorkbook();
    // The caller's walk has come to `sheet` (forEachFormulaCell).
    void walkReached(const OoxmlWorksheet& sheet);
    void readAhead(ReadAhead& ahead);

    std::string m_fullName;
    std::unique_ptr<Package> m_package;
    WorkbookPart m_workbookPart;
    spreadsheet::formula::Notation m_notation; // links, folder, one-row tables; no enclosing table
    std::vector<bool> m_dynamic;
    std::vector<std::unique_ptr<OoxmlWorksheet>> m_worksheets;
    mutable std::optional<std::vector<std::string>> m_sharedStrings;
    std::unique_ptr<PackageEditor> m_editor;
    std::unique_ptr<ReadAhead> m_readAhead; // ended before the worksheets go
    std::atomic<bool> m_walkInOrder{false}; // readWorksheetsAhead was called
};

// Worksheet parts that inflate to at least this many bytes (2 MiB unless set) are scanned as
// they are inflated, on a thread of their own (PartInflater, scanWorksheetChunks), unless the
// sheet is read for an edit. Tests lower it to take that path on small workbooks.
void setStreamedPartSize(std::uint64_t bytes);

} // namespace platform::ooxml
