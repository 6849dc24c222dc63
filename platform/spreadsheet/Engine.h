#pragma once

// The spreadsheet engine interface: the part of a spreadsheet application's object model that the
// program drives (an application instance, its open workbooks, their worksheets and cells), plus
// a bulk walk of a worksheet's formula cells. Texts are UTF-8. No Qt here.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform::spreadsheet {

// Every engine failure. The description names the file (and the sheet and cell where there is
// one) and says what is wrong in words a user can act on; it is shown unchanged.
class EngineError : public std::runtime_error
{
public:
    explicit EngineError(const std::string& description) : std::runtime_error(description) {}
    const char* description() const noexcept { return what(); }
};

// One formula cell: 1-based row and column, and its text as `formula()` shows it ("=...").
struct FormulaCell
{
    std::int32_t row = 0;
    std::int32_t column = 0;
    std::string formula;
};

class Worksheet
{
public:
    virtual ~Worksheet() = default;

    virtual std::string name() const = 0;

    // The used range's last row and column, absolute and 1-based (0 when the sheet is empty).
    virtual std::int32_t lastRow() const = 0;
    virtual std::int32_t lastColumn() const = 0;

    // Cells(row, column).HasFormula and .Formula. `formula` gives "=..." for a formula cell, the
    // constant's text otherwise, the empty text for an empty cell.
    virtual bool hasFormula(std::int32_t row, std::int32_t column) const = 0;
    virtual std::string formula(std::int32_t row, std::int32_t column) const = 0;

    // Range(address).Formula = text, where address is an A1 cell address such as "AB5" (dollar
    // signs allowed). Throws EngineError and leaves the cell unchanged when the text is refused.
    virtual void setFormula(const std::string& address, const std::string& text) = 0;

    // Every formula cell of the sheet in reading order (row by row, left to right): exactly the
    // cells for which hasFormula() answers true, with the text formula() gives. Costs what the
    // sheet holds, not its rectangle. The visitor returns false to stop early.
    virtual void forEachFormulaCell(const std::function<bool(const FormulaCell&)>& visit) const = 0;
};

class Workbook
{
public:
    virtual ~Workbook() = default;

    // The absolute, normalised path the workbook was opened from.
    virtual std::string fullName() const = 0;

    // Worksheets in tab order (chart, dialog and macro sheets left out); index from 1.
    virtual std::int32_t worksheetCount() const = 0;
    virtual Worksheet& worksheet(std::int32_t index) = 0;

    // Sheets(name): the worksheet of that name (compared as the application compares sheet
    // names, without regard to case). Throws EngineError when there is none.
    virtual Worksheet& sheet(const std::string& name) = 0;

    // Tells the engine that the caller is about to walk the worksheets in tab order (the formula
    // cells of each, as a listing does): an engine may then read the next worksheets while the
    // caller works on the current one, and let go of what it read of a worksheet once its walk
    // is done (read again if asked for again). What every call gives, and how it fails, is
    // unchanged, each sheet's failure coming at that sheet's turn. Never throws. The default does
    // nothing.
    virtual void readWorksheetsAhead() {}

    // Saves in place, in the workbook's own format, atomically.
    virtual void save() = 0;
};

// One application instance, made for one job on one workbook.
class Application
{
public:
    virtual ~Application() = default;

    virtual void setDisplayAlerts(bool on) = 0;

    // Workbooks.Open(path[, Editable]). The workbook becomes the last of `workbookCount()`.
    // Throws EngineError naming the file and the reason.
    virtual Workbook& open(const std::string& path, bool editable) = 0;

    // Workbooks.Count and Workbooks(index), index from 1.
    virtual std::int32_t workbookCount() const = 0;
    virtual Workbook& workbook(std::int32_t index) = 0;

    // Ends the instance; unsaved changes are dropped. The object is released afterwards by
    // destroying it.
    virtual void quit() = 0;

    // Told just before the object is destroyed (after quit(), or without it when an earlier step
    // failed). May report that letting the instance go failed; it is destroyed all the same.
    virtual void release() {}
};

// A kind of engine: the built-in one, or a desktop spreadsheet application.
class Engine
{
public:
    virtual ~Engine() = default;

    virtual std::string name() const = 0;

    // A fresh, hidden instance. Throws EngineError when none can be created.
    virtual std::unique_ptr<Application> createInstance() = 0;

    // Whether a spreadsheet application of this user is running that may hold workbooks open.
    // Never throws: any failure means "not running".
    virtual bool isRunningInstance() noexcept = 0;
};

} // namespace platform::spreadsheet
