/*
 * Writes workbook packages to a temporary folder for the link tests. linkedWorkbook builds a
 * one-sheet layout and, for each LinkSpec, an external link part, a workbook relationship to it
 * and, when the spec has a target, the part's own relationship to the linked file. It then patches
 * the generated workbook part so that its sheet list is followed by the matching references.
 * source writes a small workbook whose values depend on a number, for links to point at.
 */
#pragma once

// Workbooks with links to other workbooks, as the spreadsheet application writes them, and
// workbooks to link to.

#include "platform/spreadsheet/WriteFixtures.h"

#include <string>
#include <vector>

namespace writetest {

inline const char* const LinkPathType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLinkPath";

// One link of the linked workbook: either a DDE link (no target and no partXml), a book link built
// from sheets and sheetDataSet, or, when partXml is set, that XML taken whole.
struct LinkSpec
{
    std::string target;              // as the relationship stores it; "" for a DDE link
    std::vector<std::string> sheets; // the link's sheet names
    std::string sheetDataSet;        // the link's cache, as XML
    // When set, sheets and sheetDataSet are not used, and a relationships part is still written if
    // target is not empty.
    std::string partXml;             // the whole part instead, when set
    // Lets a test give the link relationship another type than the link path type.
    std::string relationshipType = LinkPathType;
};

// A workbook whose sheet holds `sheetData` and whose links are `links`, as the application
// writes them.
inline std::string linkedWorkbook(const TempFolder& folder, const std::string& name,
                                  const std::string& sheetData, const std::vector<LinkSpec>& links,
                                  const std::string& second = "")
{
    WorkbookLayout layout;
    layout.sheets = {{"Sheet1", sheetXml(sheetData, "A1:D9")}};
    if (!second.empty())
        layout.sheets.push_back({second, sheetXml("")});
    std::string references;
    // Link i is numbered n = i + 1, both in its part name and in its relationship id "rId7" + n
    // (link 1 gives rId71, link 12 gives rId712). These ids stay distinct from one another as long
    // as the layout's own ids do not start with rId7.
    for (std::size_t i = 0; i < links.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string part = "xl/externalLinks/externalLink" + n + ".xml";
        layout.extraWorkbookRels += "<Relationship Id=\"rId7" + n +
                                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                    "relationships/externalLink\" Target=\"externalLinks/externalLink" +
                                    n + ".xml\"/>";
        references += "<externalReference r:id=\"rId7" + n + "\"/>";
        std::string xml = links[i].partXml;
        // An empty target together with no partXml selects the DDE form, which has no
        // relationships part.
        if (xml.empty() && links[i].target.empty()) {
            xml = "<externalLink xmlns=\"" + std::string(MainNs) +
                  "\"><ddeLink ddeService=\"Reuters\" ddeTopic=\"IDN\"/></externalLink>";
        } else if (xml.empty()) {
            xml = "<externalLink xmlns=\"" + std::string(MainNs) + "\"><externalBook xmlns:r=\"" + RelNs +
                  "\" r:id=\"rId1\"><sheetNames>";
            for (const std::string& sheet : links[i].sheets)
                xml += "<sheetName val=\"" + sheet + "\"/>";
            xml += "</sheetNames>" + links[i].sheetDataSet + "</externalBook></externalLink>";
        }
        layout.extraParts.emplace_back(part, xml);
        // Only a link with a target gets a relationships part; its rId1 is the id the externalBook
        // element refers to.
        if (!links[i].target.empty())
            layout.extraParts.emplace_back(
                "xl/externalLinks/_rels/externalLink" + n + ".xml.rels",
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"" +
                    links[i].relationshipType + "\" Target=\"" + links[i].target +
                    "\" TargetMode=\"External\"/></Relationships>");
    }
    Parts parts = workbookParts(layout);
    // The externalReferences element goes right after </sheets> (9 characters replaced), the place
    // the application writes it. The patch is made only when there is at least one link.
    for (auto& [partName, bytes] : parts)
        if (partName == "xl/workbook.xml" && !references.empty())
            bytes.replace(bytes.find("</sheets>"), 9,
                          "</sheets><externalReferences>" + references + "</externalReferences>");
    const std::string path = folder.file(name);
    writeZip(path, parts);
    return path;
}

// A workbook to link to: Sheet1!A1 = value, and a second sheet.
inline std::string source(const TempFolder& folder, const std::string& name, int value,
                          const std::string& second)
{
    WorkbookLayout layout;
    // A1 holds value as a number and B1 the inline text "label " followed by value, so links to
    // several sources can tell them apart.
    layout.sheets = {{"Sheet1", sheetXml("<row r=\"1\"><c r=\"A1\"><v>" + std::to_string(value) +
                                         "</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>label " +
                                         std::to_string(value) + "</t></is></c></row>")},
                     {second, sheetXml("")}};
    return makeWorkbook(folder, name, layout);
}

inline std::string partOf(const std::string& path, const std::string& part)
{
    return PackageFile(path).read(part);
}

inline std::string dir(const TempFolder& folder)
{
    // Gives the folder with a trailing slash, so that a file name can be appended directly.
    return folder.path().string() + "/";
}

} // namespace writetest
