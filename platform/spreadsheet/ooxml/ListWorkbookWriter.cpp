/*
 * Builds a one-sheet workbook of text rows without keeping the rows in memory. The constructor
 * opens a temporary file and writes the worksheet's opening into it, then a run of blanks, then
 * the header row. Each addRow appends one row's XML to the file and widens the column widths it
 * has seen. finish closes the sheet data, writes the dimension, frozen pane and column widths over
 * the blanks, and hands libzip the fixed parts, built as strings, together with that file. The
 * calls go in this order: the constructor, any number of addRow, then finish.
 */
#include "platform/spreadsheet/ooxml/ListWorkbookWriter.h"

#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/formula/SheetPrefix.h"
#include "platform/spreadsheet/ooxml/Package.h"
#include "platform/spreadsheet/ooxml/XmlText.h"
#include "platform/zip/ZipLibrary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::ooxml {

using spreadsheet::EngineError;

namespace {

const char* const MainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const RelationshipNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The styles the cells use: 1 for a text cell, 2 for a header cell (bold). Both carry the
// built-in number format 49, "@", which keeps what is typed into the cell as text.
constexpr int TextStyle = 1;
// Both are indexes into the cellXfs list written by styles(). Reordering that list changes which
// format and font these cells get.
constexpr int HeaderStyle = 2;

// Column widths in characters, the unit the worksheet measures them in.
constexpr std::size_t MinWidth = 10;
// sheetHead adds 3 to a column's widest text and clamps the result into this range. A widest text
// of 4 characters gives 7, raised to 10; one of 100 gives 103, cut to 80.
constexpr std::size_t MaxWidth = 80;

// Column is 0-based and row 1-based: column 2 in row 5 gives r="C5". Inline strings keep each
// cell's text in the row itself, so the package needs no shared-strings part.
void appendCell(std::string& out, std::size_t column, std::uint32_t row, int style, std::string_view text)
{
    if (text.empty())
        return; // the column's own format covers the empty cell
    out += "<c r=\"";
    // appendColumnLetters counts columns from 1, hence the +1.
    spreadsheet::appendColumnLetters(out, static_cast<std::int32_t>(column + 1));
    out += std::to_string(row);
    out += "\" s=\"";
    out += std::to_string(style);
    out += "\" t=\"inlineStr\"><is><t";
    if (needsPreservedSpace(text))
        out += " xml:space=\"preserve\"";
    out += '>';
    out += escapeElementText(text);
    out += "</t></is></c>";
}

// Characters, not bytes: continuation bytes of UTF-8 are not counted.
std::size_t characters(std::string_view text)
{
    // A two-byte letter such as "é" counts once, so "naïve" is 6 bytes but 5 characters.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string lastColumnLetters(std::size_t columns)
{
    // With no headers this still names column 1, so the dimension, filter and defined-name ranges
    // keep a valid end such as A1.
    return spreadsheet::columnLetters(static_cast<std::int32_t>(std::max<std::size_t>(columns, 1)));
}

// Overrides are listed for exactly the parts that finish adds. The package has no shared-strings
// part, so no override is listed for one.
std::string contentTypes()
{
    return std::string(Declaration) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
           "</Types>";
}

std::string packageRelationships()
{
    return std::string(Declaration) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
           "Target=\"xl/workbook.xml\"/>"
           "</Relationships>";
}

// The worksheet must stay rId1, because the <sheet> element written in finish refers to
// r:id="rId1".
std::string workbookRelationships()
{
    return std::string(Declaration) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
           "Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
           "Target=\"styles.xml\"/>"
           "</Relationships>";
}

// cellXfs order matters: entry 0 is the default, 1 is text with font 0, and 2 is text with the
// bold font 1. These match TextStyle and HeaderStyle.
std::string styles()
{
    return std::string(Declaration) + "<styleSheet xmlns=\"" + MainNamespace +
           "\">"
           "<fonts count=\"2\">"
           "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
           "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
           "</fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"3\">"
           "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
           "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
           "<xf numFmtId=\"49\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" "
           "applyFont=\"1\"/>"
           "</cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
           "</styleSheet>";
}

std::string systemReason()
{
    // This reads errno as it stands when called, so it has to run right after the C call that
    // failed.
    return std::strerror(errno);
}

} // namespace

ListWorkbookWriter::ListWorkbookWriter(std::string path, std::string sheetName,
                                       std::vector<std::string> headers)
    : m_path(std::move(path)), m_sheetName(std::move(sheetName)), m_headers(std::move(headers)),
      m_widths(m_headers.size(), 0)
{
    // The C library removes a tmpfile when it is closed, so the worksheet bytes never outlive this
    // writer or the zip source that takes the file.
    m_sheet = std::tmpfile();
    if (m_sheet == nullptr)
        throw EngineError("cannot write " + m_path + ": no temporary file can be made (" + systemReason() +
                          ")");
    std::string start = std::string(Declaration) + "<worksheet xmlns=\"" + MainNamespace + "\" xmlns:r=\"" +
                        RelationshipNamespace + "\">";
    // This is the byte position just after the root start tag, where the blanks begin. finish
    // seeks back here to write the head.
    m_headOffset = static_cast<long>(start.size());
    // The head (dimension, frozen pane, column widths) is known only at the end: room for it is
    // kept as blanks, which XML allows between elements.
    m_headSpace = 512 + 96 * m_headers.size();
    // The room grows with the header count, because sheetHead writes one <col> element per header.
    // finish throws if the head turns out longer than this.
    start.append(m_headSpace, ' ');
    start += "<sheetData>";
    writeSheetData(start);

    // Headers take row 1, so data rows start at row 2.
    m_row = "<row r=\"1\">";
    for (std::size_t i = 0; i < m_headers.size(); ++i) {
        appendCell(m_row, i, 1, HeaderStyle, m_headers[i]);
        // Headers count toward the widths too, so a column is never narrower than its header's
        // first line.
        noteWidth(i, m_headers[i]);
    }
    m_row += "</row>";
    writeSheetData(m_row);
}

ListWorkbookWriter::~ListWorkbookWriter()
{
    // This is null once finish has handed the file to libzip, which then closes it.
    if (m_sheet != nullptr)
        std::fclose(m_sheet);
}

void ListWorkbookWriter::writeSheetData(std::string_view bytes)
{
    // m_sheet becomes null only once finish has given the file to a zip source. After that, any
    // addRow is refused here.
    if (m_sheet == nullptr)
        throw EngineError("cannot write " + m_path + ": the workbook is already written");
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_sheet) != bytes.size())
        throw EngineError("cannot write " + m_path + ": the temporary file cannot grow (" + systemReason() +
                          ")");
}

void ListWorkbookWriter::noteWidth(std::size_t column, std::string_view text)
{
    // Only the first line of a text shows in a cell of one line's height.
    const std::size_t length = characters(text.substr(0, text.find('\n')));
    m_widths[column] = std::max(m_widths[column], length);
}

void ListWorkbookWriter::addRow(const std::vector<std::string>& cells)
{
    // Shorter rows are accepted; their missing trailing cells are simply not written.
    if (cells.size() > m_headers.size())
        throw EngineError("cannot write " + m_path + ": a row has more texts than the list has columns");
    if (m_rows >= MaxRows)
        throw EngineError("cannot write " + m_path + ": the list has more than " + std::to_string(MaxRows) +
                          " rows, more than a worksheet holds; write it as CSV instead");
    // m_rows counts data rows only: the first addRow makes it 1 and writes row 2.
    const std::uint32_t row = ++m_rows + 1;
    m_row = "<row r=\"" + std::to_string(row) + "\">";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        appendCell(m_row, i, row, TextStyle, cells[i]);
        noteWidth(i, cells[i]);
    }
    m_row += "</row>";
    writeSheetData(m_row);
}

std::string ListWorkbookWriter::sheetHead() const
{
    // With 3 headers and 10 data rows this gives C11, so the dimension is A1:C11.
    const std::string last = lastColumnLetters(m_headers.size()) + std::to_string(m_rows + 1);
    std::string head = "<dimension ref=\"A1:" + last +
                       "\"/>"
                       "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
                       "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
                       "<selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/>"
                       "</sheetView></sheetViews>"
                       "<sheetFormatPr defaultRowHeight=\"15\"/>";
    if (!m_headers.empty()) {
        head += "<cols>";
        for (std::size_t i = 0; i < m_headers.size(); ++i) {
            // Room for the filter button beside the header, within reason for long formulas.
            const std::size_t width = std::clamp(m_widths[i] + 3, MinWidth, MaxWidth);
            const std::string n = std::to_string(i + 1);
            // style on the <col> gives the whole column the text format, so cells typed there
            // later are kept as text too.
            head += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + std::to_string(width) +
                    "\" style=\"" + std::to_string(TextStyle) + "\" customWidth=\"1\"/>";
        }
        head += "</cols>";
    }
    return head;
}

void ListWorkbookWriter::finish()
{
    // This range is the same one the dimension and the _FilterDatabase name use, covering the
    // header row and every data row.
    const std::string range = "A1:" + lastColumnLetters(m_headers.size()) + std::to_string(m_rows + 1);
    writeSheetData("</sheetData><autoFilter ref=\"" + range +
                   "\"/>"
                   "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
                   "footer=\"0.3\"/></worksheet>");
    const std::string head = sheetHead();
    // Nothing has been opened at m_path yet, so refusing here leaves any file there untouched.
    if (head.size() > m_headSpace)
        throw EngineError("cannot write " + m_path +
                          ": the worksheet's head does not fit the room kept for it");
    // The head overwrites the start of the blanks only; the rest stay as whitespace between
    // elements. The flush makes the bytes reach the file before libzip reads it, and the final
    // seek rewinds it to the start.
    if (std::fseek(m_sheet, m_headOffset, SEEK_SET) != 0 ||
        std::fwrite(head.data(), 1, head.size(), m_sheet) != head.size() || std::fflush(m_sheet) != 0 ||
        std::fseek(m_sheet, 0, SEEK_SET) != 0) // libzip reads the file from where it stands
        throw EngineError("cannot write " + m_path + ": the temporary file cannot be written (" +
                          systemReason() + ")");

    // The hidden _FilterDatabase name, local to sheet 0, repeats the autofilter range in absolute
    // form, such as Sheet!$A$1:$C$11 for a name quotedName leaves unquoted.
    const std::string workbook =
        std::string(Declaration) + "<workbook xmlns=\"" + MainNamespace + "\" xmlns:r=\"" +
        RelationshipNamespace + "\"><bookViews><workbookView/></bookViews><sheets><sheet name=\"" +
        escapeAttribute(m_sheetName) +
        "\" sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames>"
        "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">" +
        spreadsheet::formula::quotedName(m_sheetName) + "!$A$1:$" + lastColumnLetters(m_headers.size()) +
        "$" + std::to_string(m_rows + 1) + "</definedName></definedNames></workbook>";
    // libzip reads the buffers when it writes the package, in zip_close.
    const std::vector<std::pair<const char*, std::string>> parts = {
        {"[Content_Types].xml", contentTypes()},
        {"_rels/.rels", packageRelationships()},
        {"xl/workbook.xml", workbook},
        {"xl/_rels/workbook.xml.rels", workbookRelationships()},
        {"xl/styles.xml", styles()},
    };

    const zip::ZipLibrary* loaded = nullptr;
    try {
        // Loading the zip library may refuse; that refusal is rethrown as an EngineError naming
        // the target path.
        loaded = &zip::zipLibrary();
    } catch (const Refusal& refusal) {
        throw EngineError("cannot write " + m_path + ": " + refusal.what());
    }
    const zip::ZipLibrary& zip = *loaded;
    int code = 0;
    // ZIP_TRUNCATE starts an empty archive whatever is at the path, and the file there is only
    // replaced in zip_close.
    zip_t* archive = zip.zip_open(m_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        zip_error_t error;
        // A failed zip_open yields only an error code. It is turned into a message through a
        // zip_error_t, which is released before the throw.
        zip.zip_error_init_with_code(&error, code);
        const std::string reason = zip.zip_error_strerror(&error);
        zip.zip_error_fini(&error);
        throw EngineError("cannot write " + m_path + ": " + reason);
    }
    // The reason is read before zip_discard frees the archive that holds it. Discarding writes
    // nothing, so the path is left as it was.
    const auto fail = [&]() {
        const std::string reason = zip.zip_strerror(archive);
        zip.zip_discard(archive);
        throw EngineError("cannot write " + m_path + ": " + reason);
    };
    for (const auto& [name, bytes] : parts) {
        // A freep of 0 leaves the strings owned by parts, which must live until zip_close reads
        // them.
        zip_source_t* source = zip.zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source == nullptr)
            fail();
        if (zip.zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
            // A source that zip_file_add refused still belongs to the caller, so it is freed here.
            // Once added, the archive owns it.
            zip.zip_source_free(source);
            fail();
        }
    }
    // Start 0 and length -1 take the file to its end, which is why finish rewound it first.
    zip_source_t* sheet = zip.zip_source_filep(archive, m_sheet, 0, -1);
    if (sheet == nullptr)
        fail();
    m_sheet = nullptr; // the source closes it
    if (zip.zip_file_add(archive, "xl/worksheets/sheet1.xml", sheet, ZIP_FL_ENC_UTF_8) < 0) {
        zip.zip_source_free(sheet);
        fail();
    }
    // libzip writes a temporary file beside the target and renames it over the target.
    if (zip.zip_close(archive) != 0)
        fail();
}

} // namespace platform::ooxml
