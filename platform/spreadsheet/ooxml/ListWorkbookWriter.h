#pragma once

// A new workbook holding one table of texts on one worksheet: a bold header row frozen at the
// top, an autofilter over the columns, widths fitted to the content, and every cell a text cell
// in columns formatted as text (number format "@"), so that no spreadsheet evaluates a text
// that looks like a formula, nor one the user types into the table later.
//
// Rows are taken one at a time and kept in a temporary file, not in memory: a list of a million
// rows costs its compressed size once, when the package is written.

#include "platform/spreadsheet/TableWorkbook.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ooxml {

class ListWorkbookWriter final : public spreadsheet::TableWorkbookWriter
{
public:
    // The workbook will be written at `path`, its worksheet named `sheetName`, with one column
    // per header. Throws EngineError when no temporary file can be made.
    ListWorkbookWriter(std::string path, std::string sheetName, std::vector<std::string> headers);
    ~ListWorkbookWriter() override;
    ListWorkbookWriter(const ListWorkbookWriter&) = delete;
    ListWorkbookWriter& operator=(const ListWorkbookWriter&) = delete;

    // Adds one row: a text per column (missing ones are empty, extra ones are refused). Throws
    // EngineError naming the file when the worksheet is full or the temporary file cannot grow.
    void addRow(const std::vector<std::string>& cells) override;

    std::uint32_t rowCount() const override { return m_rows; }

    // Writes the package at the path, replacing any file there only once it is complete. Throws
    // EngineError naming the file and the reason; nothing is left at the path then.
    void finish() override;

private:
    void writeSheetData(std::string_view bytes);
    void noteWidth(std::size_t column, std::string_view text);
    std::string sheetHead() const;

    std::string m_path;
    std::string m_sheetName;
    std::vector<std::string> m_headers;
    std::vector<std::size_t> m_widths; // the longest text of each column, in characters
    std::FILE* m_sheet = nullptr;      // the worksheet part being written
    long m_headOffset = 0;             // where the space kept for the sheet's head begins
    std::size_t m_headSpace = 0;
    std::uint32_t m_rows = 0;
    std::string m_row; // reused for each row's XML
};

} // namespace platform::ooxml
