#include "platform/spreadsheet/xls/XlsEngine.h"

#include "platform/cfb/CompoundFile.h"
#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/common/AtomicSave.h"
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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EngineError("cannot open " + path + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw EngineError("cannot open " + path + ": it cannot be read");
    return bytes;
}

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

std::string numberText(double value)
{
    std::string text = std::to_string(value);
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : text;
}

std::string errorConstant(unsigned char code)
{
    switch (code) {
    case 0x00:
        return "#NULL!";
    case 0x07:
        return "#DIV/0!";
    case 0x0F:
        return "#VALUE!";
    case 0x17:
        return "#REF!";
    case 0x1D:
        return "#NAME?";
    case 0x24:
        return "#NUM!";
    default:
        return "#N/A";
    }
}

// The sheet's first record (its BOF) in the record list.
std::size_t sheetStart(const std::vector<Record>& records, std::uint32_t offset)
{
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

bool isExcel97Workbook(const std::string& fileBytes) noexcept
{
    try {
        const std::string stream = workbookStream(fileBytes);
        return u16(stream, 0) == record::Bof && u16(stream, 4) == 0x0600 && u16(stream, 6) == 0x0005;
    } catch (...) {
        return false;
    }
}

std::string workbookStream(const std::string& fileBytes)
{
    try {
        const cfb::CompoundFile file = cfb::CompoundFile::parse(fileBytes);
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

std::int32_t XlsWorksheet::lastRow() const
{
    return cells().lastRow;
}
std::int32_t XlsWorksheet::lastColumn() const
{
    return cells().lastColumn;
}

bool XlsWorksheet::hasFormula(std::int32_t row, std::int32_t column) const
{
    return cells().formulas.count({row, column}) != 0;
}

std::string XlsWorksheet::formula(std::int32_t row, std::int32_t column) const
{
    const Cells& all = cells();
    if (auto found = all.formulas.find({row, column}); found != all.formulas.end())
        return found->second;
    if (auto found = all.constants.find({row, column}); found != all.constants.end())
        return found->second;
    return {};
}

namespace {

// A FORMULA record for the cell of `old` (a FORMULA or constant record: row, column and format
// come first in both) holding the tokens, with no result yet and marked to be calculated again.
std::string formulaRecord(const Record& old, const EncodedFormula& encoded)
{
    std::string data = old.data.substr(0, 6);
    data += std::string("\x03\x00\x00\x00\x00\x00\xFF\xFF", 8); // the result: none yet
    data += std::string("\x03\x00", 2); // calculated on opening and on every recalculation
    data += std::string(4, '\0');
    data += static_cast<char>(encoded.tokens.size() & 0xFF);
    data += static_cast<char>((encoded.tokens.size() >> 8) & 0xFF);
    return biffRecord(record::Formula, data + encoded.tokens + encoded.extra);
}

} // namespace

void XlsWorksheet::setFormula(const std::string& address, const std::string& text)
{
    const std::string& path = m_workbook.fullName();
    const std::string where =
        "cannot change cell " + address + " of sheet '" + m_name + "' in " + path + ": ";
    const auto cell = spreadsheet::parseCellAddress(address);
    if (!cell)
        throw EngineError("cannot change " + path + ", sheet '" + m_name + "': '" + address +
                          "' is not a cell address");
    if (cell->row > 65536 || cell->column > 256)
        throw EngineError(where + "an Excel 97-2003 sheet ends at column IV and row 65536");
    if (text.empty() || text.front() != '=')
        throw EngineError(where +
                          "this engine writes formulas into Excel 97-2003 workbooks, not constants; type "
                          "a formula beginning with \"=\"");
    Cells& all = const_cast<Cells&>(cells());
    const auto found = all.sources.find({cell->row, cell->column});
    if (found == all.sources.end())
        throw EngineError(where +
                          "the cell is empty, and this engine changes only cells that hold something in an "
                          "Excel 97-2003 workbook");
    if (found->second.record == nullptr)
        throw EngineError(
            where + "its number is stored together with its neighbours' in one record, which this engine "
                    "does not split");
    Source& source = found->second;
    auto blockName = [&] {
        return spreadsheet::cellAddress(source.firstRow, source.firstColumn) + ":" +
               spreadsheet::cellAddress(source.lastRow, source.lastColumn);
    };
    if (source.kind == Source::Kind::Array)
        throw EngineError(where + "a cell of an array formula (" + blockName() +
                          ") can only be changed with the whole array");
    if (source.kind == Source::Kind::Table)
        throw EngineError(where + "a cell of a what-if table (" + blockName() +
                          ") cannot be changed on its own");
    const spreadsheet::formula::Notation notation = m_workbook.notation();
    EncodedFormula encoded;
    std::string shown;
    try {
        const std::string fileForm = spreadsheet::formula::toFileForm(text, notation);
        encoded = encodeFormula(fileForm, m_workbook.globals(), m_sheetIndex);
        Globals extended = m_workbook.globals();
        extended.externSheets.insert(extended.externSheets.end(), encoded.newExternSheets.begin(),
                                     encoded.newExternSheets.end());
        FormulaSource decoded;
        decoded.tokens = encoded.tokens;
        decoded.extra = encoded.extra;
        decoded.row = cell->row - 1;
        decoded.column = cell->column - 1;
        decoded.sheet = m_sheetIndex;
        shown = spreadsheet::formula::toDisplay(decodeFormula(decoded, extended), notation);
    } catch (const spreadsheet::formula::FormulaError& e) {
        throw EngineError(where + "the formula is not valid: " + e.what());
    } catch (const BiffError& e) {
        throw EngineError(where + e.what());
    }
    // The other cells of a shared formula whose first cell changes get formulas of their own, and
    // the shared formula goes: it is kept after its first cell's record.
    std::vector<std::pair<const Record*, std::string>> detached;
    const bool master = source.kind == Source::Kind::Shared && source.anchorRow == cell->row &&
                        source.anchorColumn == cell->column;
    if (master) {
        const Record* block = source.blockRecord;
        for (auto& [position, other] : all.sources) {
            if (other.kind != Source::Kind::Shared || other.blockRecord != block || &other == &source)
                continue;
            try {
                FormulaSource shared;
                const std::size_t size = u16(block->data, 8);
                shared.tokens = std::string_view(block->data).substr(10, size);
                shared.extra = std::string_view(block->data).substr(10 + size);
                shared.row = position.first - 1;
                shared.column = position.second - 1;
                shared.shared = true;
                shared.sheet = m_sheetIndex;
                const EncodedFormula own = encodeFormula(decodeFormula(shared, m_workbook.globals()),
                                                         m_workbook.globals(), m_sheetIndex);
                if (!own.newExternSheets.empty())
                    throw BiffError("its references need new sheet list entries");
                detached.emplace_back(other.record, formulaRecord(*other.record, own));
            } catch (const BiffError& e) {
                throw EngineError(where + "the other cells of its shared formula (" + blockName() +
                                  ") cannot be given formulas of their own: " + e.what());
            }
        }
        m_workbook.replaceRecord(block->offset, {});
    }
    m_workbook.addExternSheets(encoded.newExternSheets);
    for (auto& [record, records] : detached)
        m_workbook.replaceRecord(record->offset, std::move(records));
    if (master)
        for (auto& [position, other] : all.sources)
            if (other.kind == Source::Kind::Shared && other.blockRecord == source.blockRecord)
                other.kind = Source::Kind::Plain;
    m_workbook.replaceRecord(source.record->offset, formulaRecord(*source.record, encoded));
    // A text result kept in the record after the formula goes with it.
    const auto& records = m_workbook.records();
    const std::size_t index = static_cast<std::size_t>(source.record - records.data());
    if (index + 1 < records.size() && records[index + 1].type == 0x0207)
        m_workbook.replaceRecord(records[index + 1].offset, {});
    source.kind = Source::Kind::Plain;
    all.constants.erase({cell->row, cell->column});
    all.formulas[{cell->row, cell->column}] = shown;
}

void XlsWorksheet::forEachFormulaCell(const std::function<bool(const spreadsheet::FormulaCell&)>& visit) const
{
    spreadsheet::FormulaCell cell;
    for (const auto& [position, text] : cells().formulas) {
        cell.row = position.first;
        cell.column = position.second;
        cell.formula = text;
        if (!visit(cell))
            return;
    }
}

const XlsWorksheet::Cells& XlsWorksheet::cells() const
{
    if (m_cells)
        return *m_cells;
    const std::vector<Record>& records = m_workbook.records();
    const Globals& globals = m_workbook.globals();
    auto out = std::make_unique<Cells>();
    const std::string prefix = "cannot open " + m_workbook.fullName() + ": sheet " + m_name + ": ";

    struct Pending
    {
        std::int32_t row, column; // from 0
        const Record* record;
    };
    std::vector<Pending> formulas;
    struct Block
    {
        std::int32_t firstRow, lastRow, firstColumn, lastColumn;
        const Record* record;
    };
    std::vector<Block> shared;
    std::map<std::pair<std::int32_t, std::int32_t>, Block> arrays;
    std::map<std::pair<std::int32_t, std::int32_t>, Block> tables;

    std::size_t i = sheetStart(records, globals.sheets[m_sheetIndex].streamOffset);
    if (i == records.size())
        throw EngineError(prefix + "it is damaged: the sheet's records are not where the workbook says");
    int depth = 0;
    auto block = [](const Record& r) {
        return Block{u16(r.data, 0), u16(r.data, 2), static_cast<unsigned char>(r.data[4]),
                     static_cast<unsigned char>(r.data[5]), &r};
    };
    const Record* current = nullptr;
    auto constant = [&](std::int32_t row, std::int32_t column, std::string text) {
        out->constants[{row + 1, column + 1}] = std::move(text);
        Source source;
        source.kind = Source::Kind::Constant;
        source.record = current;
        out->sources[{row + 1, column + 1}] = source;
    };
    for (; i < records.size(); ++i) {
        const Record& r = records[i];
        const std::string_view d = r.data;
        current = &r;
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
            if (d.size() >= 22)
                formulas.push_back({u16(d, 0), u16(d, 2), &r});
            break;
        case record::SharedFormula:
            if (d.size() >= 10)
                shared.push_back(block(r));
            break;
        case record::Array:
            if (d.size() >= 14) {
                Block b = block(r);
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
                out->lastRow = std::max<std::int32_t>(out->lastRow, static_cast<std::int32_t>(u32(d, 4)));
                out->lastColumn = std::max<std::int32_t>(out->lastColumn, u16(d, 10));
            }
            break;
        case 0x0203: // NUMBER
            if (d.size() >= 14) {
                double value = 0;
                const std::uint64_t bits =
                    static_cast<std::uint64_t>(u32(d, 6)) | static_cast<std::uint64_t>(u32(d, 10)) << 32;
                std::memcpy(&value, &bits, sizeof value);
                constant(u16(d, 0), u16(d, 2), numberText(value));
            }
            break;
        case 0x027E: // RK
            if (d.size() >= 10)
                constant(u16(d, 0), u16(d, 2), numberText(rkValue(u32(d, 6))));
            break;
        case 0x00BD: // MULRK
            if (d.size() >= 6) {
                const std::int32_t row = u16(d, 0);
                std::int32_t column = u16(d, 2);
                for (std::size_t at = 4; at + 6 + 2 <= d.size(); at += 6, ++column)
                    constant(row, column, numberText(rkValue(u32(d, at + 2))));
                current = nullptr; // one record for several cells: not replaced for one of them
                for (std::int32_t c = u16(d, 2); c < column; ++c)
                    out->sources[{row + 1, c + 1}].record = nullptr;
            }
            break;
        case 0x0205: // BOOLERR
            if (d.size() >= 8) {
                const auto value = static_cast<unsigned char>(d[6]);
                constant(u16(d, 0), u16(d, 2),
                         d[7] != 0 ? errorConstant(value) : std::string(value != 0 ? "TRUE" : "FALSE"));
            }
            break;
        case 0x00FD: // LABELSST
            if (d.size() >= 10) {
                const std::uint32_t index = u32(d, 6);
                const auto& strings = m_workbook.sharedStrings();
                constant(u16(d, 0), u16(d, 2), index < strings.size() ? strings[index] : std::string());
            }
            break;
        case 0x0204: // LABEL
        case 0x00D6: // RSTRING
            if (d.size() >= 8) {
                try {
                    std::size_t at = 6;
                    if (globals.biffVersion == 8)
                        constant(u16(d, 0), u16(d, 2), readUnicodeString(r, at, false));
                    else
                        constant(u16(d, 0), u16(d, 2),
                                 codePageToUtf8(d.substr(8, std::min<std::size_t>(u16(d, 6), d.size() - 8)),
                                                globals.codePage));
                } catch (const BiffError&) {
                }
            }
            break;
        default:
            break;
        }
    }

    const spreadsheet::formula::Notation notation = m_workbook.notation();
    auto show = [&](const std::string& fileText, std::int32_t row, std::int32_t column) {
        try {
            return spreadsheet::formula::toDisplay(fileText, notation);
        } catch (const std::exception& e) {
            throw EngineError(prefix + "cell " + cellName(row + 1, column + 1) + ": its formula " + fileText +
                              " cannot be shown: " + e.what());
        }
    };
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
    std::map<const Record*, std::string> arrayTexts;
    for (const Pending& f : formulas) {
        const std::string_view d = f.record->data;
        std::string text;
        Source source;
        source.record = f.record;
        auto blockSource = [&](Source::Kind kind, const Block& b) {
            source.kind = kind;
            source.blockRecord = b.record;
            source.firstRow = b.firstRow + 1;
            source.lastRow = b.lastRow + 1;
            source.firstColumn = b.firstColumn + 1;
            source.lastColumn = b.lastColumn + 1;
            source.anchorRow = b.firstRow + 1;
            source.anchorColumn = b.firstColumn + 1;
        };
        try {
            const std::size_t size = u16(d, 20);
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
                text = show(decode(d, 20, f.row, f.column, false), f.row, f.column);
            }
        } catch (const BiffError& e) {
            throw EngineError(prefix + "cell " + cellName(f.row + 1, f.column + 1) + ": " + e.what());
        }
        out->constants.erase({f.row + 1, f.column + 1});
        out->formulas[{f.row + 1, f.column + 1}] = std::move(text);
        out->sources[{f.row + 1, f.column + 1}] = source;
        out->lastRow = std::max(out->lastRow, f.row + 1);
        out->lastColumn = std::max(out->lastColumn, f.column + 1);
    }
    for (const auto& entry : out->constants) {
        out->lastRow = std::max(out->lastRow, entry.first.first);
        out->lastColumn = std::max(out->lastColumn, entry.first.second);
    }
    m_cells = std::move(out);
    return *m_cells;
}

// ---------------------------------------------------------------------------------------------

XlsWorkbook::XlsWorkbook(const std::string& fullName) : m_fullName(fullName)
{
    const std::size_t slash = fullName.rfind('/');
    m_folder = slash == std::string::npos ? std::string() : fullName.substr(0, slash + 1);
    if (auto refusal = spreadsheet::common::fileTypeRefusal(fullName))
        throw EngineError("cannot open " + fullName + ": " + *refusal);
    if (::stat(fullName.c_str(), &m_stat) != 0)
        throw EngineError("cannot open " + fullName + ": " + std::strerror(errno));
    m_fileBytes = readWholeFile(fullName);
    try {
        const cfb::CompoundFile file = cfb::CompoundFile::parse(m_fileBytes);
        m_streamName = file.hasStream("Workbook") ? "Workbook" : "Book";
        m_stream = workbookStream(m_fileBytes);
    } catch (const cfb::Error& e) {
        throw EngineError("cannot open " + fullName + ": " + e.what());
    } catch (const BiffError& e) {
        throw EngineError("cannot open " + fullName + ": " + e.what());
    }
    read(m_stream);
}

XlsWorkbook::XlsWorkbook(const std::string& fullName, std::string_view workbookStream) : m_fullName(fullName)
{
    const std::size_t slash = fullName.rfind('/');
    m_folder = slash == std::string::npos ? std::string() : fullName.substr(0, slash + 1);
    read(workbookStream);
}

void XlsWorkbook::read(std::string_view stream)
{
    const std::string& fullName = m_fullName;
    m_sharedStrings.clear();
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
            const std::size_t count = u32(r.data, 4);
            std::size_t at = 8;
            for (std::size_t k = 0; k < count && at < r.data.size(); ++k)
                m_sharedStrings.push_back(readUnicodeString(r, at, false));
        }
    } catch (const BiffError& e) {
        throw EngineError("cannot open " + fullName + ": " + e.what());
    }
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
    if (index < 1 || index > worksheetCount())
        throw EngineError(m_fullName + " has no worksheet number " + std::to_string(index));
    return *m_sheets[static_cast<std::size_t>(index - 1)];
}

spreadsheet::Worksheet& XlsWorkbook::sheet(const std::string& name)
{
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

void XlsWorkbook::replaceRecord(std::size_t offset, std::string records)
{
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

void XlsWorkbook::addExternSheets(const std::vector<ExternSheetEntry>& entries)
{
    if (entries.empty())
        return;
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
    m_globals.externSheets.insert(m_globals.externSheets.end(), entries.begin(), entries.end());
    m_addedExternSheets += entries.size();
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
    if (::stat(m_fullName.c_str(), &now) != 0 || now.st_dev != m_stat.st_dev || now.st_ino != m_stat.st_ino ||
        now.st_size != m_stat.st_size || now.st_mtim.tv_sec != m_stat.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != m_stat.st_mtim.tv_nsec)
        return false;
    try {
        return readWholeFile(m_fullName) == m_fileBytes;
    } catch (const EngineError&) {
        return false;
    }
}

void XlsWorkbook::save()
{
    save(spreadsheet::common::SaveSystem::real());
}

void XlsWorkbook::save(spreadsheet::common::SaveSystem& system)
{
    if (m_replacements.empty())
        return;
    if (m_fileBytes.empty())
        throw EngineError("cannot save " + m_fullName + ": it was not read from a file");
    if (!unchangedOnDisk())
        throw EngineError(spreadsheet::common::changedSinceOpenedMessage(m_fullName));
    std::string stream;
    std::string file;
    try {
        std::vector<RecordReplacement> replacements;
        for (const auto& [offset, records] : m_replacements)
            replacements.push_back({offset, records});
        stream = rewriteWorkbookStream(m_stream, std::move(replacements));
        file = cfb::CompoundFile::parse(m_fileBytes).withStream(m_streamName, stream);
    } catch (const RewriteError& e) {
        throw EngineError("cannot save " + m_fullName + ": " + e.what());
    } catch (const cfb::Error& e) {
        throw EngineError("cannot save " + m_fullName + ": " + e.what());
    }
    spreadsheet::common::atomicSave(
        m_fullName, [&](spreadsheet::common::SaveOutput& out) { out.write(file); }, system,
        [this] { return unchangedOnDisk(); });
    m_fileBytes = std::move(file);
    m_stream = std::move(stream);
    ::stat(m_fullName.c_str(), &m_stat);
    m_replacements.clear();
    m_addedExternSheets = 0;
    read(m_stream);
}

spreadsheet::Workbook& XlsApplication::open(const std::string& path, bool)
{
    m_workbooks.push_back(std::make_unique<XlsWorkbook>(spreadsheet::common::normalisedPath(path)));
    return *m_workbooks.back();
}

spreadsheet::Workbook& XlsApplication::workbook(std::int32_t index)
{
    if (index < 1 || index > workbookCount())
        throw EngineError("there is no open workbook number " + std::to_string(index));
    return *m_workbooks[static_cast<std::size_t>(index - 1)];
}

std::unique_ptr<spreadsheet::Application> XlsEngine::createInstance()
{
    return std::make_unique<XlsApplication>();
}

} // namespace platform::xls
