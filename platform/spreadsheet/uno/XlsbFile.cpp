/*
 * Reads the boolean and error constants of each sheet of an Excel binary package (.xlsb). The root
 * relationships name the workbook part, whose BundleSheet records give each sheet's name and
 * relationship id. The workbook's own relationships map that id to the sheet's part. Each sheet
 * part's row and cell records then fill that sheet's constants. Sheets come back in the workbook's
 * order, and a sheet whose part is absent or fails to read keeps no constants.
 */
#include "platform/spreadsheet/uno/XlsbFile.h"

#include "platform/spreadsheet/common/ErrorCode.h"
#include "platform/spreadsheet/common/Utf8.h"
#include "platform/zip/Package.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <string_view>

namespace platform::libreoffice {

namespace {

// The record types read here.
constexpr std::uint32_t RowHeader = 0;     // starts a row: its index
constexpr std::uint32_t CellError = 3;     // a cell holding an error constant
constexpr std::uint32_t CellBool = 4;      // a cell holding a boolean constant
constexpr std::uint32_t BundleSheet = 156; // a sheet of the workbook: its relationship and name

// The bounds of a sheet: rows 0 to 1048575, columns 0 to 16383. RowCount also stands for "no row
// yet" in readSheet.
constexpr std::uint32_t RowCount = 1048576;
constexpr std::uint32_t ColumnCount = 16384;

// A little-endian 32-bit value; the caller must make sure four bytes exist at `at`.
std::uint32_t u32(std::string_view data, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

// Calls visit(type, data) for each record of a part, in order. A record's type takes one or two
// bytes and its size one to four, seven bits each, the high bit saying another byte follows. The
// walk ends at the first record that does not fit in the part.
template <typename Visit> void forEachRecord(std::string_view part, Visit visit)
{
    std::size_t at = 0;
    while (at < part.size()) {
        // A two-byte type keeps seven bits of each byte. For example, 0x9C 0x01 gives 0x1C | 1 <<
        // 7 = 156, a BundleSheet.
        std::uint32_t type = static_cast<unsigned char>(part[at++]);
        if (type & 0x80) {
            if (at >= part.size())
                return;
            type = (type & 0x7F) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(part[at++]) & 0x7F) << 7);
        }
        // The size is built the same way, lowest seven bits first. For example, 0x85 0x02 gives 5
        // | 2 << 7 = 261.
        std::uint32_t size = 0;
        for (int i = 0;; ++i) {
            if (at >= part.size())
                return;
            const auto byte = static_cast<unsigned char>(part[at++]);
            size |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80))
                break;
            if (i == 3)
                return; // a size of more than four bytes: not a record
        }
        // The size is compared with what is left, not added to `at`, so a huge size cannot
        // overflow past the end.
        if (size > part.size() - at)
            return;
        visit(type, part.substr(at, size));
        at += size;
    }
}

// A length-prefixed UTF-16 string at `at` as UTF-8; advances `at`. nullopt when it does not fit
// or is the null string (a count of 0xFFFFFFFF).
std::optional<std::string> wideString(std::string_view data, std::size_t& at)
{
    // `at` must not exceed the size. When the count does not fit, `at` has already moved past the
    // count. A count of 0xFFFFFFFF always fails this test, so the null string also returns
    // nullopt.
    if (data.size() - at < 4)
        return std::nullopt;
    const std::uint32_t count = u32(data, at);
    at += 4;
    if (count > (data.size() - at) / 2)
        return std::nullopt;
    std::string out;
    for (std::uint32_t i = 0; i < count; ++i, at += 2) {
        std::uint32_t unit = static_cast<unsigned char>(data[at]) |
                             static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8;
        // A high surrogate followed by a low one makes one code point. For example, D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The test i + 1 < count keeps the low
        // unit inside the checked data.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) {
            const std::uint32_t low = static_cast<unsigned char>(data[at + 2]) |
                                      static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3]))
                                          << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
                at += 2;
            }
        }
        if (unit >= 0xD800 && unit < 0xE000)
            unit = 0xFFFD; // a lone surrogate
        spreadsheet::common::appendUtf8(out, unit);
    }
    return out;
}

// Code 0x2B is named here before the shared table is asked. Any code the table does not know
// becomes "#N/A".
std::string errorText(unsigned char code)
{
    if (code == 0x2B)
        return "#GETTING_DATA";
    const char* text = spreadsheet::common::errorCodeText(code);
    return text != nullptr ? text : "#N/A";
}

// ---- relationships: the few attributes needed, read from the part's text ----

struct Relationship
{
    std::string id, type, target;
    bool external = false;
};

// Decodes only the five named XML entities and numeric references. An '&' with no later ';' stays
// as it is, and an unknown entity is copied whole.
std::string unescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
        if (end == std::string_view::npos) {
            out += text[i];
            continue;
        }
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp")
            out += '&';
        else if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "quot")
            out += '"';
        else if (entity == "apos")
            out += '\'';
        else if (entity.size() > 1 && entity.size() < 10 && entity[0] == '#') {
            // At most eight digits reach this point, so even a hex value cannot overflow 32 bits.
            // A bad digit, or a value above 0x10FFFF, becomes U+FFFD.
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            std::uint32_t code = 0;
            for (char c : entity.substr(hex ? 2 : 1)) {
                const int digit = c >= '0' && c <= '9'          ? c - '0'
                                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1;
                if (digit < 0) {
                    code = 0xFFFD;
                    break;
                }
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            }
            spreadsheet::common::appendUtf8(out, code > 0x10FFFF ? 0xFFFD : code);
        } else {
            out.append(text.substr(i, end - i + 1));
        }
        i = end;
    }
    return out;
}

// Scans the text rather than parsing XML. Attributes are read up to the element's first '>'. Only
// the unprefixed names Id, Type, Target and TargetMode count, and a repeated attribute keeps its
// last value.
std::vector<Relationship> relationships(std::string_view xml)
{
    std::vector<Relationship> out;
    for (std::size_t at = xml.find("Relationship"); at != std::string_view::npos;
         at = xml.find("Relationship", at + 1)) {
        // The element itself (<Relationship or <r:Relationship), not the <Relationships root.
        const bool opens = at > 0 && (xml[at - 1] == '<' || xml[at - 1] == ':');
        // The character after the twelve letters of "Relationship" must be whitespace. This
        // excludes the <Relationships root and any element with no attributes.
        if (!opens || at + 12 >= xml.size() ||
            (xml[at + 12] != ' ' && xml[at + 12] != '\t' && xml[at + 12] != '\r' && xml[at + 12] != '\n'))
            continue;
        const std::size_t end = xml.find('>', at);
        if (end == std::string_view::npos)
            break;
        Relationship relationship;
        std::size_t i = at + 12;
        while (i < end) {
            const std::size_t equals = xml.find('=', i);
            if (equals == std::string_view::npos || equals >= end)
                break;
            std::string_view name = xml.substr(i, equals - i);
            name.remove_prefix(std::min(name.find_first_not_of(" \t\r\n"), name.size()));
            name = name.substr(0, name.find_first_of(" \t\r\n"));
            const std::size_t open = xml.find_first_of("\"'", equals);
            if (open == std::string_view::npos || open >= end)
                break;
            const std::size_t close = xml.find(xml[open], open + 1);
            if (close == std::string_view::npos || close >= end)
                break;
            const std::string value = unescaped(xml.substr(open + 1, close - open - 1));
            if (name == "Id")
                relationship.id = value;
            else if (name == "Type")
                relationship.type = value;
            else if (name == "Target")
                relationship.target = value;
            else if (name == "TargetMode")
                relationship.external = value == "External";
            i = close + 1;
        }
        out.push_back(std::move(relationship));
        // The search resumes after this element's '>'.
        at = end;
    }
    return out;
}

// The part a relationship of `source` leads to ("xl/workbook.bin" + "worksheets/sheet1.bin").
std::string resolved(const std::string& source, const std::string& target)
{
    // A target starting with '/' is taken from the package root; any other target is relative to
    // the source's folder. An empty source has no slash, so rfind + 1 is 0 and a root target is
    // used as it is.
    std::string path = !target.empty() && target.front() == '/'
                           ? target.substr(1)
                           : source.substr(0, source.rfind('/') + 1) + target;
    // Splits on '/', dropping empty and "." segments. Each ".." removes the segment before it, and
    // a ".." at the root is dropped. For example, "xl/../customXml/item1.xml" becomes
    // "customXml/item1.xml".
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The test uses <= so that the segment after the last slash is also taken.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string segment = path.substr(start, slash - start);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& segment : segments)
        out += (out.empty() ? "" : "/") + segment;
    return out;
}

// The relationships of a part, from the part beside it in _rels/; none when it has no such part.
std::vector<Relationship> relationshipsOf(const zip::Package& package, const std::string& part)
{
    // For the root part "" this looks up "_rels/.rels". For "xl/workbook.bin" it looks up
    // "xl/_rels/workbook.bin.rels".
    const std::size_t slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
    const zip::ZipEntry* entry = package.find(folder + "_rels/" + name + ".rels");
    return entry == nullptr ? std::vector<Relationship>() : relationships(package.read(*entry));
}

bool endsWith(const std::string& text, std::string_view tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Cells before the first row header are skipped, because row stays RowCount. A header with an
// out-of-range index also skips the cells that follow it until the next valid header. A repeated
// cell keeps its last value.
void readSheet(std::string_view part, XlsbSheet& sheet)
{
    std::uint32_t row = RowCount; // none yet
    forEachRecord(part, [&](std::uint32_t type, std::string_view data) {
        if (type == RowHeader && data.size() >= 4) {
            row = u32(data, 0);
        } else if ((type == CellBool || type == CellError) && data.size() >= 9 && row < RowCount) {
            // The column is at offset 0 and the value byte at offset 8. Both are stored from 1, so
            // row 0 column 2 becomes (1, 3).
            const std::uint32_t column = u32(data, 0);
            if (column >= ColumnCount)
                return;
            const auto value = static_cast<unsigned char>(data[8]);
            sheet.constants[{static_cast<std::int32_t>(row + 1), static_cast<std::int32_t>(column + 1)}] =
                type == CellBool ? (value != 0 ? "TRUE" : "FALSE") : errorText(value);
        }
    });
}

std::optional<std::vector<XlsbSheet>> sheetsOf(const zip::Package& package)
{
    std::string workbook;
    // The last internal officeDocument relationship wins. When there is none, the usual part name
    // is tried instead.
    for (const Relationship& relationship : relationshipsOf(package, ""))
        if (endsWith(relationship.type, "/officeDocument") && !relationship.external)
            workbook = resolved("", relationship.target);
    if (workbook.empty())
        workbook = "xl/workbook.bin";
    const zip::ZipEntry* workbookEntry = package.find(workbook);
    if (workbookEntry == nullptr || !endsWith(zip::partKey(workbook), ".bin"))
        return std::nullopt;

    std::vector<Relationship> parts = relationshipsOf(package, workbook);
    std::vector<XlsbSheet> sheets;
    std::vector<std::string> sheetParts;
    forEachRecord(package.read(*workbookEntry), [&](std::uint32_t type, std::string_view data) {
        if (type != BundleSheet)
            return;
        std::size_t at = 8; // after the sheet's visibility and its tab id
        if (data.size() < at)
            return;
        // When the id does not fit, this record alone is checked for the null count. Any other
        // failure, such as truncation, drops the sheet.
        const std::optional<std::string> id = wideString(data, at);
        if (!id) {
            // the null string: the sheet has no part; its name follows the count
            if (data.size() < 12 || u32(data, 8) != 0xFFFFFFFFu)
                return;
            at = 12;
        }
        std::optional<std::string> name = wideString(data, at);
        if (!name)
            return;
        std::string part;
        // If no internal relationship has this id, the part stays empty. The sheet is still
        // listed, with no constants.
        if (id)
            for (const Relationship& relationship : parts)
                if (relationship.id == *id && !relationship.external)
                    part = resolved(workbook, relationship.target);
        // sheets and sheetParts grow together, so the same index gives a sheet and its part.
        sheets.push_back({std::move(*name), {}});
        sheetParts.push_back(std::move(part));
    });
    // Each sheet part is read after the walk over the workbook. A part whose reading throws leaves
    // only that sheet short; the other sheets are still read.
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const zip::ZipEntry* entry = sheetParts[i].empty() ? nullptr : package.find(sheetParts[i]);
        if (entry == nullptr)
            continue;
        try {
            readSheet(package.read(*entry), sheets[i]);
        } catch (const std::exception&) {
            // a damaged part: LibreOffice says what it makes of it
        }
    }
    return sheets;
}

} // namespace

// Any exception while opening the package or reading it, including bytes that are not a zip file,
// gives nullopt.
std::optional<std::vector<XlsbSheet>> xlsbSheets(std::string bytes)
{
    try {
        return sheetsOf(*zip::Package::fromBytes(std::move(bytes)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The same as xlsbSheets, reading the package from the file at `path`.
std::optional<std::vector<XlsbSheet>> readXlsbSheets(const std::string& path)
{
    try {
        return sheetsOf(*zip::Package::openFile(path));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace platform::libreoffice
