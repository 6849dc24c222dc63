#pragma once

// A new workbook holding one table of texts on one worksheet: a bold header row frozen at the
// top, an autofilter over the columns, widths fitted to the content, and every cell a text cell
// in columns formatted as text, so that no spreadsheet evaluates a text that looks like a formula,
// nor one the user types into the table later. The built-in engine writes it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::spreadsheet {

class TableWorkbookWriter
{
public:
    // The most rows below the header a worksheet holds.
    static constexpr std::uint32_t MaxRows = 1048575;

    virtual ~TableWorkbookWriter() = default;

    // Adds one row: a text per column (missing ones are empty, extra ones are refused). Throws
    // EngineError naming the file when the worksheet is full or the rows cannot be kept.
    virtual void addRow(const std::vector<std::string>& cells) = 0;

    virtual std::uint32_t rowCount() const = 0;

    // Writes the workbook at its path, replacing any file there only once it is complete. Throws
    // EngineError naming the file and the reason; nothing is left at the path then.
    virtual void finish() = 0;
};

// A writer for a table workbook at `path`, its worksheet named `sheetName`, with one column per
// header. Throws EngineError when it cannot start.
std::unique_ptr<TableWorkbookWriter> newTableWorkbook(const std::string& path, const std::string& sheetName,
                                                      const std::vector<std::string>& headers);

} // namespace platform::spreadsheet
