#pragma once

// A worksheet part (xl/worksheets/sheetN.xml), read by a streaming scanner rather than a DOM: a
// sheet of a million formulas is tens of megabytes of XML, and all the engine keeps of it is one
// small record per cell plus the distinct formula texts.
//
// Each record keeps the byte span of its <c> element in the inflated part, so that writing one
// cell can inflate the part again, replace that span and carry every other byte over unchanged.
// Cells the XML does not hold but that show a formula (the members of a legacy array formula or
// of a data table) get records with an empty span.
//
// The scanner checks the part's well-formedness as it goes (nesting, attribute syntax, entity
// references, text outside the root element, no document type declaration) and throws Refusal on
// the first fault.

#include "platform/spreadsheet/ooxml/CellAddress.h"
#include "platform/spreadsheet/ooxml/Package.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::ooxml {

enum class CellKind : std::uint8_t {
    Value,         // a constant or an empty (formatted) cell
    Normal,        // its own formula
    SharedMaster,  // the cell that holds a shared formula's text
    SharedChild,   // shows its shared formula moved by its offset from the master
    ArrayAnchor,   // top-left cell of a legacy array formula
    ArrayMember,   // another cell of a legacy array formula's range
    DynamicAnchor, // a dynamic-array formula (shown at its anchor only)
    DataTable,     // a cell of a what-if data table's range
};

inline constexpr std::uint32_t NoIndex = std::numeric_limits<std::uint32_t>::max();

struct CellRecord
{
    std::int32_t row = 0;
    std::int32_t column = 0;
    std::uint32_t begin = 0; // byte span of the <c> element in the inflated part
    std::uint32_t end = 0;   // (begin == end: the XML does not hold the cell)
    CellKind kind = CellKind::Value;
    // Normal, SharedMaster, ArrayAnchor, DynamicAnchor: index into texts; SharedChild: index into
    // shared; ArrayMember, DataTable: index into blocks.
    std::uint32_t ref = NoIndex;
};

struct SharedGroup
{
    std::int32_t masterRow = 0;
    std::int32_t masterColumn = 0;
    std::uint32_t text = NoIndex; // NoIndex until the master is seen
};

// A legacy array formula's range (text = the anchor's file form) or a data table's range
// (text = its display form "=TABLE(...)").
struct FormulaBlock
{
    CellRange range;
    bool dataTable = false;
    std::string text;
};

struct SheetModel
{
    std::string rootName;           // "worksheet", "dialogsheet", "macrosheet", ...
    std::vector<CellRecord> cells;  // in reading order
    std::vector<std::string> texts; // file forms of the cells' own formulas
    std::vector<SharedGroup> shared;
    std::vector<FormulaBlock> blocks;
    bool hasDimension = false;
    CellRange dimension;      // as the part states it
    std::int32_t lastRow = 0; // computed from the cells
    std::int32_t lastColumn = 0;
    // Whether `cells` holds every cell of the part. When not, it holds the formula cells and
    // the cells that legacy arrays and data tables cover, and nothing of the constant and empty
    // cells but their part in lastRow and lastColumn: a listing needs no more, and a sheet of
    // tens of millions of constants then costs no memory for them.
    bool valueCells = true;
};

// Cells that array and data-table ranges may cover on one sheet. A few bytes of XML can name a
// range of millions of cells, each of which gets a record; a range beyond this is refused rather
// than filling the memory.
inline constexpr std::uint64_t MaxRangeCells = 4'000'000;

// Scans a worksheet part. `dynamicArrayMetadata` is the workbook's cm table (Metadata.h).
// Throws Refusal, naming `partName`, when the part is damaged. `valueCells`: whether the model
// keeps the cells without formula (SheetModel::valueCells).
SheetModel scanWorksheet(std::string_view xml, const std::string& partName,
                         const std::vector<bool>& dynamicArrayMetadata, bool valueCells = true);

// The same scan with every tag read by its general path, without the quick path that reads the
// usual rows and cells. For tests and fuzzing, which check that both give the same model, or the
// same refusal, for every input.
SheetModel scanWorksheetGeneral(std::string_view xml, const std::string& partName,
                                const std::vector<bool>& dynamicArrayMetadata, bool valueCells = true);

// The same scan over a part handed over in chunks as it is inflated (PartInflater), which keeps
// only a chunk or two of the part in memory. Gives the model scanWorksheet gives, or throws the
// refusal it throws for what needs the whole model (array ranges too large, a shared formula
// without its master); std::nullopt for anything else it cannot settle: a fault in the XML, a
// part that does not inflate whole to `size` bytes with its CRC, a tag or text longer than the
// chunks' headroom. The caller then reads the part whole and scans it, which gives the exact
// refusal.
std::optional<SheetModel> scanWorksheetChunks(PartChunks& chunks, std::uint64_t size,
                                              const std::string& partName,
                                              const std::vector<bool>& dynamicArrayMetadata,
                                              bool valueCells = true);

// What the first bytes of a part (`prefix`) tell of its root element without scanning the rest:
// its local name ("worksheet", "dialogsheet", ...) when a start tag comes after nothing but a
// byte order mark, white space, processing instructions and comments; the empty text when a
// document type declaration comes first (scanWorksheet refuses such a part whatever follows);
// std::nullopt when the prefix does not settle it (something else comes first, or it ends
// before the root's name does).
std::optional<std::string> sniffRootName(std::string_view prefix);

// The constant a cell element holds, as text (for a cell without formula): its <v> text, or
// its inline string; `sharedStrings` resolves t="s".
std::string cellConstant(std::string_view cellElement, const std::vector<std::string>& sharedStrings);

} // namespace platform::ooxml
