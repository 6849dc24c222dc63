/*
 * Reads and writes the edit list, either as a workbook or as CSV text. readListFile decides by
 * extension or by the file's first four bytes. A workbook is opened in a spreadsheet engine, and
 * the first worksheet whose first row names Filename, Sheetname and Cell gives the records. Any
 * other file is read whole, up to a byte limit, and parsed as CSV. Both paths end in
 * csv::readList. writeListWorkbook and CsvListWorkbook write rows under the five list headers
 * through a table workbook writer; CsvListWorkbook keeps an engine error instead of letting it
 * escape.
 */
#include "formulas/ListWorkbook.h"

#include "platform/spreadsheet/CellAddress.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace formulas {

namespace ss = platform::spreadsheet;

namespace {

std::string lowerExtension(const std::string& path)
{
    // Only a dot after the last '/' counts: "a/b.XLSX" gives "xlsx", while "dir.v2/list" gives
    // none. A backslash is not treated as a separator.
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    // Lowering is ASCII only and does not depend on the locale.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

// The worksheet's rows 1 to its last, as records of `columns` texts; rows with nothing in those
// columns are left out.
void readRows(const ss::Worksheet& sheet, std::int32_t columns, csv::ParseResult& out)
{
    const std::int32_t lastRow = sheet.lastRow();
    // Row 1, the header, is read as well, so a sheet that names the columns always yields at least
    // one record. out.lines keeps the sheet's own row numbers, so skipped blank rows leave gaps.
    for (std::int32_t row = 1; row <= lastRow; ++row) {
        csv::Record record;
        record.reserve(static_cast<std::size_t>(columns));
        bool blank = true;
        for (std::int32_t column = 1; column <= columns; ++column) {
            record.push_back(sheet.formula(row, column));
            blank = blank && record.back().empty();
        }
        if (blank)
            continue;
        out.records.push_back(std::move(record));
        out.lines.push_back(row);
    }
}

// The header of the worksheet's first row, up to its last non-empty cell.
csv::Record headerOf(const ss::Worksheet& sheet)
{
    csv::Record header;
    // The width is capped at ss::MaxColumns, whatever lastColumn reports.
    const std::int32_t last = std::min(sheet.lastColumn(), ss::MaxColumns);
    for (std::int32_t column = 1; column <= last; ++column)
        header.push_back(sheet.formula(1, column));
    // Trailing empty header cells are dropped, so "Filename","Sheetname","Cell","","" gives three
    // columns, and readRows reads no cells beyond them.
    while (!header.empty() && header.back().empty())
        header.pop_back();
    return header;
}

} // namespace

std::unique_ptr<platform::spreadsheet::TableWorkbookWriter> listWorkbookWriter(const std::string& path)
{
    return platform::spreadsheet::newTableWorkbook(
        path, ListSheetName,
        std::vector<std::string>{"Filename", "Sheetname", "Cell", "Formula", "New Formula"});
}

void writeListWorkbook(const std::string& path, const std::vector<csv::ListRow>& rows)
{
    const auto writer = listWorkbookWriter(path);
    // One cell vector is reused for every row and refilled by assignment.
    std::vector<std::string> cells(5);
    for (const csv::ListRow& row : rows) {
        cells = {row.filename, row.sheetname, row.cell, row.formula, row.newFormula};
        writer->addRow(cells);
    }
    writer->finish();
}

// A failure here is kept rather than thrown; with no writer, write() and finish() do nothing, so
// m_error holds the first error.
CsvListWorkbook::CsvListWorkbook(const std::string& path)
{
    attempt([&] { m_writer = listWorkbookWriter(path); });
}

template <typename Step> void CsvListWorkbook::attempt(Step step)
{
    try {
        step();
    } catch (const ss::EngineError& error) {
        m_error = error.description();
        m_writer.reset();
    }
}

void CsvListWorkbook::write(std::string_view rows)
{
    if (m_writer)
        attempt([&] {
            // Each call's text is parsed on its own, so a call must hold whole records; a record
            // split across two calls is parsed as two.
            for (const csv::Record& record : csv::parse(rows).records)
                m_writer->addRow(record);
        });
}

std::string CsvListWorkbook::finish()
{
    if (m_writer)
        attempt([&] { m_writer->finish(); });
    // After finish() the writer is gone, so calling it again writes nothing and returns the same
    // error, or an empty text when all went well.
    m_writer.reset();
    return m_error;
}

bool isListWorkbook(const std::string& path)
{
    const std::string extension = lowerExtension(path);
    if (extension == "xlsx" || extension == "xlsm" || extension == "xltx" || extension == "xltm" ||
        extension == "ods" || extension == "xls" || extension == "xlsb")
        return true;
    // A zip package or a compound file under another name is no CSV either.
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, sizeof head);
    return in.gcount() == 4 &&
           (std::memcmp(head, "PK\x03\x04", 4) == 0 || std::memcmp(head, "\xD0\xCF\x11\xE0", 4) == 0);
}

namespace {

QString tooLargeMessage(std::size_t limit)
{
    return QStringLiteral("the edit list is larger than %1 MiB, the most this program reads")
        .arg(limit >> 20);
}

} // namespace

QString readListText(const std::string& path, std::string& text, std::size_t limit)
{
    text.clear();
    // The "e" in the mode asks for close-on-exec where the C library supports it.
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        return QStringLiteral("the file cannot be read (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info;
    // A regular file that is too large is refused before anything is read; other kinds of file are
    // caught by the size check in the loop.
    if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uintmax_t>(info.st_size) > limit) {
        std::fclose(file);
        return tooLargeMessage(limit);
    }
    // One byte more than the limit is asked for, so overflow shows up: with a limit of 100, a
    // 101-byte file reads 101 and fails, while a 100-byte file reads 100, stops short and passes.
    std::string chunk(std::min(std::size_t(1) << 20, limit + 1), '\0');
    QString error;
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
        // The check comes before append, so text never grows past the limit.
        if (got > 0 && text.size() + got > limit) {
            error = tooLargeMessage(limit);
            break;
        }
        text.append(chunk.data(), got);
        // A short read means end of file or an error, and ferror tells the two apart.
        if (got < chunk.size()) {
            if (std::ferror(file))
                error = QStringLiteral("the file cannot be read (%1)")
                            .arg(QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
    }
    std::fclose(file);
    if (!error.isEmpty())
        std::string().swap(text);
    return error;
}

csv::ParseResult readWorkbookRecords(const std::string& path, ss::EngineChoice choice)
{
    csv::ParseResult result;
    struct stat info;
    // The size is checked before an engine instance is created for the file.
    if (::stat(path.c_str(), &info) == 0 && info.st_size > static_cast<off_t>(csv::MaxListBytes)) {
        result.error = tooLargeMessage(csv::MaxListBytes);
        return result;
    }
    try {
        std::unique_ptr<ss::Application> application = ss::engineFor(path, choice).createInstance();
        application->setDisplayAlerts(false);
        ss::Workbook& workbook = application->open(path, false);
        // The search stops at the first sheet with the three columns, since that sheet's header
        // row alone is a record.
        for (std::int32_t i = 1; i <= workbook.worksheetCount() && result.records.empty(); ++i) {
            const ss::Worksheet& sheet = workbook.worksheet(i);
            const csv::Record header = headerOf(sheet);
            if (csv::column(header, "Filename") && csv::column(header, "Sheetname") &&
                csv::column(header, "Cell"))
                readRows(sheet, static_cast<std::int32_t>(header.size()), result);
        }
        application->quit();
    } catch (const ss::EngineError& error) {
        // A failure throws away every record read so far, so the result carries only the engine's
        // description.
        result = {};
        result.error = QString::fromStdString(error.description());
        return result;
    }
    // Here no sheet matched; a sheet that matched always leaves at least its header record.
    if (result.records.empty())
        result.error =
            QStringLiteral("no worksheet names the columns Filename, Sheetname and Cell in its first row");
    return result;
}

csv::ParseResult readListRecords(const std::string& path, ss::EngineChoice choice)
{
    if (isListWorkbook(path))
        return readWorkbookRecords(path, choice);
    std::string text;
    // A text that cannot be read, or is too large, ends here with its error and no records.
    if (QString error = readListText(path, text); !error.isEmpty()) {
        csv::ParseResult failed;
        failed.error = std::move(error);
        return failed;
    }
    return csv::parse(text);
}

csv::ListFile readListFile(const std::string& path, ss::EngineChoice choice)
{
    return csv::readList(readListRecords(path, choice));
}

} // namespace formulas
