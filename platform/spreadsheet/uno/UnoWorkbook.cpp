/*
 * Presents a spreadsheet document loaded in LibreOffice as a workbook of worksheets: it reads
 * formulas and cell values, writes typed input, and saves by writing a copy, reading it back and
 * comparing it before it replaces the file. Each UnoWorksheet caches its used area and its
 * row-sorted formula cells until an edit resets them. Each edit is recorded on the workbook with
 * the text it should read back as. At construction the workbook gathers the filter, external
 * links, tables and the file's own constants. save writes to a locked temporary beside the file,
 * verify compares snapshots of the open document and of the copy, and only then does atomicSave
 * swap the bytes in.
 */
#include "platform/spreadsheet/uno/UnoWorkbook.h"

#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/common/AtomicSave.h"
#include "platform/spreadsheet/common/SheetName.h"
#include "platform/spreadsheet/formula/SheetPrefix.h"
#include "platform/spreadsheet/formula/Tokenizer.h"
#include "platform/spreadsheet/uno/FormulaText.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/IndexOutOfBoundsException.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/ReferenceFlags.hpp>
#include <com/sun/star/sheet/SingleReference.hpp>
#include <com/sun/star/sheet/XArrayFormulaRange.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XDatabaseRange.hpp>
#include <com/sun/star/sheet/XFormulaTokens.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSheetOperation.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <osl/file.hxx>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::libreoffice {

using spreadsheet::EngineError;
using spreadsheet::FormulaCell;
namespace formula = spreadsheet::formula;
using namespace css;

namespace {

// A failed stat gives an empty optional, so a missing file never matches an earlier state.
std::optional<struct stat> statOf(const std::string& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

constexpr const char* PartOfDataTableText = "Cannot change part of a data table.";
// LibreOffice stores every TRUE or FALSE of a typed array constant as TRUE.
constexpr const char* BooleanArrayText =
    "LibreOffice cannot store TRUE or FALSE in an array constant such as {TRUE,FALSE} (it would keep "
    "only TRUE); the cell is not changed";

// A single-number constant as typed: decimal digits, a point, an exponent, a sign.
std::optional<double> typedNumber(const std::string& text)
{
    // Only spaces are trimmed: "  -1.5e3 " becomes "-1.5e3", while a tab stays and is rejected
    // below.
    std::size_t begin = text.find_first_not_of(' ');
    std::size_t end = text.find_last_not_of(' ');
    if (begin == std::string::npos)
        return std::nullopt;
    std::string number = text.substr(begin, end + 1 - begin);
    // Any other character is refused, and so is a string with no digit at all: "1,5", "." and "e"
    // are no numbers.
    if (number.find_first_not_of("0123456789.eE+-") != std::string::npos ||
        number.find_first_of("0123456789") == std::string::npos)
        return std::nullopt;
    // Read without the C library's locale: a window program runs with the user's, and where the
    // decimal separator is a comma strtod would stop at the point of "1.5".
    std::string_view body = number;
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept a leading '+'.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    double value = 0;
    const auto result = std::from_chars(body.data(), body.data() + body.size(), value);
    // The whole body must be consumed: "1e" stops after the 1 and "1.2.3" after "1.2", so both are
    // refused. "1e999" fails as out of range.
    if (result.ec != std::errc() || result.ptr != body.data() + body.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

// Builds a UNO property sequence with its entries in the order they are listed.
uno::Sequence<beans::PropertyValue> properties(std::initializer_list<std::pair<const char*, uno::Any>> values)
{
    uno::Sequence<beans::PropertyValue> sequence(static_cast<sal_Int32>(values.size()));
    sal_Int32 i = 0;
    for (const auto& [name, value] : values) {
        sequence.getArray()[i].Name = rtl::OUString::createFromAscii(name);
        sequence.getArray()[i].Value = value;
        ++i;
    }
    return sequence;
}

// The text of an error a formula cell holds (LibreOffice's codes).
std::string errorText(sal_Int32 code)
{
    // Any code not listed here, including unknown ones, reads as "#N/A".
    switch (code) {
    case 519:
        return "#VALUE!";
    case 521:
        return "#NULL!";
    case 524:
        return "#REF!";
    case 525:
        return "#NAME?";
    case 532:
        return "#DIV/0!";
    case 503:
        return "#NUM!";
    default:
        return "#N/A";
    }
}

// A linked workbook's address as the built-in engine would find it stored: the local path of
// a file address, only the name for a workbook in `folder`.
std::string linkTarget(const rtl::OUString& address, const std::string& folder)
{
    rtl::OUString systemPath;
    // An address that is not a file URL, or one that cannot be converted to a local path, is
    // returned as it was given.
    if (!address.startsWithIgnoreAsciiCase("file:") ||
        osl::FileBase::getSystemPathFromFileURL(address, systemPath) != osl::FileBase::E_None)
        return toUtf8(address);
    std::string path = toUtf8(systemPath);
    // With folder "/data/", "/data/b.xls" gives "b.xls", while "/data/old/b.xls" keeps its full
    // path because a '/' follows the folder.
    if (!folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        path.find('/', folder.size()) == std::string::npos)
        return path.substr(folder.size());
    return path;
}

} // namespace

// Empty for a filter LibreOffice can write back; otherwise a sentence naming the kind of workbook
// it cannot save.
std::optional<std::string> unsavableFormat(const std::string& filter)
{
    static const char* const writable[] = {"MS Excel 97",
                                           "MS Excel 97 Vorlage/Template",
                                           "calc8",
                                           "calc8_template",
                                           "Calc MS Excel 2007 XML",
                                           "Calc MS Excel 2007 XML Template",
                                           "Calc MS Excel 2007 VBA XML",
                                           "Calc Office Open XML",
                                           "Calc Office Open XML Template",
                                           "OpenDocument Spreadsheet Flat XML"};
    for (const char* name : writable)
        if (filter == name)
            return std::nullopt;
    std::string kind;
    // rfind(..., 0) == 0 tests for a prefix. The binary and 95 filters are tested before the
    // general "MS Excel " branch, which would otherwise catch them.
    if (filter.rfind("Calc MS Excel 2007 Binary", 0) == 0) {
        kind = "Excel binary workbooks (.xlsb)";
    } else if (filter.rfind("MS Excel 95", 0) == 0 || filter.rfind("MS Excel 5.0/95", 0) == 0) {
        kind = "Excel 5.0/95 workbooks";
    } else if (filter.rfind("MS Excel ", 0) == 0) {
        // The version runs from the ninth character to the next space or to the end: "MS Excel
        // 4.0" gives "Excel 4.0 workbooks".
        std::string version = filter.substr(9, filter.find(' ', 9) - 9);
        kind = "Excel " + version + " workbooks";
    } else {
        kind = "workbooks of this kind (" + filter + ")";
    }
    return "LibreOffice reads " + kind + " but cannot save them";
}

// ---- worksheet ----

UnoWorksheet::UnoWorksheet(UnoWorkbook& workbook, uno::Reference<sheet::XSpreadsheet> sheet, sal_Int16 index,
                           std::string name)
    : m_workbook(workbook), m_sheet(std::move(sheet)), m_index(index), m_name(std::move(name))
{}

// Builds the message "cannot <what> sheet '<name>' of <workbook>: LibreOffice failed (<reason>)".
std::string UnoWorksheet::failure(const std::string& what, const uno::Exception& error) const
{
    return "cannot " + what + " sheet '" + m_name + "' of " + m_workbook.fullName() +
           ": LibreOffice failed (" + describe(error) + ")";
}

// Computed once and cached until setFormula resets it. The pair holds the used rows and columns
// counted from 1, which is also the number of the last used row and column.
void UnoWorksheet::usedArea() const
{
    if (m_used)
        return;
    try {
        uno::Reference<sheet::XCellRangesQuery> query(m_sheet, uno::UNO_QUERY_THROW);
        // Annotations count as content, so a cell that holds only a comment makes the sheet used.
        sal_Int16 anything = sheet::CellFlags::VALUE | sheet::CellFlags::DATETIME | sheet::CellFlags::STRING |
                             sheet::CellFlags::FORMULA | sheet::CellFlags::ANNOTATION;
        // A sheet with no content at all is reported as 0 rows and 0 columns without asking the
        // cursor.
        if (query->queryContentCells(anything)->getCount() == 0) {
            m_used.emplace(0, 0);
            return;
        }
        uno::Reference<sheet::XSheetCellCursor> cursor = m_sheet->createCursor();
        uno::Reference<sheet::XUsedAreaCursor>(cursor, uno::UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
        table::CellRangeAddress end =
            uno::Reference<sheet::XCellRangeAddressable>(cursor, uno::UNO_QUERY_THROW)->getRangeAddress();
        // The cursor's end is 0-based: an EndRow of 9 gives 10 used rows.
        m_used.emplace(end.EndRow + 1, end.EndColumn + 1);
    } catch (const uno::Exception& error) {
        throw EngineError(failure("read the used range of", error));
    }
}

std::int32_t UnoWorksheet::lastRow() const
{
    usedArea();
    return m_used->first;
}

std::int32_t UnoWorksheet::lastColumn() const
{
    usedArea();
    return m_used->second;
}

const std::vector<FormulaCell>& UnoWorksheet::formulaCells() const
{
    // If the read fails the cache stays empty, so the next call reads again.
    if (!m_cells) {
        try {
            m_cells = readFormulaCells();
        } catch (const uno::Exception& error) {
            throw EngineError(failure("read the formulas of", error));
        }
    }
    return *m_cells;
}

const std::vector<std::string>& UnoWorksheet::officeTexts() const
{
    // m_officeTexts is filled while the formula cells are read, index for index with them, so
    // those cells are loaded first.
    formulaCells();
    return m_officeTexts;
}

std::string UnoWorksheet::printCell(sal_Int32 row, sal_Int32 column) const
{
    // row and column are 0-based here.
    const FormulaPrinter& printer = m_workbook.printer();
    uno::Reference<sheet::XFormulaTokens> cell(m_sheet->getCellByPosition(column, row), uno::UNO_QUERY_THROW);
    uno::Sequence<sheet::FormulaToken> tokens = cell->getTokens();
    sheet::SingleReference origin;
    // A single matrix-reference token marks a cell inside an array formula. Its origin may be
    // absolute or relative: a cell in row 5 with a relative row of -2 points to row 3.
    if (tokens.getLength() == 1 && tokens[0].OpCode == printer.matrixReferenceOpCode() &&
        (tokens[0].Data >>= origin)) {
        // A cell inside an array formula: the formula is the one at the array's origin.
        row = (origin.Flags & sheet::ReferenceFlags::ROW_RELATIVE) ? row + origin.RelativeRow : origin.Row;
        column = (origin.Flags & sheet::ReferenceFlags::COLUMN_RELATIVE) ? column + origin.RelativeColumn
                                                                         : origin.Column;
        cell.set(m_sheet->getCellByPosition(column, row), uno::UNO_QUERY_THROW);
        tokens = cell->getTokens();
    }
    // Constants with no value in the tokens are filled in from the error constants found in
    // LibreOffice's own formula text.
    if (printer.hasValuelessConstant(tokens)) {
        rtl::OUString text = uno::Reference<table::XCell>(cell, uno::UNO_QUERY_THROW)->getFormula();
        tokens = printer.withErrorConstants(tokens, errorConstants(toUtf8(text)));
    }
    static const std::vector<std::string> none;
    // Unnamed functions are keyed by 1-based position, hence the +1.
    const auto unnamed = m_unnamedFunctions.find({row + 1, column + 1});
    // The last argument reads LibreOffice's formula text only if the printer asks for it.
    return excelFileForm(printer.print(
        tokens, m_index, row, column, unnamed == m_unnamedFunctions.end() ? none : unnamed->second,
        [&cell] { return toUtf8(uno::Reference<table::XCell>(cell, uno::UNO_QUERY_THROW)->getFormula()); }));
}

std::vector<FormulaCell> UnoWorksheet::readFormulaCells() const
{
    // Raw holds 0-based coordinates and LibreOffice's formula text.
    struct Raw
    {
        sal_Int32 row, column;
        rtl::OUString text;
    };
    std::vector<Raw> raw;
    uno::Reference<sheet::XCellRangesQuery> query(m_sheet, uno::UNO_QUERY_THROW);
    const uno::Sequence<table::CellRangeAddress> ranges =
        query->queryContentCells(sheet::CellFlags::FORMULA)->getRangeAddresses();
    for (const table::CellRangeAddress& range : ranges) {
        uno::Reference<sheet::XCellRangeFormula> block(
            m_sheet->getCellRangeByPosition(range.StartColumn, range.StartRow, range.EndColumn, range.EndRow),
            uno::UNO_QUERY_THROW);
        // The array is indexed by row, then column, as offsets from the range's first cell.
        const uno::Sequence<uno::Sequence<rtl::OUString>> texts = block->getFormulaArray();
        for (sal_Int32 r = 0; r < texts.getLength(); ++r)
            for (sal_Int32 c = 0; c < texts[r].getLength(); ++c) {
                // A constant of the file that LibreOffice keeps as a formula (TRUE(), NA(), or
                // an error with no formula text at all) is no formula.
                const sal_Int32 row = range.StartRow + r, column = range.StartColumn + c;
                // The constants are keyed by 1-based position, like the cells this returns.
                if (texts[r][c] == "=" || m_constants.count({row + 1, column + 1}) != 0)
                    continue;
                raw.push_back({row, column, texts[r][c]});
            }
    }
    // The cells are sorted in row-major order because hasFormula and formula look them up with
    // lower_bound on (row, column).
    std::sort(raw.begin(), raw.end(), [](const Raw& a, const Raw& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });

    // Cells that hold the same formula, moved, are printed once; the others are moved copies.
    struct Printed
    {
        sal_Int32 row, column;
        std::string fileForm;
    };
    std::map<std::string, Printed> printed;
    std::vector<FormulaCell> cells;
    cells.reserve(raw.size());
    m_officeTexts.clear();
    m_officeTexts.reserve(raw.size());
    formula::Notation notation = m_workbook.notation();
    for (const Raw& cell : raw) {
        // The key is the same for formulas that differ only by being moved. A cell without a key
        // is always printed on its own.
        std::optional<std::string> key = positionFreeKey(toUtf8(cell.text), cell.row + 1, cell.column + 1);
        std::string fileForm;
        auto found = key ? printed.find(*key) : printed.end();
        if (found != printed.end()) {
            // A formula first printed at row 1, column 0 and met again at row 4, column 2 is the
            // stored text shifted by 3 rows and 2 columns.
            fileForm = formula::shiftFormula(found->second.fileForm, cell.row - found->second.row,
                                             cell.column - found->second.column);
        } else {
            fileForm = printCell(cell.row, cell.column);
            if (key)
                printed.emplace(*key, Printed{cell.row, cell.column, fileForm});
        }
        FormulaCell out;
        out.row = cell.row + 1;
        out.column = cell.column + 1;
        try {
            // The enclosing table is set per cell, so that references into the cell's own table go
            // without the table's name.
            notation.enclosingTable = m_workbook.tableAt(m_index, cell.row, cell.column);
            out.formula = formula::toDisplay(fileForm, notation);
        } catch (const std::exception& error) {
            std::string cellName;
            spreadsheet::appendColumnLetters(cellName, out.column);
            throw EngineError("cannot read the formula of " + m_name + "!" + cellName +
                              std::to_string(out.row) + " in " + m_workbook.fullName() + ": " + error.what());
        }
        cells.push_back(std::move(out));
        // The office text is pushed at the same index as its cell; snapshot pairs the two lists by
        // that index.
        m_officeTexts.push_back(toUtf8(cell.text));
    }
    return cells;
}

// LibreOffice keeps TRUE and FALSE as 1 and 0 with a logical number format.
bool UnoWorksheet::isBoolean(const uno::Reference<table::XCell>& cell) const
{
    // The format key stays 0 if the property gives nothing.
    sal_Int32 key = 0;
    uno::Reference<beans::XPropertySet>(cell, uno::UNO_QUERY_THROW)->getPropertyValue("NumberFormat") >>= key;
    uno::Reference<util::XNumberFormatsSupplier> supplier(m_workbook.document(), uno::UNO_QUERY_THROW);
    sal_Int16 type = 0;
    supplier->getNumberFormats()->getByKey(key)->getPropertyValue("Type") >>= type;
    return (type & util::NumberFormat::LOGICAL) != 0;
}

// row and column are 1-based; this is a binary search over the sorted formula cells.
bool UnoWorksheet::hasFormula(std::int32_t row, std::int32_t column) const
{
    const std::vector<FormulaCell>& cells = formulaCells();
    auto at =
        std::lower_bound(cells.begin(), cells.end(), std::make_pair(row, column),
                         [](const FormulaCell& cell, const std::pair<std::int32_t, std::int32_t>& wanted) {
                             return std::make_pair(cell.row, cell.column) < wanted;
                         });
    return at != cells.end() && at->row == row && at->column == column;
}

std::string UnoWorksheet::formula(std::int32_t row, std::int32_t column) const
{
    const std::vector<FormulaCell>& cells = formulaCells();
    auto at =
        std::lower_bound(cells.begin(), cells.end(), std::make_pair(row, column),
                         [](const FormulaCell& cell, const std::pair<std::int32_t, std::int32_t>& wanted) {
                             return std::make_pair(cell.row, cell.column) < wanted;
                         });
    // Lookup order: a real formula cell first, then the file's constants, and only then
    // LibreOffice's cell.
    if (at != cells.end() && at->row == row && at->column == column)
        return at->formula;
    // Positions below 1 never reach LibreOffice and read as empty.
    if (row < 1 || column < 1)
        return {};
    // A constant the file stored takes precedence over what LibreOffice shows for that cell.
    if (auto constant = m_constants.find({row, column}); constant != m_constants.end())
        return constant->second;
    try {
        uno::Reference<table::XCell> cell = m_sheet->getCellByPosition(column - 1, row - 1);
        // A formula whose whole text is "=" holds only an error, which is shown by its code.
        if (cell->getType() == table::CellContentType_FORMULA && cell->getFormula() == "=")
            return errorText(cell->getError());
        switch (cell->getType()) {
        case table::CellContentType_EMPTY:
            return {};
        case table::CellContentType_TEXT:
            return toUtf8(uno::Reference<text::XText>(cell, uno::UNO_QUERY_THROW)->getString());
        case table::CellContentType_VALUE:
            // A value of 1 with a logical format reads as "TRUE", and 0 as "FALSE".
            if (isBoolean(cell))
                return cell->getValue() != 0 ? "TRUE" : "FALSE";
            return toUtf8(cell->getFormula());
        default:
            return toUtf8(cell->getFormula());
        }
    } catch (const lang::IndexOutOfBoundsException&) {
        return {}; // beyond LibreOffice's sheet: nothing there
    } catch (const uno::Exception& error) {
        throw EngineError(failure("read a cell of", error));
    }
}

void UnoWorksheet::forEachFormulaCell(const std::function<bool(const FormulaCell&)>& visit) const
{
    // Visits the cells in row-major order and stops at the first visit that returns false.
    for (const FormulaCell& cell : formulaCells())
        if (!visit(cell))
            return;
}

void UnoWorksheet::setFormula(const std::string& address, const std::string& text)
{
    // The checks run before anything changes: the address, then the format, then the .xls size
    // limit, then the lock.
    const auto cell = spreadsheet::parseCellAddress(address);
    if (!cell)
        throw EngineError("cannot change " + m_workbook.fullName() + ", sheet '" + m_name + "': '" + address +
                          "' is not a cell address");
    const std::string where =
        "cannot change cell " + address + " of sheet '" + m_name + "' in " + m_workbook.fullName() + ": ";
    if (const auto& unsavable = m_workbook.unsavable())
        throw EngineError(where + *unsavable + "; the workbook is not changed");
    // The limits are 1-based: row 65537 or column 257 is refused for an .xls workbook.
    if (m_workbook.isExcelBinary() && (cell->row > 65536 || cell->column > 256))
        throw EngineError(where + "an .xls workbook ends at row 65536 and column IV (256)");
    if (const auto& lock = m_workbook.lock())
        throw EngineError(where + "it is open in another office program" +
                          (lock->owner.empty() ? std::string() : " (" + lock->owner + ")") +
                          ", which keeps the lock file " + lock->path + "; close it there first");
    std::optional<std::string> shown;
    try {
        // writeCell takes 0-based coordinates.
        shown = writeCell(where, cell->row - 1, cell->column - 1, text);
    } catch (const lang::IndexOutOfBoundsException&) {
        throw EngineError(where + "the cell lies beyond the last row or column LibreOffice has");
    } catch (const uno::Exception& error) {
        throw EngineError(where + "LibreOffice failed (" + describe(error) + ")");
    }
    // The caches are dropped before formula() is called below, so that call reads the new content.
    m_cells.reset();
    m_used.reset();
    // The file's old constant is forgotten, or formula() would go on returning it instead of the
    // new content.
    m_constants.erase({cell->row, cell->column});
    // A constant shows what LibreOffice made of it (12.50 as 12.5); the save must keep that.
    m_workbook.noteEdit(m_index, cell->row, cell->column, shown ? *shown : formula(cell->row, cell->column));
}

// Returns the text the cell should read back as for a formula, an empty string for a cleared cell,
// and nothing for a number, boolean or text. In that last case the caller reads the stored value
// back.
std::optional<std::string> UnoWorksheet::writeCell(const std::string& where, sal_Int32 row, sal_Int32 column,
                                                   const std::string& text)
{
    const FormulaPrinter& printer = m_workbook.printer();
    uno::Reference<table::XCell> cell = m_sheet->getCellByPosition(column, row);
    uno::Reference<sheet::XFormulaTokens> tokens(cell, uno::UNO_QUERY_THROW);
    uno::Reference<table::XCellRange> single = m_sheet->getCellRangeByPosition(column, row, column, row);
    // The range of the array formula the cell belongs to.
    auto arrayExtent = [&] {
        // The cursor starts on the one cell and grows to the whole array formula that holds it.
        uno::Reference<sheet::XSheetCellCursor> cursor = m_sheet->createCursorByRange(
            uno::Reference<sheet::XSheetCellRange>(single, uno::UNO_QUERY_THROW));
        cursor->collapseToCurrentArray();
        return uno::Reference<sheet::XCellRangeAddressable>(cursor, uno::UNO_QUERY_THROW)->getRangeAddress();
    };
    // Returns the error for the caller to throw, naming the array's range, for example "B2:C4".
    auto partOfArray = [&](const table::CellRangeAddress& extent) {
        std::string range;
        spreadsheet::appendColumnLetters(range, extent.StartColumn + 1);
        range += std::to_string(extent.StartRow + 1) + ":";
        spreadsheet::appendColumnLetters(range, extent.EndColumn + 1);
        range += std::to_string(extent.EndRow + 1);
        return EngineError(where + "a cell of an array formula (" + range +
                           ") can only be changed with the whole array");
    };
    // Checked before any write: a cell that is part of an array or of a data table is refused
    // unchanged.
    for (const sheet::FormulaToken& token : tokens->getTokens()) {
        if (token.OpCode == printer.matrixReferenceOpCode())
            throw partOfArray(arrayExtent());
        if (token.OpCode == printer.tableOperationOpCode())
            throw EngineError(where + PartOfDataTableText);
    }
    uno::Reference<sheet::XArrayFormulaRange> array(single, uno::UNO_QUERY_THROW);
    // A non-empty array formula on this one cell means the cell is an array's origin.
    if (!array->getArrayFormula().isEmpty()) {
        const table::CellRangeAddress extent = arrayExtent();
        if (extent.StartRow != extent.EndRow || extent.StartColumn != extent.EndColumn)
            throw partOfArray(extent);
        array->setArrayFormula(rtl::OUString()); // a one-cell array is replaced
    }

    // Input that starts with '=' is a formula. Empty input clears the cell. After that come
    // numbers, then TRUE or FALSE, and anything else becomes text.
    if (!text.empty() && text.front() == '=') {
        std::string fileForm;
        try {
            // The formula is translated from the display notation into the file form, then checked
            // for references to sheets this workbook lacks.
            fileForm = formula::toFileForm(text, m_workbook.notation());
            // A sheet of this workbook it lacks: kept apart from references to other workbooks.
            formula::refuseReferencesToMissingSheets(
                fileForm, [&](std::string_view name) { return m_workbook.hasSheetNamed(name); });
        } catch (const formula::FormulaError& error) {
            throw EngineError(where + "the formula is not valid: " + error.what());
        }
        // Checked by our own parser first: LibreOffice's own would close "=SUM(A1" silently
        // and take a bare TRUE as 1.
        const uno::Sequence<sheet::FormulaToken> parsed =
            printer.parse(officeFileForm(fileForm), m_index, row, column);
        // Checked on LibreOffice's tokens, before they are written to the cell.
        if (FormulaPrinter::hasBooleanArrayValue(parsed))
            throw EngineError(where + BooleanArrayText);
        tokens->setTokens(parsed);
        // The display form of the file form is what the cell is expected to read back as after the
        // save.
        return formula::toDisplay(fileForm, m_workbook.notation());
    }
    if (text.empty()) {
        // Annotations are not in the flags, so a cleared cell keeps its comment.
        uno::Reference<sheet::XSheetOperation>(single, uno::UNO_QUERY_THROW)
            ->clearContents(sheet::CellFlags::VALUE | sheet::CellFlags::DATETIME | sheet::CellFlags::STRING |
                            sheet::CellFlags::FORMULA);
        return std::string();
    }
    // A number is tried before the booleans and before text, so "12.50" is stored as the value
    // 12.5.
    if (std::optional<double> number = typedNumber(text)) {
        cell->setValue(*number);
        return std::nullopt;
    }
    // The comparison ignores case, so "true" becomes the boolean TRUE.
    if (formula::equalsIgnoringCase(text, "TRUE") || formula::equalsIgnoringCase(text, "FALSE")) {
        setBoolean(cell, formula::equalsIgnoringCase(text, "TRUE"));
        return std::nullopt;
    }
    // Text, kept exactly; a leading apostrophe only marks it as text.
    uno::Reference<text::XText>(cell, uno::UNO_QUERY_THROW)
        ->setString(
            fromUtf8(text.front() == '\'' ? std::string_view(text).substr(1) : std::string_view(text)));
    // "'123" is stored as the text "123"; a single apostrophe becomes an empty text.
    return std::nullopt;
}

// A boolean is 1 or 0 with a logical number format.
void UnoWorksheet::setBoolean(const uno::Reference<table::XCell>& cell, bool value)
{
    uno::Reference<util::XNumberFormatsSupplier> supplier(m_workbook.document(), uno::UNO_QUERY_THROW);
    uno::Reference<util::XNumberFormatTypes> types(supplier->getNumberFormats(), uno::UNO_QUERY_THROW);
    // The standard logical format for an empty Locale.
    sal_Int32 logical = types->getStandardFormat(util::NumberFormat::LOGICAL, lang::Locale());
    cell->setValue(value ? 1 : 0);
    uno::Reference<beans::XPropertySet>(cell, uno::UNO_QUERY_THROW)
        ->setPropertyValue("NumberFormat", uno::Any(logical));
}

// Runs before the copy is written. A TRUE or FALSE from the file that LibreOffice holds as a
// formula, such as TRUE(), is stored as a real boolean again; cells with other content are left
// alone.
void UnoWorksheet::restoreBooleanConstants()
{
    for (const auto& [cell, text] : m_constants) {
        if (text != "TRUE" && text != "FALSE")
            continue;
        // Constant keys are 1-based (row, column); LibreOffice takes column first, 0-based.
        uno::Reference<table::XCell> target = m_sheet->getCellByPosition(cell.second - 1, cell.first - 1);
        if (target->getType() == table::CellContentType_FORMULA)
            setBoolean(target, text == "TRUE");
    }
}

// ---- workbook ----

UnoWorkbook::UnoWorkbook(std::string fullName, uno::Reference<lang::XComponent> document,
                         std::optional<OfficeLock> lock, DocumentLoader loader, std::optional<XlsFacts> facts)
    : m_fullName(std::move(fullName)), m_document(std::move(document)), m_lock(std::move(lock)),
      m_loader(std::move(loader)), m_facts(std::move(facts))
{
    // The filter comes from the document's load arguments; without one, m_filter stays empty.
    uno::Reference<frame::XModel> model(m_document, uno::UNO_QUERY_THROW);
    for (const beans::PropertyValue& argument : model->getArgs())
        if (argument.Name == "FilterName")
            argument.Value >>= m_filter;
    m_unsavable = unsavableFormat(toUtf8(m_filter));
    // The file's state as it was when opened, which unchangedOnDisk compares against before a
    // save.
    m_onDisk = statOf(m_fullName);
    m_printer = std::make_unique<FormulaPrinter>(m_document);
    uno::Reference<sheet::XSpreadsheetDocument> spreadsheet(m_document, uno::UNO_QUERY_THROW);
    uno::Reference<container::XIndexAccess> sheets(spreadsheet->getSheets(), uno::UNO_QUERY_THROW);
    // A sheet's position in LibreOffice's order, from 0, becomes its index in every later call.
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
        uno::Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(i), uno::UNO_QUERY_THROW);
        std::string name = toUtf8(uno::Reference<container::XNamed>(sheet, uno::UNO_QUERY_THROW)->getName());
        m_worksheets.push_back(std::make_unique<UnoWorksheet>(*this, std::move(sheet),
                                                              static_cast<sal_Int16>(i), std::move(name)));
    }
    // The file's constants, sheet by sheet: by name, else by position where the counts agree.
    if (m_facts) {
        for (std::size_t i = 0; i < m_worksheets.size(); ++i) {
            if (const XlsSheet* match = fileSheetOf(m_facts->sheets, i)) {
                m_worksheets[i]->setConstants(match->constants);
                m_worksheets[i]->setUnnamedFunctions(match->unnamedFunctions);
            }
        }
    }
    // The other workbooks its formulas refer to, by link number, as far as LibreOffice keeps them.
    uno::Reference<beans::XPropertySet> documentProperties(m_document, uno::UNO_QUERY_THROW);
    // Queried without throwing, so a document without the property simply has no links.
    uno::Reference<container::XNameAccess> links(documentProperties->getPropertyValue("ExternalDocLinks"),
                                                 uno::UNO_QUERY);
    // They are shown as the built-in engine shows them: a workbook beside this one by its name,
    // any other by its full path (LibreOffice has resolved relative ones against this folder).
    m_notation.workbookFolder = m_fullName.substr(0, m_fullName.rfind('/') + 1);
    std::vector<rtl::OUString> addresses;
    std::vector<std::vector<std::string>> sheetNames; // of each, in LibreOffice's order
    if (links.is())
        for (const rtl::OUString& target : links->getElementNames()) {
            addresses.push_back(target);
            m_notation.externalLinkTargets.push_back(linkTarget(target, m_notation.workbookFolder));
            sheetNames.emplace_back();
            // A link without cached sheets still gets an entry, an empty list.
            uno::Reference<container::XNameAccess> cached(links->getByName(target), uno::UNO_QUERY);
            if (cached.is())
                for (const rtl::OUString& name : cached->getElementNames())
                    sheetNames.back().push_back(toUtf8(name));
        }
    m_printer->setExternalLinks(addresses, std::move(sheetNames));

    // The tables (LibreOffice's named database ranges): a reference into one of no more than one
    // data row keeps "[#This Row]", and inside its own table a reference goes without its name.
    uno::Reference<container::XNameAccess> ranges(documentProperties->getPropertyValue("DatabaseRanges"),
                                                  uno::UNO_QUERY);
    if (ranges.is())
        for (const rtl::OUString& name : ranges->getElementNames()) {
            if (name.startsWith("__"))
                continue; // LibreOffice's own unnamed ranges
            uno::Reference<sheet::XDatabaseRange> range(ranges->getByName(name), uno::UNO_QUERY);
            uno::Reference<beans::XPropertySet> rangeProperties(range, uno::UNO_QUERY);
            // A range that lacks either interface is skipped.
            if (!range.is() || !rangeProperties.is())
                continue;
            const table::CellRangeAddress area = range->getDataArea();
            bool header = true, totals = false;
            try {
                // A property that is present but gives no boolean leaves the default in place.
                rangeProperties->getPropertyValue("ContainsHeader") >>= header;
                rangeProperties->getPropertyValue("TotalsRow") >>= totals;
            } catch (const uno::Exception&) {
                // a LibreOffice without these properties: a header row and no totals, Excel's default
            }
            // Table coordinates are 0-based, as tableAt is asked with them.
            m_tables.push_back(
                {area.Sheet, area.StartRow, area.StartColumn, area.EndRow, area.EndColumn, toUtf8(name)});
            // Data rows are all rows less the header and totals: rows 5 to 7 with both give 3 - 1
            // - 1 = 1, a one-row table.
            if (area.EndRow - area.StartRow + 1 - (header ? 1 : 0) - (totals ? 1 : 0) <= 1)
                m_notation.oneRowTables.push_back(toUtf8(name));
        }
}

// For .xlsb workbooks only the constants are taken, with no unnamed functions.
void UnoWorkbook::setFileConstants(const std::vector<XlsbSheet>& sheets)
{
    for (std::size_t i = 0; i < m_worksheets.size(); ++i)
        if (const XlsbSheet* match = fileSheetOf(sheets, i))
            m_worksheets[i]->setConstants(match->constants);
}

// Coordinates are 0-based and the bounds inclusive; the first matching table wins, and outside all
// tables the name is empty.
std::string UnoWorkbook::tableAt(sal_Int16 sheet, sal_Int32 row, sal_Int32 column) const
{
    for (const Table& table : m_tables)
        if (table.sheet == sheet && row >= table.firstRow && row <= table.lastRow &&
            column >= table.firstColumn && column <= table.lastColumn)
            return table.name;
    return {};
}

UnoWorkbook::~UnoWorkbook()
{
    close();
}

void UnoWorkbook::close() noexcept
{
    // Closing a second time does nothing, because the document reference is cleared at the end.
    if (!m_document.is())
        return;
    try {
        // A document that cannot be closed is disposed instead.
        uno::Reference<util::XCloseable> closeable(m_document, uno::UNO_QUERY);
        if (closeable.is())
            closeable->close(true);
        else
            m_document->dispose();
    } catch (...) {
        // the office is gone or refused: it is ended with the session either way
    }
    // The worksheets and the printer hold document references, so they go before the document
    // itself.
    m_worksheets.clear();
    m_printer.reset();
    m_document.clear();
}

spreadsheet::Worksheet& UnoWorkbook::worksheet(std::int32_t index)
{
    // Worksheets are numbered from 1.
    if (index < 1 || index > worksheetCount())
        throw EngineError("there is no worksheet number " + std::to_string(index) + " in " + m_fullName);
    return *m_worksheets[static_cast<std::size_t>(index - 1)];
}

spreadsheet::Worksheet& UnoWorkbook::sheet(const std::string& name)
{
    // The first sheet whose name matches by sameSheetName is returned.
    for (const auto& worksheet : m_worksheets)
        if (spreadsheet::common::sameSheetName(worksheet->name(), name))
            return *worksheet;
    throw EngineError("there is no worksheet named '" + name + "' in " + m_fullName);
}

bool UnoWorkbook::hasSheetNamed(std::string_view name) const
{
    for (const auto& worksheet : m_worksheets)
        if (spreadsheet::common::sameSheetName(worksheet->name(), name))
            return true;
    return false;
}

void UnoWorkbook::noteEdit(sal_Int16 sheet, std::int32_t row, std::int32_t column, std::string shown)
{
    // The sheet index is 0-based, the row and column 1-based; a second edit of the same cell
    // replaces the first.
    m_edits[{sheet, row, column}] = std::move(shown);
    m_modified = true;
}

void UnoWorkbook::writeTo(const std::string& temporary)
{
    uno::Reference<frame::XStorable> storable(m_document, uno::UNO_QUERY_THROW);
    // Overwrite is needed because mkostemp has already made the temporary file.
    storable->storeToURL(fromUtf8(fileUrl(temporary)),
                         properties({{"FilterName", uno::Any(m_filter)}, {"Overwrite", uno::Any(true)}}));
}

UnoWorkbook::Snapshot UnoWorkbook::snapshot()
{
    Snapshot out;
    // Each formula is kept in both notations, keyed by (sheet, row, column), together with the
    // current text of every edited cell.
    for (const auto& worksheet : m_worksheets) {
        out.sheets.push_back(worksheet->name());
        const sal_Int16 index = static_cast<sal_Int16>(out.sheets.size() - 1);
        // The office texts are fetched first so the cells are loaded; i then walks them in the
        // same order as the visited cells.
        const std::vector<std::string>& officeTexts = worksheet->officeTexts();
        std::size_t i = 0;
        worksheet->forEachFormulaCell([&](const FormulaCell& cell) {
            out.formulas.emplace(std::make_tuple(index, cell.row, cell.column),
                                 std::make_pair(cell.formula, officeTexts[i++]));
            return true;
        });
    }
    for (const auto& [cell, shown] : m_edits) {
        const auto& [sheet, row, column] = cell;
        // An edit on a sheet index beyond the sheet count is left out.
        if (static_cast<std::size_t>(sheet) < m_worksheets.size())
            out.edited[cell] = m_worksheets[static_cast<std::size_t>(sheet)]->formula(row, column);
    }
    if (m_facts) {
        out.links = m_facts->links;
        // Sorted so verify can compare them with set_difference.
        std::sort(out.links.begin(), out.links.end());
    }
    return out;
}

namespace {

std::string shownOrEmpty(const std::string& text)
{
    return text.empty() ? "an empty cell" : text;
}

// "Sheet1!E7: =IF(D7,,3) would become =NA(); Sheet1!E8: ... and 5 more"
std::string listChanges(const std::vector<std::string>& changes)
{
    constexpr std::size_t Shown = 3;
    std::string out;
    for (std::size_t i = 0; i < changes.size() && i < Shown; ++i)
        out += (i == 0 ? "" : "; ") + changes[i];
    if (changes.size() > Shown)
        out += " and " + std::to_string(changes.size() - Shown) + " more";
    return out;
}

} // namespace

std::optional<std::string> UnoWorkbook::verify(const std::string& temporary)
{
    // The expected text of each edited cell is the one recorded at edit time, not what the
    // document reads now.
    Snapshot expected = snapshot();
    for (const auto& [cell, shown] : m_edits)
        expected.edited[cell] = shown;

    Snapshot actual;
    // A workbook without a loader, like the read-back copy itself, cannot verify.
    if (!m_loader)
        return std::string("the saved copy cannot be read back");
    try {
        uno::Reference<lang::XComponent> copy = m_loader(temporary, m_filter);
        if (!copy.is())
            return std::string("LibreOffice cannot read back the copy it saved");
        std::optional<XlsFacts> facts;
        if (m_facts)
            facts = readXlsFacts(temporary);
        // The copy is opened with no lock and no loader; its destructor closes it when the try
        // block ends.
        UnoWorkbook saved(m_fullName, copy, std::nullopt, {}, std::move(facts));
        actual = saved.snapshot();
        for (const auto& [cell, shown] : expected.edited) {
            const auto& [sheet, row, column] = cell;
            if (static_cast<std::size_t>(sheet) < saved.m_worksheets.size())
                actual.edited[cell] =
                    saved.m_worksheets[static_cast<std::size_t>(sheet)]->formula(row, column);
        }
    } catch (const uno::Exception& error) {
        return "LibreOffice cannot read back the copy it saved (" + describe(error) + ")";
    } catch (const EngineError& error) {
        return std::string("the copy LibreOffice saved cannot be read back (") + error.description() + ")";
    }

    // The extension is lower-cased: "/data/a.XLS" gives ".xls", and a name without '.' gives an
    // empty one.
    std::string extension = m_fullName.substr(std::min(m_fullName.size(), m_fullName.rfind('.')));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto cellName = [&](const std::tuple<sal_Int16, std::int32_t, std::int32_t>& cell) {
        const auto& [sheet, row, column] = cell;
        // Sheet names are taken from the expected snapshot.
        std::string name = formula::sheetPrefix(expected.sheets[static_cast<std::size_t>(sheet)]);
        spreadsheet::appendColumnLetters(name, column);
        return name + std::to_string(row);
    };

    std::vector<std::string> reasons;
    // After sorting, lost and added links are paired by position; extra ones are listed as lost or
    // appearing.
    if (actual.links != expected.links) {
        // LibreOffice writes every link of an .xls with its full path: a relative one would
        // break when the folders move together.
        std::vector<std::string> lost, added;
        std::set_difference(expected.links.begin(), expected.links.end(), actual.links.begin(),
                            actual.links.end(), std::back_inserter(lost));
        std::set_difference(actual.links.begin(), actual.links.end(), expected.links.begin(),
                            expected.links.end(), std::back_inserter(added));
        std::vector<std::string> changes;
        for (std::size_t i = 0; i < std::max(lost.size(), added.size()); ++i) {
            if (i < lost.size() && i < added.size())
                changes.push_back(lost[i] + " would become " + added[i]);
            else if (i < lost.size())
                changes.push_back(lost[i] + " would be lost");
            else
                changes.push_back(added[i] + " would appear");
        }
        reasons.push_back("without changing its links to other workbooks (" + listChanges(changes) + ")");
    }
    // When the sheets differ, no cells are compared, because the sheet indexes would not line up.
    if (actual.sheets != expected.sheets) {
        auto join = [](const std::vector<std::string>& names) {
            std::string out;
            for (const std::string& name : names)
                out += (out.empty() ? "" : ", ") + name;
            return out;
        };
        reasons.push_back("without changing its sheets (" + join(expected.sheets) + " would become " +
                          join(actual.sheets) + ")");
    } else {
        std::vector<std::string> edits;
        for (const auto& [cell, shown] : expected.edited)
            if (actual.edited[cell] != shown)
                edits.push_back(cellName(cell) + ": " + shownOrEmpty(shown) + " would be stored as " +
                                shownOrEmpty(actual.edited[cell]));
        if (edits.size() == 1)
            reasons.push_back("with the edited cell as typed (" + edits.front() + ")");
        else if (!edits.empty())
            reasons.push_back("with " + std::to_string(edits.size()) + " edited cells as typed (" +
                              listChanges(edits) + ")");

        std::vector<std::string> others;
        auto wanted = expected.formulas.begin();
        auto got = actual.formulas.begin();
        // Merges the two ordered maps: when both keys are equal both sides advance, otherwise only
        // the smaller one. A formula on one side only is reported as lost or as appearing.
        while (wanted != expected.formulas.end() || got != actual.formulas.end()) {
            bool fromWanted = got == actual.formulas.end() ||
                              (wanted != expected.formulas.end() && wanted->first <= got->first);
            bool fromGot = wanted == expected.formulas.end() ||
                           (got != actual.formulas.end() && got->first <= wanted->first);
            const auto& cell = fromWanted ? wanted->first : got->first;
            // Edited cells were compared above and are not reported twice.
            if (expected.edited.count(cell) == 0) {
                if (fromWanted && fromGot && wanted->second.first != got->second.first)
                    others.push_back(cellName(cell) + ": " + wanted->second.first + " would become " +
                                     got->second.first);
                else if (fromWanted && fromGot && wanted->second.second != got->second.second)
                    // The same in the shared notation, not in LibreOffice's own: a reference the
                    // notation cannot show has changed.
                    others.push_back(cellName(cell) + ": " + wanted->second.first + " would become " +
                                     got->second.first + " in another meaning (LibreOffice's " +
                                     wanted->second.second + " would become " + got->second.second + ")");
                else if (fromWanted && !fromGot)
                    others.push_back(cellName(cell) + ": " + wanted->second.first + " would be lost");
                else if (fromGot && !fromWanted)
                    others.push_back(cellName(cell) + ": the formula " + got->second.first + " would appear");
            }
            if (fromWanted)
                ++wanted;
            if (fromGot)
                ++got;
        }
        if (!others.empty())
            reasons.push_back("without changing " + std::to_string(others.size()) + " other formula" +
                              (others.size() == 1 ? "" : "s") + " (" + listChanges(others) + ")");
    }
    if (reasons.empty())
        return std::nullopt;
    // Reasons are joined by " or " after the first, as in "LibreOffice cannot save this .xls
    // without changing its sheets (...) or ...".
    std::string out = "LibreOffice cannot save this " + extension + " " + reasons.front();
    for (std::size_t i = 1; i < reasons.size(); ++i)
        out += " or " + reasons[i];
    return out;
}

namespace {

// The bytes of LibreOffice's copy, as they are written into the workbook's replacement.
void copyInto(const std::string& path, spreadsheet::common::SaveOutput& out)
{
    // Reads the copy by its path; the descriptor held for the lock is not used for reading.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot read the copy LibreOffice saved (") +
                                 std::strerror(errno) + ")");
    // Read in chunks of 1 MiB.
    std::string buffer(std::size_t{1} << 20, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw std::runtime_error(std::string("cannot read the copy LibreOffice saved (") +
                                     std::strerror(error) + ")");
        }
        if (n == 0)
            break;
        out.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
}

// Removes LibreOffice's copy however the save ends. Until then the copy is locked, so that no
// other save takes it for one a killed program left.
class CopyRemover
{
public:
    // The lock is taken without waiting.
    CopyRemover(std::string path, int fd) : m_path(std::move(path)), m_fd(fd)
    {
        ::flock(m_fd, LOCK_EX | LOCK_NB);
    }
    // The file is unlinked before its descriptor closes, so the lock lasts until the name is gone.
    ~CopyRemover()
    {
        ::unlink(m_path.c_str());
        ::close(m_fd);
    }
    CopyRemover(const CopyRemover&) = delete;
    CopyRemover& operator=(const CopyRemover&) = delete;

private:
    std::string m_path;
    int m_fd;
};

} // namespace

// True only if both stats succeed and the device, inode, size and modification time to the
// nanosecond all agree.
bool UnoWorkbook::unchangedOnDisk() const
{
    const std::optional<struct stat> now = statOf(m_fullName);
    return m_onDisk && now && now->st_dev == m_onDisk->st_dev && now->st_ino == m_onDisk->st_ino &&
           now->st_size == m_onDisk->st_size && now->st_mtim.tv_sec == m_onDisk->st_mtim.tv_sec &&
           now->st_mtim.tv_nsec == m_onDisk->st_mtim.tv_nsec;
}

void UnoWorkbook::save()
{
    // A workbook with no edits is not written at all.
    if (!m_modified)
        return;
    const std::string cannot = "cannot save " + m_fullName + ": ";
    if (m_unsavable)
        throw EngineError(cannot + *m_unsavable + "; nothing was saved");
    struct stat original
    {
    };
    // A missing file fails here, before any other check.
    if (::stat(m_fullName.c_str(), &original) != 0)
        throw EngineError(cannot + "the file is gone (" + std::strerror(errno) + "); nothing was saved");
    // What no content can make right is refused before LibreOffice spends its time on the copy.
    spreadsheet::common::checkSaveTarget(m_fullName);
    if (!unchangedOnDisk())
        throw EngineError(spreadsheet::common::changedSinceOpenedMessage(m_fullName));

    // LibreOffice writes its copy beside the workbook, named as the save's own temporaries (a
    // copy left by a killed program goes with the workbook's next save); once read back and
    // found right, its bytes replace the workbook as every save does.
    std::string temporary = spreadsheet::common::scratchFileTemplate(m_fullName);
    // mkostemp rewrites the template in place, so temporary then holds the created file's name.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw EngineError(cannot + "no temporary file can be made beside it (" + std::strerror(errno) +
                          "); nothing was saved");
    // Made at once after the file, so every later failure removes the copy.
    const CopyRemover remover(temporary, fd);
    try {
        // Inside the try, so LibreOffice failures here are reported the same way as those of the
        // write.
        for (const auto& worksheet : m_worksheets)
            worksheet->restoreBooleanConstants();
        writeTo(temporary);
    } catch (const uno::Exception& error) {
        throw EngineError(cannot + "LibreOffice could not write it (" + describe(error) +
                          "); nothing was saved");
    }
    // LibreOffice's export can change what it was never asked to change; such a copy never
    // replaces the workbook.
    if (std::optional<std::string> damage = verify(temporary))
        throw EngineError(cannot + *damage + "; the workbook was left as it was");
    // atomicSave is handed the same unchanged-on-disk check.
    spreadsheet::common::atomicSave(
        m_fullName, [&](spreadsheet::common::SaveOutput& out) { copyInto(temporary, out); },
        spreadsheet::common::SaveSystem::real(), [&] { return unchangedOnDisk(); });
    // The new state on disk becomes the base for the next save's check.
    m_onDisk = statOf(m_fullName);
    m_modified = false;
}

} // namespace platform::libreoffice
