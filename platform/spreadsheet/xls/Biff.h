#pragma once

// The records of an Excel 97-2003 (BIFF8) or Excel 5.0/95 (BIFF5) Workbook stream: the walk over
// them (a record and its CONTINUE records joined), and what the workbook globals say about the
// sheets, names and links that formulas refer to. Bytes in, no file access.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::xls {

// A Workbook stream this program cannot read, with the reason in a user's words ("it is
// encrypted", "a record runs past the end of the stream").
class BiffError : public std::runtime_error
{
public:
    explicit BiffError(const std::string& reason) : std::runtime_error(reason) {}
};

namespace record {
constexpr std::uint16_t Formula = 0x0006;
constexpr std::uint16_t Eof = 0x000A;
constexpr std::uint16_t Continue = 0x003C;
constexpr std::uint16_t ExternSheet = 0x0017;
constexpr std::uint16_t Name = 0x0018;
constexpr std::uint16_t FilePass = 0x002F;
constexpr std::uint16_t ExternName = 0x0023;
constexpr std::uint16_t BoundSheet = 0x0085;
constexpr std::uint16_t Dimensions = 0x0200;
constexpr std::uint16_t Array = 0x0221;
constexpr std::uint16_t Table = 0x0236;
constexpr std::uint16_t SupBook = 0x01AE;
constexpr std::uint16_t SharedFormula = 0x04BC;
constexpr std::uint16_t Bof = 0x0809;
constexpr std::uint16_t CodePage = 0x0042;
} // namespace record

// One record: its type, where its header starts in the stream, and its data with the data of the
// CONTINUE records after it joined on (`pieces()` gives where each CONTINUE piece begins within
// `data`; none for a record without any). The data of a record without CONTINUE records is a view
// into the stream it was read from; joined data is kept by the record itself.
struct Record
{
    struct Joined
    {
        std::string data;
        std::vector<std::size_t> pieces;
    };
    std::uint16_t type = 0;
    std::size_t offset = 0; // of the first header in the stream
    std::size_t end = 0;    // past the last CONTINUE
    std::string_view data;
    std::shared_ptr<const Joined> joined; // where CONTINUE records were joined

    const std::vector<std::size_t>& pieces() const
    {
        static const std::vector<std::size_t> none;
        return joined ? joined->pieces : none;
    }
};

// Every record of the stream in order; their data refers to `stream`, which must outlive them. A
// record that runs past the end of the stream is an error (the stream is cut short); bytes after
// the last whole record that cannot be a record are left.
std::vector<Record> readRecords(std::string_view stream);

enum class SheetKind { Worksheet, MacroSheet, DialogSheet, Chart, VisualBasicModule };

struct SheetEntry
{
    std::string name;
    SheetKind kind = SheetKind::Worksheet;
    bool hidden = false;
    std::uint32_t streamOffset = 0; // of the sheet's BOF
};

// One SUPBOOK: this workbook, the add-in functions, or another workbook with its sheets.
struct LinkedBook
{
    enum class Kind { Self, AddIns, External, Other } kind = Kind::Other;
    std::string path;                // External: the address as stored, decoded to a file path
    std::vector<std::string> sheets; // External
    std::vector<std::string> names;  // EXTERNNAME records after it, in order
    std::size_t linkNumber = 0;      // External: 1-based, in SUPBOOK order among external books
};

// An EXTERNSHEET entry.
struct ExternSheetEntry
{
    std::uint16_t book = 0;
    std::int16_t firstSheet = 0;
    std::int16_t lastSheet = 0;
};

struct DefinedName
{
    std::string name;        // as formulas write it (_xlnm. names without the prefix)
    std::uint16_t scope = 0; // 0: the workbook, else the 1-based sheet
};

// What the workbook globals say.
struct Globals
{
    int biffVersion = 8; // 8, or 5 for Excel 5.0/95
    std::uint16_t codePage = 1252;
    std::vector<SheetEntry> sheets;
    std::vector<DefinedName> names;
    std::vector<LinkedBook> books;
    std::vector<ExternSheetEntry> externSheets;
    // The BIFF5 EXTERNSHEET list (each entry a sheet of this workbook or an encoded address).
    std::vector<std::string> biff5ExternSheets;
};

// The globals of the stream (records up to the globals' EOF). Throws BiffError when the stream
// is no workbook globals, is encrypted, or is cut short.
Globals readGlobals(const std::vector<Record>& records);

// A BIFF8 XLUnicodeString (16-bit length) or ShortXLUnicodeString (8-bit) at `at` in `data`, as
// UTF-8; `at` moves past it. Strings that run over the end of a CONTINUE piece are read as the
// format continues them. Throws BiffError when the data ends first.
std::string readUnicodeString(const Record& record, std::size_t& at, bool shortLength);
std::string readUnicodeString(std::string_view data, std::size_t& at, bool shortLength);
// `count` characters of a string body (flags byte first), as UTF-8.
std::string readStringBody(std::string_view data, std::size_t& at, std::size_t count);

// "worksheet", "macro sheet", "dialog sheet", "chart".
std::string_view kindName(SheetKind kind);

// Code-page bytes (BIFF5 strings: Windows-1252, else Latin-1) as UTF-8.
std::string codePageToUtf8(std::string_view bytes, std::uint16_t codePage);

std::uint16_t u16(std::string_view data, std::size_t at);
std::uint32_t u32(std::string_view data, std::size_t at);

} // namespace platform::xls
