/*
 * Builds small workbooks for the write-back tests and compares packages before and after an edit.
 * A WorkbookLayout describes the sheets and any extra parts; workbookParts turns it into part
 * names and contents, writeZip writes them through TestPackage, and makeWorkbook places the file
 * in a TempFolder, whose folder is deleted with the object, so its paths are only good while it
 * lives. For comparison, PackageFile reads a saved package through the engine's own Package.
 * splitCells and changedCells compare one sheet part cell by cell, and expectCarriedOver compares
 * the raw zip records of the parts an edit must not touch.
 */
#pragma once

// Small workbooks for the write-back tests, built from XML strings into real files in a
// temporary folder, and the part-by-part comparison of a package before and after an edit.

#include "platform/spreadsheet/ooxml/Package.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"

#include "TestPackage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace writetest {

namespace fs = std::filesystem;

// A saved package read back through the engine's own zip layer, for comparing packages.
class PackageFile
{
public:
    // Opens the package once and owns it; every accessor reads from it.
    explicit PackageFile(const std::string& path) : m_package(platform::ooxml::Package::openFile(path)) {}

    const std::vector<platform::ooxml::ZipEntry>& entries() const { return m_package->entries(); }
    const platform::ooxml::ZipEntry* find(std::string_view name) const { return m_package->find(name); }
    std::string read(const platform::ooxml::ZipEntry& entry) const { return m_package->read(entry); }
    std::string read(std::string_view name) const { return m_package->read(name); }
    // The whole archive as stored; expectCarriedOver slices it with each entry's localOffset and
    // recordEnd.
    const std::string& bytes() const { return m_package->bytes(); }

private:
    std::unique_ptr<platform::ooxml::Package> m_package;
};

class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "quillon-write-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer and creates a folder with that unique name,
        // which is why the pattern is built as a mutable string first.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // Deletes the folder and everything in it. Errors are swallowed so that the destructor
        // does not throw.
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }
    // Only joins the name to the folder; nothing is created.
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    // Names in the folder, hidden ones included.
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        // Not recursive: only the folder's direct entries.
        for (const auto& e : fs::directory_iterator(m_path))
            out.insert(e.path().filename().string());
        return out;
    }

private:
    fs::path m_path;
};

using Parts = std::vector<std::pair<std::string, std::string>>;

// A zip written by libzip, so that the writer under test copies another writer's entries:
// deflated, except images, stored as many writers store them.
inline void writeZip(const std::string& path, const Parts& parts)
{
    testpackage::TestPackage package;
    for (const auto& [name, content] : parts)
        package.add(name, content, name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0);
    package.writeTo(path);
}

inline std::string readBytes(const std::string& path)
{
    // Reads the whole file in binary mode, so CR LF pairs come back unchanged.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline const char* const MainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* const RelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// sheetData is placed verbatim between <sheetData> and </sheetData>. The dimension ref defaults to
// A1:C3.
inline std::string sheetXml(const std::string& sheetData, const std::string& dimension = "A1:C3")
{
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet xmlns=\"") +
           MainNs + "\" xmlns:r=\"" + RelNs + "\"><dimension ref=\"" + dimension +
           "\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetData>" + sheetData +
           "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
           "footer=\"0.3\"/></worksheet>";
}

struct WorkbookLayout
{
    std::vector<std::pair<std::string, std::string>> sheets; // name, sheet part XML
    // When true, a calc chain part with one entry for B1 is added, with its content-type override
    // and a workbook relationship rId90.
    bool calcChain = true;
    std::string calcPr = "<calcPr calcId=\"191029\"/>";
    std::string workbookContentType =
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
    // Appended after every generated part, in order, with no content type of their own beyond what
    // extraDefaults supplies.
    Parts extraParts;          // added as they are (vbaProject.bin and the like)
    std::string extraDefaults; // more <Default> elements for [Content_Types].xml
    std::string extraWorkbookRels;
};

// Parts come out in this order: content types, root rels, app.xml, workbook.xml, workbook rels,
// the sheets, the calc chain, then extraParts. Sheet i (from 0) gets number i+1 as its part name,
// sheetId and rId, so the second sheet is xl/worksheets/sheet2.xml with rId2. The calc chain's
// rId90 meets a sheet's id only from 90 sheets up.
inline Parts workbookParts(const WorkbookLayout& layout)
{
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
        "Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
        layout.extraDefaults + "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
        layout.workbookContentType + "\"/>";
    std::string sheets;
    std::string rels = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    Parts parts;
    for (std::size_t i = 0; i < layout.sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        types +=
            "<Override PartName=\"/xl/worksheets/sheet" + n +
            ".xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        sheets +=
            "<sheet name=\"" + layout.sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet" +
                n + ".xml\"/>";
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml", layout.sheets[i].second);
    }
    if (layout.calcChain) {
        types +=
            "<Override PartName=\"/xl/calcChain.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>";
        rels += "<Relationship Id=\"rId90\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain\" "
                "Target=\"calcChain.xml\"/>";
        parts.emplace_back("xl/calcChain.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                                           "standalone=\"yes\"?>\r\n<calcChain xmlns=\"") +
                                                   MainNs + "\"><c r=\"B1\" i=\"1\"/></calcChain>");
    }
    types +=
        "<Override PartName=\"/docProps/app.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/></Types>";
    // Extra relationships are appended verbatim after the sheet and calc chain ones.
    rels += layout.extraWorkbookRels + "</Relationships>";
    Parts all;
    all.emplace_back("[Content_Types].xml", types);
    all.emplace_back("_rels/.rels",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                     "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                     "officeDocument\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" "
                     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                     "extended-properties\" Target=\"docProps/app.xml\"/></Relationships>");
    all.emplace_back("docProps/app.xml",
                     "<?xml version=\"1.0\"?><Properties "
                     "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "extended-properties\"><Application>Test</Application></Properties>");
    all.emplace_back("xl/workbook.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                                    "standalone=\"yes\"?>\r\n<workbook xmlns=\"") +
                                            MainNs + "\" xmlns:r=\"" + RelNs +
                                            "\"><workbookPr/><bookViews><workbookView/></bookViews><sheets>" +
                                            sheets + "</sheets>" + layout.calcPr + "</workbook>");
    all.emplace_back("xl/_rels/workbook.xml.rels", rels);
    for (auto& p : parts)
        all.push_back(std::move(p));
    for (const auto& p : layout.extraParts)
        all.push_back(p);
    return all;
}

// Returns the full path of the new file inside the folder.
inline std::string makeWorkbook(const TempFolder& folder, const std::string& name,
                                const WorkbookLayout& layout)
{
    const std::string path = folder.file(name);
    writeZip(path, workbookParts(layout));
    return path;
}

// The <c> elements of a sheet part by address, and the rest of the part with them taken out.
struct SheetCells
{
    std::map<std::string, std::string> cells;
    std::string skeleton;
};

// Walks the tags. For each <c> start or empty tag, the element runs to the tag's end if empty, or
// to the end skipElement returns otherwise. Its text is stored under its r attribute, with "?"
// when r is absent, and a later cell with the same key overwrites an earlier one. Text between
// cells goes to the skeleton, so "<row><c r=\"A1\"/></row>" gives A1 = "<c r=\"A1\"/>" and
// skeleton "<row></row>".
inline SheetCells splitCells(const std::string& sheet)
{
    using platform::ooxml::xml::Tag;
    SheetCells out;
    platform::ooxml::xml::TagScanner scanner(sheet);
    Tag tag;
    std::size_t copied = 0;
    while (scanner.next(tag)) {
        if ((tag.kind == Tag::Start || tag.kind == Tag::Empty) && tag.is("c")) {
            const std::size_t end = tag.kind == Tag::Empty ? tag.end : scanner.skipElement(tag).end;
            out.cells[std::string(tag.attribute("r").value_or("?"))] =
                sheet.substr(tag.begin, end - tag.begin);
            out.skeleton += sheet.substr(copied, tag.begin - copied);
            copied = end;
        }
    }
    // Copies whatever follows the last cell, or the whole part when there is no cell.
    out.skeleton += sheet.substr(copied);
    return out;
}

// The addresses whose <c> elements differ between two versions of a sheet part (added,
// removed or changed).
inline std::set<std::string> changedCells(const std::string& before, const std::string& after)
{
    // Only the cell maps are compared; a change in the skeleton, such as a row attribute, is not
    // reported.
    const SheetCells b = splitCells(before);
    const SheetCells a = splitCells(after);
    std::set<std::string> changed;
    for (const auto& [r, element] : b.cells)
        if (!a.cells.count(r) || a.cells.at(r) != element)
            changed.insert(r);
    for (const auto& [r, element] : a.cells)
        if (!b.cells.count(r))
            changed.insert(r);
    return changed;
}

// Every entry of `before` that is not in `mayChange` is in `after` with the very same stored
// bytes (local header, compressed data, descriptor): copied, not recompressed.
inline void expectCarriedOver(const std::string& before, const std::string& after,
                              const std::set<std::string>& mayChange)
{
    // Reopens both packages to compare their zip records, not their decompressed contents.
    const PackageFile b(before);
    const PackageFile a(after);
    for (const auto& e : b.entries()) {
        if (mayChange.count(e.partName))
            continue;
        const auto* other = a.find(e.partName);
        // A dropped entry stops this function, since ASSERT returns from it.
        ASSERT_NE(other, nullptr) << e.partName << " was dropped";
        // Compares the raw record from the local header to the record's end, so a part that was
        // recompressed fails even if its content is the same.
        EXPECT_EQ(b.bytes().substr(e.localOffset, e.recordEnd - e.localOffset),
                  a.bytes().substr(other->localOffset, other->recordEnd - other->localOffset))
            << e.partName << " was not copied byte for byte";
    }
}

} // namespace writetest
