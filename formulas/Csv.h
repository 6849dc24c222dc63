#pragma once

// The formula list as CSV, the form `quillon-cli list` writes and `quillon-cli apply` reads:
// RFC 4180 records (a field holding a comma, a quote or a line break is quoted, its quotes
// doubled), lines ending in CRLF, UTF-8, the header Filename,Sheetname,Cell,Formula,New Formula.
// Reading also takes LF line ends, a leading byte-order mark and columns in any order.

#include "formulas/FindReplace.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace formulas::csv {

using Record = std::vector<std::string>;

inline constexpr std::string_view ListHeader = "Filename,Sheetname,Cell,Formula,New Formula\r\n";

// Appends one field, quoted when it must be.
void appendField(std::string& out, std::string_view field);

// Appends the fields as one record with its CRLF.
void appendRecord(std::string& out, const Record& fields);

struct ParseResult
{
    std::vector<Record> records;
    std::vector<int> lines; // the line each record begins on, from 1
    // Empty when the text was well formed; otherwise what is wrong and on which line.
    QString error;
};

// The index of the header field named `name`, without regard to case or surrounding blanks.
std::optional<std::size_t> column(const Record& header, std::string_view name);

// The largest edit list the program reads, in bytes: a larger one (or an endless stream) is
// refused rather than read into memory.
inline constexpr std::size_t MaxListBytes = std::size_t(256) << 20;

// Splits the text into records. Blank lines are skipped. Errors, each naming its line: text that
// is not UTF-8, a quoted field that is never closed (the records before it are kept), text after
// the closing quote of a field.
ParseResult parse(std::string_view text);

// What is wrong with a formula list already split into records (the header first), or empty:
// the error of the parse, a column named twice in the header, a row with fewer fields than the
// header, a NUL or a line break inside a Filename, Sheetname or Cell field. Each names its line.
QString checkList(const ParseResult& parsed);

// One row of a formula list file, with the line it starts on.
struct ListRow
{
    std::string filename;
    std::string sheetname;
    std::string cell;
    std::string formula;    // empty when the file has no Formula column
    std::string newFormula; // empty when the file has no New Formula column
    int line = 0;
};

struct ListFile
{
    std::vector<ListRow> rows;
    QString error; // empty when the file could be read
};

// Reads a formula list file. Needs the columns Filename, Sheetname and Cell (header names
// compared without regard to case and surrounding spaces); Formula and New Formula are taken
// when present. A list that checkList finds wrong gives its error and no rows.
ListFile readList(std::string_view text);

// The same from records already split (the header first), from CSV or from a worksheet.
ListFile readList(const ParseResult& parsed);

// The list as a file: the header, then one record per row, Formula and New Formula included.
std::string listText(const std::vector<ListRow>& rows);

// Where a row of the window's list lives, for matching the rows of a file against it.
struct ListKey
{
    QString filename;
    QString sheetname;
    QString cell;
};

struct ImportResult
{
    // Every list row a file row names gets that row's New Formula, ticked when it is not empty.
    std::vector<RowUpdate> updates;
    // List rows whose New Formula from the file would not be accepted as a formula: left as they are.
    std::vector<RowRefusal> refused;
    // File rows that name no row of the list.
    std::vector<ListRow> unmatched;
};

// Matches the file's rows to the list's by Filename (exactly), Sheetname and Cell (without regard
// to case, "$" ignored in the cell). A file row matches every list row at that place (a list
// retrieved twice holds each cell twice).
ImportResult matchImport(const ListFile& file, const std::vector<ListKey>& rows);

} // namespace formulas::csv
