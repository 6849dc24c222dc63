#pragma once

// The formula list as a workbook of its own, for editing the New Formula column in a
// spreadsheet: every text a text cell, so that no spreadsheet evaluates a listed formula, and
// read back through the spreadsheet engines, where a New Formula a spreadsheet turned into a
// live formula comes back as its formula text.

#include "formulas/Csv.h"
#include "platform/spreadsheet/EngineChoice.h"
#include "platform/spreadsheet/TableWorkbook.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace formulas {

// The name of the list's worksheet.
inline constexpr const char* ListSheetName = "Formulas";

// A writer for a list workbook at `path`, its header row written: the caller adds the rows (each
// Filename, Sheetname, Cell, Formula, New Formula) and finishes it. Throws EngineError.
std::unique_ptr<platform::spreadsheet::TableWorkbookWriter> listWorkbookWriter(const std::string& path);

// Writes the rows as a list workbook at `path`. Throws EngineError naming the file and the reason.
void writeListWorkbook(const std::string& path, const std::vector<csv::ListRow>& rows);

// A list workbook fed with the CSV rows `quillon-cli list` writes (whole records, no header), as
// they come. The first failure (a full worksheet, a full disk) drops the workbook: it is never
// written with rows missing.
class CsvListWorkbook
{
public:
    explicit CsvListWorkbook(const std::string& path);

    void write(std::string_view rows);

    // Writes the workbook. The first failure's description, or "" when it was written.
    std::string finish();

private:
    template <typename Step> void attempt(Step step);

    std::unique_ptr<platform::spreadsheet::TableWorkbookWriter> m_writer;
    std::string m_error;
};

// Whether the edit list at `path` is a workbook (by its name or its first bytes) rather than CSV.
bool isListWorkbook(const std::string& path);

// The rows of a list workbook as records: the first worksheet whose first row names the columns
// Filename, Sheetname and Cell, header first, then every row below it that holds anything, with
// its row number as its line. A cell's text is what the engine's `formula()` gives: the text of a
// text or number cell, the formula of a formula cell ("=..."). The workbook is opened with the
// engine `choice` picks for it (the built-in one for .xlsx, the desktop one for .ods).
csv::ParseResult
readWorkbookRecords(const std::string& path,
                    platform::spreadsheet::EngineChoice choice = platform::spreadsheet::EngineChoice::Auto);

// The text of an edit list file (or of a stream such as "/dev/stdin"), read up to `limit` bytes:
// empty when it was read, otherwise what is wrong, without the file's name. A file or stream
// over the limit is refused as soon as that shows (a file by its size, before it is read).
QString readListText(const std::string& path, std::string& text, std::size_t limit = csv::MaxListBytes);

// An edit list's records, from a workbook or from CSV. `error` says what is wrong, without the
// file's name; an unreadable CSV file gives "the file cannot be read".
csv::ParseResult
readListRecords(const std::string& path,
                platform::spreadsheet::EngineChoice choice = platform::spreadsheet::EngineChoice::Auto);

// An edit list's rows, from a workbook or from CSV, as csv::readList takes them.
csv::ListFile
readListFile(const std::string& path,
             platform::spreadsheet::EngineChoice choice = platform::spreadsheet::EngineChoice::Auto);

} // namespace formulas
