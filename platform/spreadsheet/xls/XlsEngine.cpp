/*
 * Reads an Excel 97-2003 workbook out of its compound file, shows each worksheet's cells as
 * formula text, and turns typed entries into replacement records. XlsWorkbook splits the stream
 * into records and globals, keeps one XlsWorksheet for each worksheet that is not a dialog sheet,
 * and collects edits in a map from record offset to new bytes. XlsWorksheet builds its cell table
 * on first use, decoding plain, shared, array and table formulas into display text, and setFormula
 * encodes an entry before handing the new record to the workbook. Nothing reaches the disk until
 * save rewrites the stream, writes the file atomically and reads it all again.
 */
#include "platform/spreadsheet/xls/XlsEngine.h"

#include "platform/cfb/CompoundFile.h"
#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/common/AtomicSave.h"
#include "platform/spreadsheet/common/ErrorCode.h"
#include "platform/spreadsheet/common/TypedConstant.h"
#include "platform/spreadsheet/common/WorkbookFile.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/xls/BiffRewrite.h"
#include "platform/spreadsheet/xls/FormulaDecoder.h"
#include "platform/spreadsheet/xls/FormulaEncoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace platform::xls {

namespace {

using spreadsheet::EngineError;

std::string readWholeFile(const std::string& path)
{
    // Opened at the end so tellg gives the file's size in one step; the read then seeks back to
    // the start.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw EngineError("cannot open " + path + ": " + std::strerror(errno));
    const std::streamoff size = in.tellg();
    std::string bytes;
    // An empty file skips the read and returns an empty string. The final resize keeps only the
    // bytes actually read, in case the file shrank between tellg and read.
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        in.seekg(0);
        in.read(bytes.data(), size);
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        throw EngineError("cannot open " + path + ": it cannot be read");
    return bytes;
}

// Decodes a 32-bit RK number. Bit 1 set means the upper 30 bits are a signed integer, and the
// arithmetic shift keeps the sign. Otherwise those bits become the top of a double whose low 32
// bits are zero. Bit 0 then divides by 100: 0x0E gives 14 >> 2 = 3, and 0x0F gives 3 / 100 = 0.03.
double rkValue(std::uint32_t rk)
{
    double value = 0;
    if ((rk & 0x02) != 0) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) != 0 ? value / 100 : value;
}

// Prints with at most 15 significant digits, so 0.1 is shown as "0.1" and 1e20 as "1e+20". The
// to_string text is used only when snprintf reports no characters.
std::string numberText(double value)
{
    std::string text = std::to_string(value);
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : text;
}

// An error code with no known text is shown as #N/A.
std::string errorConstant(unsigned char code)
{
    const char* text = spreadsheet::common::errorCodeText(code);
    return text != nullptr ? text : "#N/A";
}

// The sheet's first record (its BOF) in the record list.
std::size_t sheetStart(const std::vector<Record>& records, std::uint32_t offset)
{
    // lower_bound needs the records sorted by offset. The match must sit exactly at the offset and
    // be a BOF; anything else returns records.size(), which callers treat as a damaged workbook.
    auto found = std::lower_bound(records.begin(), records.end(), offset,
                                  [](const Record& r, std::uint32_t wanted) { return r.offset < wanted; });
    if (found == records.end() || found->offset != offset || found->type != record::Bof)
        return records.size();
    return static_cast<std::size_t>(found - records.begin());
}

std::string cellName(std::int32_t row, std::int32_t column)
{
    return spreadsheet::cellAddress(row, column);
}

} // namespace

// Takes the bytes by value and is noexcept: any parse failure or short stream is caught and
// answered with false.
bool isExcel97Workbook(std::string fileBytes) noexcept
{
    try {
        const cfb::CompoundFile file = cfb::CompoundFile::parse(std::move(fileBytes));
        // Prefers a "Workbook" stream and falls back to "Book". When neither exists, the hasStream
        // check below returns false.
        const char* name = file.hasStream("Workbook") ? "Workbook" : "Book";
        if (!file.hasStream(name))
            return false;
        // The workbook globals' BOF: BIFF8, a workbook.
        const std::string head = file.stream(name, 8);
        // Looks only at the first 8 bytes of the stream: the record type, then the two 16-bit
        // fields at offsets 4 and 6.
        return u16(head, 0) == record::Bof && u16(head, 4) == 0x0600 && u16(head, 6) == 0x0005;
    } catch (...) {
        return false;
    }
}

// Tried in order Workbook, Book, then the encrypted-package check. A compound file with none of
// the three ends at the final throw. Parse errors are rethrown as BiffError so callers need to
// catch only one kind.
std::string workbookStream(std::string fileBytes)
{
    try {
        const cfb::CompoundFile file = cfb::CompoundFile::parse(std::move(fileBytes));
        if (file.hasStream("Workbook"))
            return file.stream("Workbook");
        if (file.hasStream("Book"))
            return file.stream("Book");
        if (file.hasStream("EncryptedPackage"))
            throw BiffError("it is encrypted (password-protected)");
    } catch (const cfb::Error& e) {
        throw BiffError(e.what());
    }
    throw BiffError("it is no Excel workbook: its compound file holds no Workbook stream");
}

// ---------------------------------------------------------------------------------------------

XlsWorksheet::XlsWorksheet(XlsWorkbook& workbook, std::size_t sheetIndex, std::string name)
    : m_workbook(workbook), m_sheetIndex(sheetIndex), m_name(std::move(name))
{}

// Both extents come from the lazily built cell table, so the first call reads and decodes the
// whole sheet.
std::int32_t XlsWorksheet::lastRow() const
{
    return cells().lastRow;
}
std::int32_t XlsWorksheet::lastColumn() const
{
    return cells().lastColumn;
}

// Binary search by (row, column). It relies on cells() leaving the vector sorted and free of
// duplicates. Returns nullptr when no cell sits exactly there.
XlsWorksheet::Cell* XlsWorksheet::Cells::find(std::int32_t row, std::int32_t column)
{
    auto found = std::lower_bound(cells.begin(), cells.end(), std::make_pair(row, column),
                                  [](const Cell& c, const std::pair<std::int32_t, std::int32_t>& wanted) {
                                      return std::make_pair(c.row, c.column) < wanted;
                                  });
    return found != cells.end() && found->row == row && found->column == column ? &*found : nullptr;
}

const XlsWorksheet::Cell* XlsWorksheet::Cells::find(std::int32_t row, std::int32_t column) const
{
    // The const overload reuses the mutable search; it hands back a const pointer, so nothing is
    // changed through it.
    return const_cast<Cells*>(this)->find(row, column);
}

// A formula or edited cell already owns a slot in texts, so a new text overwrites that slot. A
// cell showing text for the first time gets a new slot at the end. This way each cell uses at most
// one entry, however often it is edited.
void XlsWorksheet::Cells::setText(Cell& cell, std::string text)
{
    if (cell.formula || cell.edited) {
        texts[cell.text] = std::move(text);
        return;
    }
    cell.text = static_cast<std::uint32_t>(texts.size());
    texts.push_back(std::move(text));
}

bool XlsWorksheet::hasFormula(std::int32_t row, std::int32_t column) const
{
    const Cell* cell = cells().find(row, column);
    return cell != nullptr && cell->formula;
}

// Returns an empty string for an absent cell and for a blank one. An untouched constant is
// rendered from its record on each call and never cached in texts.
std::string XlsWorksheet::formula(std::int32_t row, std::int32_t column) const
{
    const Cell* cell = cells().find(row, column);
    if (cell == nullptr)
        return {};
    if (cell->formula || cell->edited)
        return cells().texts[cell->text];
    return cell->source.kind == Source::Kind::Constant ? constantText(*cell) : std::string();
}

std::string XlsWorksheet::constantText(const Cell& cell) const
{
    const Record& r = *cell.source.record;
    const std::string_view d = r.data;
    switch (r.type) {
    // The double sits after the 6-byte cell head, assembled little-endian from the 32-bit halves
    // at offsets 6 and 10.
    case 0x0203: { // NUMBER
        double value = 0;
        const std::uint64_t bits =
            static_cast<std::uint64_t>(u32(d, 6)) | static_cast<std::uint64_t>(u32(d, 10)) << 32;
        std::memcpy(&value, &bits, sizeof value);
        return numberText(value);
    }
    case 0x027E: // RK
        return numberText(rkValue(u32(d, 6)));
    case 0x00BD: // MULRK
        // MULRK entries are 6 bytes from offset 4 (a 2-byte format, then the RK value), hence the
        // +2. With the run's first column at 3 (from 0) and cell.column 6 (from 1), the index is 6
        // - 1 - 3 = 2 and the RK is read at 4 + 12 + 2 = 18.
        return numberText(rkValue(u32(d, 4 + 6 * static_cast<std::size_t>(cell.column - 1 - u16(d, 2)) + 2)));
    case 0x0205: { // BOOLERR
        const auto value = static_cast<unsigned char>(d[6]);
        // A nonzero byte 7 makes byte 6 an error code; otherwise byte 6 is the boolean.
        return d[7] != 0 ? errorConstant(value) : std::string(value != 0 ? "TRUE" : "FALSE");
    }
    case 0x00FD: { // LABELSST
        const std::uint32_t index = u32(d, 6);
        const auto& strings = m_workbook.sharedStrings();
        // An index past the shared-string table shows as empty text rather than failing.
        return index < strings.size() ? strings[index] : std::string();
    }
    case 0x0204: // LABEL
    case 0x00D6: // RSTRING
        try {
            std::size_t at = 6;
            // BIFF8 texts are read as a Unicode string from offset 6. Other versions hold a 16-bit
            // length at 6 and bytes from 8, clamped to the record, and converted by the workbook's
            // code page. A damaged string shows as empty.
            if (m_workbook.globals().biffVersion == 8)
                return readUnicodeString(r, at, false);
            return codePageToUtf8(d.substr(8, std::min<std::size_t>(u16(d, 6), d.size() - 8)),
                                  m_workbook.globals().codePage);
        } catch (const BiffError&) {
            return {};
        }
    default:
        return {};
    }
}

namespace {

// Writes the low 16 bits little-endian; higher bits are dropped.
std::string le16(std::uint32_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// Row, column and format of a cell, as every cell record begins.
std::string cellHead(const Record& record, std::int32_t column)
{
    // `column` counts from 0. The row bytes are copied as they are and the column is written anew.
    // The format comes from the cell's own entry in a run. For example, a MULBLANK starting at
    // column 2, with column 5, has index 3 and reads the format at 4 + 2 * 3 = 10.
    const std::string_view d = record.data;
    std::string head(d.substr(0, 2));
    head += le16(static_cast<std::uint32_t>(column));
    const auto index = static_cast<std::size_t>(column - u16(d, 2));
    if (record.type == 0x00BD) // MULRK
        head += d.substr(4 + 6 * index, 2);
    else if (record.type == 0x00BE) // MULBLANK
        head += d.substr(4 + 2 * index, 2);
    else
        head += d.substr(4, 2);
    return head;
}

// A FORMULA record for the cell of `head` (row, column, format) holding the tokens, with no
// result yet and marked to be calculated again.
std::string formulaRecord(std::string_view head, const EncodedFormula& encoded)
{
    // After the 6-byte head, the result, flags and four zero bytes, the token length lands at
    // offset 20 and the tokens at 22, which is where cells() reads them.
    std::string data(head);
    data += std::string("\x03\x00\x00\x00\x00\x00\xFF\xFF", 8); // the result: none yet
    data += std::string("\x03\x00", 2); // calculated on opening and on every recalculation
    data += std::string(4, '\0');
    // The length counts only the tokens. The array-constant values follow them without a length of
    // their own.
    data += le16(static_cast<std::uint32_t>(encoded.tokens.size()));
    return biffRecord(record::Formula, data + encoded.tokens + encoded.extra);
}

// The record the spreadsheet application keeps for a typed constant: NUMBER, BOOLERR, BLANK for
// an emptied cell, and LABEL for a text (a text of the cell's own, the shared strings left as they
// are). Throws BiffError for what the format cannot hold.
std::string constantRecord(std::string_view head, const spreadsheet::common::TypedConstant& constant)
{
    using Kind = spreadsheet::common::TypedConstant::Kind;
    std::string data(head);
    switch (constant.kind) {
    case Kind::Empty:
        return biffRecord(0x0201, data);
    case Kind::Number: {
        // strtod gives the bit pattern written below. Its bytes are stored little-endian, low byte
        // first, after the head.
        const double value = std::strtod(constant.text.c_str(), nullptr);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 8; ++i)
            data += static_cast<char>((bits >> (8 * i)) & 0xFF);
        return biffRecord(0x0203, data);
    }
    case Kind::Boolean:
        // The text "1" becomes true and any other text false. The following zero byte marks the
        // value as a boolean, not an error.
        data += constant.text == "1" ? '\x01' : '\x00';
        data += '\x00';
        return biffRecord(0x0205, data);
    case Kind::Error: {
        static const std::pair<std::string_view, char> codes[] = {
            {"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F}, {"#REF!", 0x17},
            {"#NAME?", 0x1D}, {"#NUM!", 0x24},   {"#N/A", 0x2A}};
        // An error text missing from the table keeps the default code, the one the table pairs
        // with #N/A. The byte 1 after it marks the value as an error.
        char code = 0x2A;
        for (const auto& [literal, value] : codes)
            if (literal == constant.text)
                code = value;
        data += code;
        data += '\x01';
        return biffRecord(0x0205, data);
    }
    case Kind::String:
        break;
    }
    // UTF-8 to UTF-16 code units.
    std::u16string units;
    const std::string& text = constant.text;
    // Decodes by the lead byte only. A lead byte whose sequence would run past the end is taken as
    // a single unit with its own value.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t point = c;
        std::size_t length = 1;
        if (c >= 0xF0 && i + 3 < text.size()) {
            point = (c & 0x07u) << 18 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12 |
                    (static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6 |
                    (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            length = 4;
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            point = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                    (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            length = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            point = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            length = 2;
        }
        i += length;
        // Code points above the Basic Multilingual Plane become surrogate pairs. U+1F600 gives
        // 0xF600 after the subtraction, so the units are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200
        // = 0xDE00.
        if (point >= 0x10000) {
            point -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (point >> 10));
            units += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
        } else {
            units += static_cast<char16_t>(point);
        }
    }
    // The limit counts UTF-16 units, so a character written as a surrogate pair counts twice.
    if (units.size() > 255)
        throw BiffError("a text typed into a cell of an Excel 97-2003 workbook can hold at most 255 "
                        "characters here; this one has " +
                        std::to_string(units.size()));
    // One unit above 0xFF makes the whole text two bytes per unit; otherwise each unit is stored
    // in one byte. The flag byte after the length says which.
    const bool wide = std::any_of(units.begin(), units.end(), [](char16_t u) { return u > 0xFF; });
    data += le16(static_cast<std::uint32_t>(units.size()));
    data += wide ? '\x01' : '\x00';
    for (char16_t u : units) {
        data += static_cast<char>(u & 0xFF);
        if (wide)
            data += static_cast<char>(u >> 8);
    }
    return biffRecord(0x0204, data);
}

} // namespace

// The result depends on what the cell holds now. A missing, doubled, array or table cell is
// refused. Everything the new record needs is encoded first, and the first cell of a shared
// formula also gives the shared formula's other cells formulas of their own. The record is then
// replaced, and the cached text is updated so formula() and forEachFormulaCell see the change
// before save.
void XlsWorksheet::setFormula(const std::string& address, const std::string& text)
{
    const std::string& path = m_workbook.fullName();
    const std::string where =
        "cannot change cell " + address + " of sheet '" + m_name + "' in " + path + ": ";
    const auto position = spreadsheet::parseCellAddress(address);
    if (!position)
        throw EngineError("cannot change " + path + ", sheet '" + m_name + "': '" + address +
                          "' is not a cell address");
    // Positions count from 1 here, so row 65536 and column 256 (IV) are still accepted.
    if (position->row > 65536 || position->column > 256)
        throw EngineError(where + "an Excel 97-2003 sheet ends at column IV and row 65536");
    // The cell table is cached and built by the const cells(); editing it in place keeps it in
    // step with the replaced records, with no reread until save.
    Cells& all = const_cast<Cells&>(cells());
    Cell* cell = all.find(position->row, position->column);
    if (cell == nullptr)
        throw EngineError(where +
                          "the cell is empty, and this engine changes only cells that hold something in an "
                          "Excel 97-2003 workbook");
    if (cell->twice)
        throw EngineError(where +
                          "the workbook is damaged: more than one record holds this cell, and a change "
                          "could show the other one");
    Source& source = cell->source;
    auto blockName = [&] {
        // SHRFMLA, ARRAY and TABLE begin with the rows and columns (one byte each) they cover.
        const std::string_view b = source.blockRecord->data;
        // Rows are 16-bit values at offsets 0 and 2. Columns are single bytes at 4 and 5, counted
        // from 0, hence the +1.
        return spreadsheet::cellAddress(u16(b, 0) + 1, static_cast<unsigned char>(b[4]) + 1) + ":" +
               spreadsheet::cellAddress(u16(b, 2) + 1, static_cast<unsigned char>(b[5]) + 1);
    };
    if (source.kind == Source::Kind::Array)
        throw EngineError(where + "a cell of an array formula (" + blockName() +
                          ") can only be changed with the whole array");
    if (source.kind == Source::Kind::Table)
        throw EngineError(where + "a cell of a what-if table (" + blockName() +
                          ") cannot be changed on its own");
    const Record& own = *source.record;
    const std::string head = cellHead(own, position->column - 1);
    // Only a leading '=' makes a formula. Anything else, including an empty text, goes through
    // typedConstant.
    const bool typedFormula = !text.empty() && text.front() == '=';
    const spreadsheet::formula::Notation notation = m_workbook.notation();
    EncodedFormula encoded;
    std::string shown;
    std::string newRecord;
    try {
        if (typedFormula) {
            const std::string fileForm = spreadsheet::formula::toFileForm(text, notation);
            encoded = encodeFormula(fileForm, m_workbook.globals(), m_sheetIndex);
            // The display text is decoded against globals that already hold the new EXTERNSHEET
            // entries. The references then show with the sheet indexes they will have once
            // addExternSheets appends them, and the shown text matches what will be read after a
            // save.
            Globals extended = m_workbook.globals();
            extended.externSheets.insert(extended.externSheets.end(), encoded.newExternSheets.begin(),
                                         encoded.newExternSheets.end());
            FormulaSource decoded;
            decoded.tokens = encoded.tokens;
            decoded.extra = encoded.extra;
            decoded.row = position->row - 1;
            decoded.column = position->column - 1;
            decoded.sheet = m_sheetIndex;
            shown = spreadsheet::formula::toDisplay(decodeFormula(decoded, extended), notation);
            newRecord = formulaRecord(head, encoded);
        } else {
            // For a constant, only the display text needs choosing: numbers go through numberText
            // like stored numbers, and booleans become TRUE or FALSE.
            const spreadsheet::common::TypedConstant constant = spreadsheet::common::typedConstant(text);
            newRecord = constantRecord(head, constant);
            switch (constant.kind) {
            case spreadsheet::common::TypedConstant::Kind::Number:
                shown = numberText(std::strtod(constant.text.c_str(), nullptr));
                break;
            case spreadsheet::common::TypedConstant::Kind::Boolean:
                shown = constant.text == "1" ? "TRUE" : "FALSE";
                break;
            default:
                shown = constant.text;
                break;
            }
        }
    } catch (const spreadsheet::formula::FormulaError& e) {
        throw EngineError(where + "the formula is not valid: " + e.what());
    } catch (const BiffError& e) {
        throw EngineError(where + e.what());
    }
    // The other cells of a shared formula whose first cell changes get formulas of their own, and
    // the shared formula goes: it is kept after its first cell's record.
    std::vector<std::pair<const Record*, std::string>> detached;
    // Only the cell at the shared block's first row and column counts as its first cell. Editing
    // any other cell of the block leaves the block in place.
    const bool master = source.kind == Source::Kind::Shared &&
                        u16(source.blockRecord->data, 0) + 1 == position->row &&
                        static_cast<unsigned char>(source.blockRecord->data[4]) + 1 == position->column;
    if (master) {
        const Record* block = source.blockRecord;
        for (Cell& other : all.cells) {
            if (other.source.kind != Source::Kind::Shared || other.source.blockRecord != block ||
                &other == cell)
                continue;
            try {
                FormulaSource shared;
                // The shared tokens are decoded relative to each other cell, then encoded again as
                // an absolute formula for that cell.
                const std::size_t size = u16(block->data, 8);
                shared.tokens = block->data.substr(10, size);
                shared.extra = block->data.substr(10 + size);
                shared.row = other.row - 1;
                shared.column = other.column - 1;
                shared.shared = true;
                shared.sheet = m_sheetIndex;
                const EncodedFormula formula = encodeFormula(decodeFormula(shared, m_workbook.globals()),
                                                             m_workbook.globals(), m_sheetIndex);
                // These cells cannot take new EXTERNSHEET entries, because only the edited cell's
                // entries are appended below.
                if (!formula.newExternSheets.empty())
                    throw BiffError("its references need new sheet list entries");
                detached.emplace_back(
                    other.source.record,
                    formulaRecord(cellHead(*other.source.record, other.column - 1), formula));
            } catch (const BiffError& e) {
                throw EngineError(where + "the other cells of its shared formula (" + blockName() +
                                  ") cannot be given formulas of their own: " + e.what());
            }
        }
        // An empty replacement removes the shared formula record. This happens only after every
        // other cell has been given its own record.
        m_workbook.replaceRecord(block->offset, {});
    }
    m_workbook.addExternSheets(encoded.newExternSheets);
    // Each formerly shared cell's FORMULA record is replaced by one holding its own tokens.
    for (auto& [record, records] : detached)
        m_workbook.replaceRecord(record->offset, std::move(records));
    // Marks the cells as plain so a later edit of one of them no longer looks for the removed
    // block. The edited cell is reset again just below.
    if (master)
        for (Cell& other : all.cells)
            if (other.source.kind == Source::Kind::Shared && other.source.blockRecord == source.blockRecord)
                other.source.kind = Source::Kind::Plain;
    // A cell inside a run cannot be replaced alone; replaceInRun rebuilds the whole run around it.
    if (own.type == 0x00BD || own.type == 0x00BE) { // MULRK, MULBLANK
        m_workbook.replaceInRun(own, position->column - 1, std::move(newRecord));
    } else {
        m_workbook.replaceRecord(own.offset, std::move(newRecord));
        // A text result kept in the record after the formula goes with it.
        const auto& records = m_workbook.records();
        // `own` lies inside the workbook's record vector, so its index follows from pointer
        // arithmetic.
        const std::size_t index = static_cast<std::size_t>(&own - records.data());
        if (own.type == record::Formula && index + 1 < records.size() && records[index + 1].type == 0x0207)
            m_workbook.replaceRecord(records[index + 1].offset, {});
    }
    // An empty entry becomes Blank, so formula() shows nothing for it and cells() leaves it out of
    // the sheet's extent on a later read.
    source.kind =
        typedFormula ? Source::Kind::Plain : (text.empty() ? Source::Kind::Blank : Source::Kind::Constant);
    // setText runs before the flags change, so a cell that was already a formula or already edited
    // reuses its slot.
    all.setText(*cell, std::move(shown));
    cell->formula = typedFormula;
    cell->edited = !typedFormula;
}

// Visits formula cells in row, then column order, and stops as soon as visit returns false.
// cells() builds the table first, so m_cells is set by the time texts is read.
void XlsWorksheet::forEachFormulaCell(const std::function<bool(const spreadsheet::FormulaCell&)>& visit) const
{
    spreadsheet::FormulaCell out;
    for (const Cell& cell : cells().cells) {
        if (!cell.formula)
            continue;
        out.row = cell.row;
        out.column = cell.column;
        out.formula = m_cells->texts[cell.text];
        if (!visit(out))
            return;
    }
}

// Built once and cached in m_cells until read() resets it after a save. The first pass collects
// cells and the shared, array and table blocks. The second pass decodes formulas, because a
// block's record may come after the cells it covers. Last, cells are sorted and duplicates merged
// so find() can search the table.
const XlsWorksheet::Cells& XlsWorksheet::cells() const
{
    if (m_cells)
        return *m_cells;
    const std::vector<Record>& records = m_workbook.records();
    const Globals& globals = m_workbook.globals();
    auto out = std::make_unique<Cells>();
    const std::string prefix = "cannot open " + m_workbook.fullName() + ": sheet " + m_name + ": ";

    struct Block
    {
        std::int32_t firstRow, lastRow, firstColumn, lastColumn;
        const Record* record;
    };
    std::vector<Block> shared;
    std::map<std::pair<std::int32_t, std::int32_t>, Block> arrays;
    std::map<std::pair<std::int32_t, std::int32_t>, Block> tables;

    // Starts at the sheet's own BOF, found from the offset the globals record for this sheet.
    std::size_t i = sheetStart(records, globals.sheets[m_sheetIndex].streamOffset);
    if (i == records.size())
        throw EngineError(prefix + "it is damaged: the sheet's records are not where the workbook says");
    // depth counts nested BOF/EOF pairs. Only records at depth 1 belong to this sheet, and the EOF
    // that brings depth back to 0 ends it.
    int depth = 0;
    auto block = [](const Record& r) {
        return Block{u16(r.data, 0), u16(r.data, 2), static_cast<unsigned char>(r.data[4]),
                     static_cast<unsigned char>(r.data[5]), &r};
    };
    std::vector<Cell>& all = out->cells;
    {
        // Room for every cell the sheet's records can hold, made once.
        std::size_t room = 0;
        for (std::size_t k = i; k < records.size() && records[k].type != record::Eof; ++k)
            room += records[k].type == 0x00BD || records[k].type == 0x00BE ? records[k].data.size() / 2 : 1;
        all.reserve(room);
    }
    out->texts.reserve(64);
    // Stores positions from 1, while the records count from 0.
    auto constant = [&](std::int32_t row, std::int32_t column, const Record& r, Source::Kind kind) {
        Cell& cell = all.emplace_back();
        cell.row = row + 1;
        cell.column = column + 1;
        cell.source.kind = kind;
        cell.source.record = &r;
    };
    for (; i < records.size(); ++i) {
        const Record& r = records[i];
        const std::string_view d = r.data;
        if (r.type == record::Bof) {
            ++depth;
            continue;
        }
        if (r.type == record::Eof) {
            if (--depth == 0)
                break;
            continue;
        }
        if (depth != 1)
            continue;
        switch (r.type) {
        case record::Formula:
            // Each minimum size below is the number of bytes the later reads of that record type
            // use. A shorter record is skipped rather than read past its end.
            if (d.size() >= 22)
                constant(u16(d, 0), u16(d, 2), r, Source::Kind::Plain); // its formula follows below
            break;
        case record::SharedFormula:
            if (d.size() >= 10)
                shared.push_back(block(r));
            break;
        case record::Array:
            if (d.size() >= 14) {
                Block b = block(r);
                // Array and table blocks are keyed by their first row and column, which is what a
                // cell's pointer token names.
                arrays[{b.firstRow, b.firstColumn}] = b;
            }
            break;
        case record::Table:
            if (d.size() >= 16) {
                Block b = block(r);
                tables[{b.firstRow, b.firstColumn}] = b;
            }
            break;
        case record::Dimensions:
            if (d.size() >= 12) {
                // Takes the larger of the DIMENSIONS values and any extent seen earlier; the cells
                // themselves can widen it further after the merge.
                out->lastRow = std::max<std::int32_t>(out->lastRow, static_cast<std::int32_t>(u32(d, 4)));
                out->lastColumn = std::max<std::int32_t>(out->lastColumn, u16(d, 10));
            }
            break;
        case 0x0203: // NUMBER
            if (d.size() >= 14)
                constant(u16(d, 0), u16(d, 2), r, Source::Kind::Constant);
            break;
        case 0x027E: // RK
            if (d.size() >= 10)
                constant(u16(d, 0), u16(d, 2), r, Source::Kind::Constant);
            break;
        case 0x0205: // BOOLERR
            if (d.size() >= 8)
                constant(u16(d, 0), u16(d, 2), r, Source::Kind::Constant);
            break;
        case 0x00FD: // LABELSST
            if (d.size() >= 10)
                constant(u16(d, 0), u16(d, 2), r, Source::Kind::Constant);
            break;
        case 0x0204: // LABEL
        case 0x00D6: // RSTRING
            if (d.size() >= 8)
                constant(u16(d, 0), u16(d, 2), r, Source::Kind::Constant);
            break;
        case 0x0201: // BLANK: a cell with a format and nothing else
            if (d.size() >= 6)
                constant(u16(d, 0), u16(d, 2), r, Source::Kind::Blank);
            break;
        case 0x00BD: // MULRK
        case 0x00BE: // MULBLANK
            if (d.size() >= 6) {
                // A run of cells in one row, each with its format (and number), the last column
                // at the end.
                const std::size_t each = r.type == 0x00BD ? 6 : 2;
                // Six fixed bytes: the row, the first column and the last column at the end. For
                // example, a MULBLANK over columns 2 to 4 has 12 bytes, 3 entries, and a last
                // column of 2 + 3 - 1 = 4.
                const std::size_t count = (d.size() - 6) / each;
                const std::int32_t first = u16(d, 2);
                if ((d.size() - 6) % each != 0 ||
                    u16(d, d.size() - 2) != static_cast<std::size_t>(first) + count - 1)
                    break; // not a run this engine can split: its cells are left alone
                for (std::size_t k = 0; k < count; ++k)
                    constant(u16(d, 0), first + static_cast<std::int32_t>(k), r,
                             r.type == 0x00BD ? Source::Kind::Constant : Source::Kind::Blank);
            }
            break;
        default:
            break;
        }
    }

    const spreadsheet::formula::Notation notation = m_workbook.notation();
    // Any failure to turn the file form into display text becomes an EngineError naming the cell
    // and the formula.
    auto show = [&](const std::string& fileText, std::int32_t row, std::int32_t column) {
        try {
            return spreadsheet::formula::toDisplay(fileText, notation);
        } catch (const std::exception& e) {
            throw EngineError(prefix + "cell " + cellName(row + 1, column + 1) + ": its formula " + fileText +
                              " cannot be shown: " + e.what());
        }
    };
    // `at` is the offset of the 16-bit token length. The array-constant values are everything
    // after the tokens. `relative` decodes shared-formula tokens relative to the given cell.
    auto decode = [&](std::string_view data, std::size_t at, std::int32_t row, std::int32_t column,
                      bool relative) {
        const std::size_t size = u16(data, at);
        if (at + 2 + size > data.size())
            throw BiffError("it is damaged: a formula runs past the end of its record");
        FormulaSource source;
        source.tokens = data.substr(at + 2, size);
        source.extra = data.substr(at + 2 + size);
        source.row = row;
        source.column = column;
        source.shared = relative;
        source.sheet = m_sheetIndex;
        return decodeFormula(source, globals);
    };
    // An array formula's text is decoded once per ARRAY record and reused by every cell the array
    // covers.
    std::map<const Record*, std::string> arrayTexts;
    // The formula cells, in place: their blocks (shared formulas, arrays, tables) may come after
    // their first cells' records.
    for (Cell& cell : all) {
        if (cell.source.kind != Source::Kind::Plain)
            continue;
        const struct
        {
            std::int32_t row, column; // from 0
        } f{cell.row - 1, cell.column - 1};
        const std::string_view d = cell.source.record->data;
        std::string text;
        Source source;
        source.record = cell.source.record;
        auto blockSource = [&](Source::Kind kind, const Block& b) {
            source.kind = kind;
            source.blockRecord = b.record;
        };
        try {
            const std::size_t size = u16(d, 20);
            // A five-byte formula whose first token byte is 1 or 2 only points at a block's first
            // cell (row at 23, column at 25). Byte 2 points at a table; byte 1 points at an array
            // or a shared formula.
            const bool pointer = size == 5 && d.size() >= 27 && (d[22] == '\x01' || d[22] == '\x02');
            if (pointer) {
                const std::int32_t anchorRow = u16(d, 23);
                const std::int32_t anchorColumn = u16(d, 25);
                if (d[22] == '\x02') {
                    auto table = tables.find({anchorRow, anchorColumn});
                    if (table == tables.end())
                        throw BiffError("it is damaged: a cell of a what-if table has no table");
                    blockSource(Source::Kind::Table, table->second);
                    const std::string_view t = table->second.record->data;
                    // The table's text follows its flags: bit 0x08 gives two cell references, and
                    // bit 0x04 gives the first reference with an empty second argument. Otherwise
                    // the reference becomes the second argument and the first is left empty.
                    const std::uint16_t flags = u16(t, 6);
                    const std::string first = cellName(u16(t, 8) + 1, u16(t, 10) + 1);
                    if ((flags & 0x08) != 0)
                        text = "=TABLE(" + first + "," + cellName(u16(t, 12) + 1, u16(t, 14) + 1) + ")";
                    else if ((flags & 0x04) != 0)
                        text = "=TABLE(" + first + ",)";
                    else
                        text = "=TABLE(," + first + ")";
                } else if (auto array = arrays.find({anchorRow, anchorColumn}); array != arrays.end()) {
                    blockSource(Source::Kind::Array, array->second);
                    const Record* a = array->second.record;
                    auto known = arrayTexts.find(a);
                    if (known == arrayTexts.end())
                        known = arrayTexts
                                    .emplace(a, show(decode(a->data, 12, anchorRow, anchorColumn, false),
                                                     anchorRow, anchorColumn))
                                    .first;
                    text = known->second;
                } else {
                    // First looks for a block anchored exactly where the pointer says and covering
                    // the cell. Failing that, it takes any block that covers the cell.
                    const Block* found = nullptr;
                    for (const Block& b : shared)
                        if (b.firstRow == anchorRow && b.firstColumn == anchorColumn && f.row >= b.firstRow &&
                            f.row <= b.lastRow && f.column >= b.firstColumn && f.column <= b.lastColumn) {
                            found = &b;
                            break;
                        }
                    if (found == nullptr)
                        for (const Block& b : shared)
                            if (f.row >= b.firstRow && f.row <= b.lastRow && f.column >= b.firstColumn &&
                                f.column <= b.lastColumn) {
                                found = &b;
                                break;
                            }
                    if (found == nullptr)
                        throw BiffError("it is damaged: a cell of a shared formula has no shared formula");
                    blockSource(Source::Kind::Shared, *found);
                    text = show(decode(found->record->data, 8, f.row, f.column, true), f.row, f.column);
                }
            } else {
                // A formula with its own tokens decodes from offset 20 of its FORMULA record.
                text = show(decode(d, 20, f.row, f.column, false), f.row, f.column);
            }
        } catch (const BiffError& e) {
            throw EngineError(prefix + "cell " + cellName(f.row + 1, f.column + 1) + ": " + e.what());
        }
        // Replaces the source only after decoding succeeds, so a thrown error leaves the cell as
        // the first pass made it.
        cell.source = source;
        out->setText(cell, std::move(text));
        cell.formula = true;
    }
    // By position (the records are nearly always in that order already); where two records name
    // one cell, a formula wins, else the later record.
    auto before = [](const Cell& a, const Cell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    // stable_sort keeps records for one cell in file order, which the merge below relies on to
    // pick the later one.
    if (!std::is_sorted(all.begin(), all.end(), before))
        std::stable_sort(all.begin(), all.end(), before);
    std::size_t kept = 0;
    // Merges runs of one position into the first slot and sets twice on it. A formula already kept
    // survives a later non-formula record; otherwise the later record wins. A NUMBER then a
    // FORMULA for A1 keeps the formula, and a FORMULA then a LABEL keeps it too.
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (kept > 0 && all[kept - 1].row == all[k].row && all[kept - 1].column == all[k].column) {
            all[kept - 1].twice = true;
            if (all[kept - 1].formula && !all[k].formula)
                continue;
            all[kept - 1] = std::move(all[k]);
            all[kept - 1].twice = true;
            continue;
        }
        if (kept != k)
            all[kept] = std::move(all[k]);
        ++kept;
    }
    all.resize(kept);
    // Blank cells hold only a format, so they do not widen the extent reported by lastRow and
    // lastColumn.
    for (const Cell& cell : all) {
        if (cell.source.kind == Source::Kind::Blank)
            continue;
        out->lastRow = std::max(out->lastRow, cell.row);
        out->lastColumn = std::max(out->lastColumn, cell.column);
    }
    m_cells = std::move(out);
    return *m_cells;
}

// ---------------------------------------------------------------------------------------------

XlsWorkbook::XlsWorkbook(const std::string& fullName) : m_fullName(fullName)
{
    // m_folder keeps the trailing slash, or is empty for a bare file name. notation() passes it as
    // the workbook folder.
    const std::size_t slash = fullName.rfind('/');
    m_folder = slash == std::string::npos ? std::string() : fullName.substr(0, slash + 1);
    if (auto refusal = spreadsheet::common::fileTypeRefusal(fullName))
        throw EngineError("cannot open " + fullName + ": " + *refusal);
    // The stat taken here lets unchangedOnDisk notice whether the file changed before a save.
    if (::stat(fullName.c_str(), &m_stat) != 0)
        throw EngineError("cannot open " + fullName + ": " + std::strerror(errno));
    std::string bytes = readWholeFile(fullName);
    try {
        m_file = cfb::CompoundFile::parse(std::move(bytes));
        if (m_file->hasStream("Workbook") || m_file->hasStream("Book")) {
            m_streamName = m_file->hasStream("Workbook") ? "Workbook" : "Book";
            m_stream = m_file->stream(m_streamName);
        } else {
            // With neither stream present, workbookStream throws a message saying what the file
            // holds instead, for example that it is encrypted.
            m_stream = workbookStream(m_file->bytes()); // says what the file is instead
        }
    } catch (const cfb::Error& e) {
        throw EngineError("cannot open " + fullName + ": " + e.what());
    } catch (const BiffError& e) {
        throw EngineError("cannot open " + fullName + ": " + e.what());
    }
    read(m_stream);
}

// This form has no compound file, so save refuses it; it only reads the given stream.
XlsWorkbook::XlsWorkbook(const std::string& fullName, std::string_view workbookStream) : m_fullName(fullName)
{
    const std::size_t slash = fullName.rfind('/');
    m_folder = slash == std::string::npos ? std::string() : fullName.substr(0, slash + 1);
    m_stream = std::string(workbookStream);
    read(m_stream);
}

void XlsWorkbook::read(std::string_view stream)
{
    const std::string& fullName = m_fullName;
    // Cleared first, because read() also runs after each save with the newly written stream.
    m_sharedStrings.clear();
    m_records.clear();
    try {
        m_records = readRecords(stream);
        m_globals = readGlobals(m_records);
        if (m_globals.biffVersion != 8)
            throw BiffError("it is an Excel 5.0/95 workbook, which this engine does not read; the desktop "
                            "engine (--engine libreoffice) lists it");
        for (const Record& r : m_records) {
            if (r.type == record::Eof)
                break;
            if (r.type != 0x00FC) // SST
                continue;
            // The string count is at offset 4 and the strings begin at 8. Reading stops at the
            // count or at the end of the record's data, whichever comes first.
            const std::size_t count = u32(r.data, 4);
            std::size_t at = 8;
            for (std::size_t k = 0; k < count && at < r.data.size(); ++k)
                m_sharedStrings.push_back(readUnicodeString(r, at, false));
        }
    } catch (const BiffError& e) {
        throw EngineError("cannot open " + fullName + ": " + e.what());
    }
    // The sheet objects are kept so references handed out earlier stay valid; only their cached
    // cells are dropped and rebuilt from the new records.
    if (!m_sheets.empty()) {
        // Read again after a save: the same sheets, their cells read afresh.
        for (auto& sheet : m_sheets)
            sheet->m_cells.reset();
        return;
    }
    for (std::size_t s = 0; s < m_globals.sheets.size(); ++s) {
        const SheetEntry& entry = m_globals.sheets[s];
        if (entry.kind != SheetKind::Worksheet)
            continue;
        // A dialog sheet is filed as a worksheet; its sheet options tell.
        bool dialog = false;
        std::size_t i = sheetStart(m_records, entry.streamOffset);
        if (i == m_records.size())
            throw EngineError("cannot open " + fullName + ": it is damaged: the records of sheet " +
                              entry.name + " are not where the workbook says");
        // Scans the sheet's own records up to its EOF or a nested BOF. The first record of type
        // 0x0081 with data decides through its bit 0x10.
        for (++i;
             i < m_records.size() && m_records[i].type != record::Eof && m_records[i].type != record::Bof;
             ++i) {
            if (m_records[i].type == 0x0081 && !m_records[i].data.empty()) {
                dialog = (static_cast<unsigned char>(m_records[i].data[0]) & 0x10) != 0;
                break;
            }
        }
        if (!dialog)
            m_sheets.push_back(std::make_unique<XlsWorksheet>(*this, s, entry.name));
    }
}

spreadsheet::formula::Notation XlsWorkbook::notation() const
{
    spreadsheet::formula::Notation notation;
    notation.externalLinkTargets = linkTargets(m_globals);
    notation.workbookFolder = m_folder;
    return notation;
}

spreadsheet::Worksheet& XlsWorkbook::worksheet(std::int32_t index)
{
    // Worksheet numbers count from 1 and skip dialog sheets and the other sheet kinds.
    if (index < 1 || index > worksheetCount())
        throw EngineError(m_fullName + " has no worksheet number " + std::to_string(index));
    return *m_sheets[static_cast<std::size_t>(index - 1)];
}

spreadsheet::Worksheet& XlsWorkbook::sheet(const std::string& name)
{
    // Matches names without regard to ASCII case, one byte at a time, and returns the first
    // matching sheet.
    auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = lower(name);
    for (const auto& s : m_sheets)
        if (lower(s->name()) == wanted)
            return *s;
    throw EngineError(m_fullName + " has no worksheet named " + name);
}

// Edits are kept by the offset of the record they replace. A later edit at the same offset
// overwrites the earlier one, and an empty string removes the record.
void XlsWorkbook::replaceRecord(std::size_t offset, std::string records)
{
    // The RECALCID removal is scheduled only with the first edit. Only records before the globals'
    // first EOF are looked at.
    if (m_replacements.empty()) {
        // Excel calculates a workbook saved by an older calculation engine afresh when it opens
        // it: without the engine's mark, every formula is calculated again.
        for (const Record& r : m_records) {
            if (r.type == record::Eof)
                break;
            if (r.type == 0x01C1) // RECALCID
                m_replacements[r.offset] = {};
        }
    }
    m_replacements[offset] = std::move(records);
}

// Each call records the cell's new record under the run's offset and the column (from 0). It then
// rebuilds the whole run from the original record and every edit so far, replacing the same
// offset, so the latest result covers all edits.
void XlsWorkbook::replaceInRun(const Record& run, std::int32_t column, std::string cellRecord)
{
    auto& edits = m_runEdits[run.offset];
    edits[column] = std::move(cellRecord);
    const std::string_view d = run.data;
    const bool numbers = run.type == 0x00BD; // MULRK, else MULBLANK
    const std::size_t each = numbers ? 6 : 2;
    const std::int32_t first = u16(d, 2);
    const auto count = static_cast<std::int32_t>((d.size() - 6) / each);
    auto le = [](std::string& out, std::uint32_t value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    };
    std::string out;
    // The cells from `from` to before `to` that keep their values: one RK or BLANK record for a
    // single cell, else a run of their own.
    auto keep = [&](std::int32_t from, std::int32_t to) {
        if (from >= to)
            return;
        const auto at = [&](std::int32_t c) { return 4 + each * static_cast<std::size_t>(c - first); };
        std::string data(d.substr(0, 2));
        le(data, static_cast<std::uint32_t>(from));
        if (to - from == 1) {
            data += d.substr(at(from), each);
            out += biffRecord(numbers ? 0x027E : 0x0201, data);
            return;
        }
        data += d.substr(at(from), each * static_cast<std::size_t>(to - from));
        le(data, static_cast<std::uint32_t>(to - 1));
        out += biffRecord(run.type, data);
    };
    std::int32_t from = first;
    for (const auto& [edited, record] : edits) {
        keep(from, edited);
        out += record;
        from = edited + 1;
    }
    keep(from, first + count);
    replaceRecord(run.offset, std::move(out));
}

void XlsWorkbook::addExternSheets(const std::vector<ExternSheetEntry>& entries)
{
    if (entries.empty())
        return;
    // Takes the last EXTERNSHEET record before the globals' EOF; with none, a formula naming
    // another sheet cannot be stored.
    const Record* list = nullptr;
    for (const Record& r : m_records) {
        if (r.type == record::Eof)
            break;
        if (r.type == record::ExternSheet)
            list = &r;
    }
    if (list == nullptr)
        throw EngineError(
            "cannot change " + m_fullName +
            ": the formula refers to other sheets, and the workbook keeps no list of sheets that "
            "formulas refer to");
    // The globals are extended too, so the next encodeFormula numbers any further new entries
    // after these.
    m_globals.externSheets.insert(m_globals.externSheets.end(), entries.begin(), entries.end());
    m_addedExternSheets += entries.size();
    // The record is rewritten whole: a 16-bit count, then three 16-bit values per entry. Three
    // entries give 2 + 3 * 6 = 20 bytes.
    std::string data;
    data += static_cast<char>(m_globals.externSheets.size() & 0xFF);
    data += static_cast<char>((m_globals.externSheets.size() >> 8) & 0xFF);
    for (const ExternSheetEntry& e : m_globals.externSheets)
        for (std::uint16_t v :
             {e.book, static_cast<std::uint16_t>(e.firstSheet), static_cast<std::uint16_t>(e.lastSheet)}) {
            data += static_cast<char>(v & 0xFF);
            data += static_cast<char>(v >> 8);
        }
    replaceRecord(list->offset, biffRecord(record::ExternSheet, data));
}

bool XlsWorkbook::unchangedOnDisk() const
{
    struct stat now
    {
    };
    // The device, inode, size and modification time (seconds and nanoseconds) must all match the
    // stat from opening or the last save.
    if (::stat(m_fullName.c_str(), &now) != 0 || now.st_dev != m_stat.st_dev || now.st_ino != m_stat.st_ino ||
        now.st_size != m_stat.st_size || now.st_mtim.tv_sec != m_stat.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != m_stat.st_mtim.tv_nsec)
        return false;
    try {
        // Even with matching metadata, the file's bytes must equal those last parsed; a read
        // failure counts as changed.
        return m_file && readWholeFile(m_fullName) == m_file->bytes();
    } catch (const EngineError&) {
        return false;
    }
}

void XlsWorkbook::save()
{
    save(spreadsheet::common::SaveSystem::real());
}

std::string XlsWorkbook::editedStream() const
{
    std::vector<RecordReplacement> replacements;
    for (const auto& [offset, records] : m_replacements)
        replacements.push_back({offset, records});
    try {
        // Every recorded replacement, keyed by the offsets of the stream as it was read, is
        // applied in one rewrite.
        return rewriteWorkbookStream(m_stream, std::move(replacements));
    } catch (const RewriteError& e) {
        throw EngineError("cannot save " + m_fullName + ": " + e.what());
    }
}

void XlsWorkbook::save(spreadsheet::common::SaveSystem& system)
{
    // With no edits, nothing is written, not even the RECALCID removal.
    if (m_replacements.empty())
        return;
    if (!m_file)
        throw EngineError("cannot save " + m_fullName + ": it was not read from a file");
    if (!unchangedOnDisk())
        throw EngineError(spreadsheet::common::changedSinceOpenedMessage(m_fullName));
    std::string stream;
    std::string file;
    std::optional<cfb::CompoundFile> saved;
    stream = editedStream();
    try {
        // The new file is parsed again before writing, so a file that cannot be read back is never
        // saved, and the parse becomes the new m_file.
        file = m_file->withStream(m_streamName, stream);
        saved = cfb::CompoundFile::parse(file);
    } catch (const RewriteError& e) {
        throw EngineError("cannot save " + m_fullName + ": " + e.what());
    } catch (const cfb::Error& e) {
        throw EngineError("cannot save " + m_fullName + ": " + e.what());
    }
    // atomicSave checks unchangedOnDisk once more before replacing the file.
    spreadsheet::common::atomicSave(
        m_fullName, [&](spreadsheet::common::SaveOutput& out) { out.write(file); }, system,
        [this] { return unchangedOnDisk(); });
    // The new file's state is taken over, the edits cleared and the stream read again. Record
    // offsets and cached cells then refer to what was written, and later edits start from it.
    m_file = std::move(saved);
    m_stream = std::move(stream);
    ::stat(m_fullName.c_str(), &m_stat);
    m_replacements.clear();
    m_runEdits.clear();
    m_addedExternSheets = 0;
    read(m_stream);
}

spreadsheet::Workbook& XlsApplication::open(const std::string& path, bool)
{
    // Each open adds a workbook, even for a path already open. References stay valid because each
    // one lives in its own unique_ptr.
    m_workbooks.push_back(std::make_unique<XlsWorkbook>(spreadsheet::common::normalisedPath(path)));
    return *m_workbooks.back();
}

spreadsheet::Workbook& XlsApplication::workbook(std::int32_t index)
{
    // Workbook numbers count from 1 in order of opening.
    if (index < 1 || index > workbookCount())
        throw EngineError("there is no open workbook number " + std::to_string(index));
    return *m_workbooks[static_cast<std::size_t>(index - 1)];
}

std::unique_ptr<spreadsheet::Application> XlsEngine::createInstance()
{
    return std::make_unique<XlsApplication>();
}

} // namespace platform::xls
