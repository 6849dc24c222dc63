/*
 * Builds zip packages for tests out of in-memory parts and reads them back. TestPackage keeps
 * named parts in the order they are added and writes them with libzip. workbook() puts content
 * types, package and workbook relationships, the workbook part and the sheet parts into one such
 * package. zipRecord, zipU32 and zipSet32 find and patch little-endian fields in the written
 * bytes, which TempFolder::writeBytes can then store. TempFolder gives one test a directory that
 * its destructor deletes, and listing() opens a file through the built-in engine and collects its
 * formula cells.
 */
#pragma once

// Small workbooks for tests, built from XML strings: a zip writer (libzip) and a builder for a
// minimal workbook around the given sheets. Files go into a temporary folder removed at the end.
// And what the built-in engine lists of such a workbook.

#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/CellAddress.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace testpackage {

// MainNs is the default namespace of the workbook and worksheet roots; RelNs is both the r: prefix
// and the stem of each relationship type (RelNs + "/" + kind); PackageRelNs is the namespace of
// every Relationships root.
inline const char* const MainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* const RelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const char* const PackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// A zip package: parts in the order they are added.
class TestPackage
{
public:
    // Duplicate names are not checked here; libzip's zip_file_add refuses a name already in the
    // archive, so a duplicate trips the index assertion in writeTo. A method of -1 means no
    // explicit method: libzip's default (deflate) is used.
    TestPackage& add(std::string name, std::string content, bool stored = false)
    {
        m_parts.push_back({std::move(name), std::move(content), stored, -1});
        return *this;
    }

    // Replaces a part's content (or adds it).
    TestPackage& set(const std::string& name, std::string content)
    {
        // Only the first part with this name is replaced; a part added here gets the default
        // compression.
        for (Part& part : m_parts)
            if (part.name == name) {
                part.content = std::move(content);
                return *this;
            }
        return add(name, std::move(content));
    }

    // Compresses a part with the given zip method (ZIP_CM_BZIP2, ...) instead of deflate.
    TestPackage& compress(const std::string& name, zip_int32_t method)
    {
        // Sets the method on every part of that name and does nothing if there is none; in writeTo
        // a stored part stays stored whatever method is set.
        for (Part& part : m_parts)
            if (part.name == name)
                part.method = method;
        return *this;
    }

    void remove(const std::string& name)
    {
        // Drops every part with this name; no match is not an error.
        std::erase_if(m_parts, [&](const Part& part) { return part.name == name; });
    }

    void writeTo(const std::filesystem::path& path) const
    {
        int error = 0;
        // ZIP_TRUNCATE replaces any file already at the path. The ASSERT macros return from
        // writeTo only, not from the calling test, so a caller goes on after a failure.
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr) << "libzip error " << error;
        for (const Part& part : m_parts) {
            // With freep 0, libzip does not free the buffer and reads it at zip_close, so each
            // part's content must stay unchanged until then; m_parts owns it for the whole call.
            zip_source_t* source = zip_source_buffer(archive, part.content.data(), part.content.size(), 0);
            zip_int64_t index = zip_file_add(archive, part.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            ASSERT_GE(index, 0) << zip_strerror(archive);
            // Example: stored true with method ZIP_CM_BZIP2 writes the part uncompressed; stored
            // false and method -1 skips the call.
            if (part.stored || part.method >= 0) {
                const zip_int32_t method = part.stored ? ZIP_CM_STORE : part.method;
                ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0), 0);
            }
        }
        // The archive is written only here; if this fails the file at the path may be missing or
        // incomplete.
        ASSERT_EQ(zip_close(archive), 0);
    }

    std::string bytes() const
    {
        // The name carries the process id, so test processes running side by side do not share a
        // file; calls within one process reuse the name, and the file is removed once read.
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("quillon-testpackage-" + std::to_string(::getpid()) + ".zip");
        writeTo(path);
        std::ifstream in(path, std::ios::binary);
        std::stringstream data;
        data << in.rdbuf();
        std::filesystem::remove(path);
        return data.str();
    }

private:
    struct Part
    {
        std::string name;
        std::string content;
        bool stored;
        zip_int32_t method = -1;
    };
    // The vector's order is the order of the entries in the archive.
    std::vector<Part> m_parts;
};

// A worksheet part around the given <sheetData> content; `after` follows </sheetData>.
// The zip's records, located in its bytes, for tests that damage a package where no zip writer
// would: `patch(bytes, record)` gets the offset of each central directory record whose name is
// `name`, and of its local header.
inline std::uint32_t zipU32(const std::string& b, std::size_t at)
{
    // Casting each char to unsigned char first keeps bytes 0x80 and above from sign-extending.
    // Bytes at..at+3 must lie inside b; nothing checks this.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

inline void zipSet32(std::string& b, std::size_t at, std::uint32_t value)
{
    // Writes the low byte first, the reverse of zipU32's reading.
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct ZipRecord
{
    // Both offsets count from the start of the package bytes.
    std::size_t central = 0; // the central directory record
    std::size_t local = 0;   // the local header
};

inline ZipRecord zipRecord(const std::string& bytes, const std::string& name)
{
    // Walks every central directory signature (PK\1\2). In the zip format the name length is 2
    // bytes at +28, the local header offset is 4 bytes at +42 and the name starts at +46.
    for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
         at = bytes.find("PK\x01\x02", at + 4)) {
        // The 32-bit read at +28 also takes in the extra field length, so only the low 16 bits are
        // kept.
        const std::size_t length = zipU32(bytes, at + 28) & 0xFFFF;
        // The length check makes this an exact match, so "xl/a.xml" does not match a record named
        // "xl/a.xml.rels".
        if (bytes.compare(at + 46, length, name) == 0 && length == name.size())
            return {at, zipU32(bytes, at + 42)};
    }
    // Non-fatal: the test goes on with both offsets 0, so later patches land at the start of the
    // bytes.
    ADD_FAILURE() << "no zip entry " << name;
    return {};
}

inline std::string sheetXml(const std::string& sheetData, const std::string& after = "",
                            const std::string& before = "")
{
    // before goes inside <worksheet> ahead of <sheetData> (for example <dimension>); after follows
    // </sheetData> (for example <mergeCells>).
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"") +
           MainNs + "\" xmlns:r=\"" + RelNs + "\">" + before + "<sheetData>" + sheetData + "</sheetData>" +
           after + "</worksheet>";
}

struct Sheet
{
    Sheet(std::string sheetName, std::string sheetXml, std::string sheetKind = "worksheet",
          std::string sheetState = "",
          std::vector<std::pair<std::string, std::string>> sheetRelationships = {})
        : name(std::move(sheetName)), xml(std::move(sheetXml)), kind(std::move(sheetKind)),
          state(std::move(sheetState)), relationships(std::move(sheetRelationships))
    {}

    std::string name;
    std::string xml;   // the part's content
    std::string kind;  // relationship kind: worksheet, chartsheet, dialogsheet, xlMacrosheet
    std::string state; // "", "hidden", "veryHidden"
    std::vector<std::pair<std::string, std::string>> relationships; // (kind, target from the sheet)
};

// A workbook of the given sheets: content types, package and workbook relationships,
// xl/workbook.xml, xl/worksheets/sheetN.xml. `workbookExtra` goes inside <workbook> after
// <sheets>; `workbookRelationships` are extra (id, kind, target) of the workbook part.
inline TestPackage workbook(const std::vector<Sheet>& sheets, const std::string& workbookExtra = "",
                            const std::vector<std::vector<std::string>>& workbookRelationships = {})
{
    // Only the workbook part gets an override; sheet and other .xml parts fall under the
    // application/xml default.
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "</Types>";
    std::string book = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") + MainNs +
                       "\" xmlns:r=\"" + RelNs + "\"><sheets>";
    std::string rels = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"") +
                       PackageRelNs + "\">";
    TestPackage package;
    std::vector<std::pair<std::string, std::string>> sheetParts;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const Sheet& sheet = sheets[i];
        std::string n = std::to_string(i + 1);
        // Any kind not listed here, worksheet included, goes to the worksheets folder.
        std::string folder = sheet.kind == "chartsheet"     ? "chartsheets"
                             : sheet.kind == "xlMacrosheet" ? "macrosheets"
                             : sheet.kind == "dialogsheet"  ? "dialogsheets"
                                                            : "worksheets";
        // Sheets are numbered from 1, and sheetId and r:id share that number, so rId1..rIdN belong
        // to the sheets; an id from workbookRelationships in that range repeats a sheet's id.
        book += "<sheet name=\"" + sheet.name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
                (sheet.state.empty() ? "" : " state=\"" + sheet.state + "\"") + "/>";
        // Targets are relative to xl/, for example worksheets/sheet1.xml.
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + RelNs + "/" + sheet.kind + "\" Target=\"" +
                folder + "/sheet" + n + ".xml\"/>";
        // Example: a chartsheet in second place becomes xl/chartsheets/sheet2.xml, with its
        // relationships in xl/chartsheets/_rels/sheet2.xml.rels.
        sheetParts.push_back({"xl/" + folder + "/sheet" + n + ".xml", sheet.xml});
        if (!sheet.relationships.empty()) {
            // A sheet's relationships are numbered rId1 onward in list order, on their own.
            std::string sheetRels = std::string("<Relationships xmlns=\"") + PackageRelNs + "\">";
            for (std::size_t k = 0; k < sheet.relationships.size(); ++k)
                sheetRels += "<Relationship Id=\"rId" + std::to_string(k + 1) + "\" Type=\"" + RelNs + "/" +
                             sheet.relationships[k].first + "\" Target=\"" + sheet.relationships[k].second +
                             "\"/>";
            sheetParts.push_back(
                {"xl/" + folder + "/_rels/sheet" + n + ".xml.rels", sheetRels + "</Relationships>"});
        }
    }
    // Each entry is read as r[0] id, r[1] kind, r[2] target, so it needs at least three strings.
    for (const auto& r : workbookRelationships)
        rels +=
            "<Relationship Id=\"" + r[0] + "\" Type=\"" + RelNs + "/" + r[1] + "\" Target=\"" + r[2] + "\"/>";
    book += "</sheets>" + workbookExtra + "</workbook>";
    rels += "</Relationships>";
    package.add("[Content_Types].xml", types);
    package.add("_rels/.rels", std::string("<Relationships xmlns=\"") + PackageRelNs +
                                   "\"><Relationship Id=\"rId1\" Type=\"" + RelNs +
                                   "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    package.add("xl/workbook.xml", book);
    package.add("xl/_rels/workbook.xml.rels", rels);
    // Sheet parts come after the four workbook-level parts, each sheet followed by its
    // relationships part.
    for (auto& [name, content] : sheetParts)
        package.add(name, content);
    return package;
}

// A temporary folder for one test, removed with it.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself and creates the directory;
        // std::string::data() is writable from C++17 on.
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code error;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(m_path, error);
    }
    // Copying is deleted so that only one object deletes the folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path path(const std::string& name) const { return std::filesystem::path(m_path) / name; }

    std::string write(const std::string& name, const TestPackage& package) const
    {
        package.writeTo(path(name));
        return path(name).string();
    }

    std::string writeBytes(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is returned.
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name).string();
    }

private:
    std::string m_path;
};

// "Sheet!A1=formula" for every formula cell the built-in engine lists, in its order.
inline std::vector<std::string> listing(const std::string& path)
{
    // The book reference is valid only while application lives, so all rows are gathered inside
    // this function.
    platform::ooxml::BuiltInApplication application;
    auto& book = application.open(path, false);
    std::vector<std::string> rows;
    // Worksheets are numbered from 1 to worksheetCount inclusive.
    for (std::int32_t i = 1; i <= book.worksheetCount(); ++i) {
        auto& sheet = book.worksheet(i);
        sheet.forEachFormulaCell([&](const platform::spreadsheet::FormulaCell& cell) {
            // Each entry is the sheet name, "!", the cell address, then the formula text just as
            // the engine gives it.
            rows.push_back(sheet.name() + "!" + platform::ooxml::cellAddress(cell.row, cell.column) +
                           cell.formula);
            // Returning true keeps the walk going to the last formula cell.
            return true;
        });
    }
    return rows;
}

} // namespace testpackage
