#pragma once

// Writing links to other workbooks into a package: the target text a link's relationship stores
// for a path, the externalLink part and its relationships, and the entries that the workbook
// part, its relationships and the content types need for a new link. Every change to an existing
// part splices its bytes, so that the rest of it stays as it was.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ooxml {

// The text a link's relationship stores for the workbook at `path`, as the spreadsheet
// application writes it for that kind of path: a workbook beside this one by its name
// ("Book.xlsx"), one below this workbook's folder relative to it ("Data/Book.xlsx"), another
// absolute path as it is ("/data/q1/Book.xlsx"), a drive or network path as a file address
// ("file:///C:\Data\Book.xlsx", "file:///\\server\share\Book.xlsx"). Spaces, "%" and "#" are
// percent-encoded. `workbookFolder` is this workbook's folder with its closing separator.
std::string storedLinkTarget(std::string_view path, std::string_view workbookFolder);

// The same for a target that should be written relative to `workbookFolder` where it can be,
// with ".." steps out of the folder as needed ("../Data/Book.xlsx"); drive and network paths,
// and paths on another root, stay absolute.
std::string storedRelativeLinkTarget(std::string_view path, std::string_view workbookFolder);

// Whether a stored target is relative to the workbook's folder (no root, no drive, no address).
bool isRelativeLinkTarget(std::string_view stored);

// The local file a link's path (as formulas show it, LinkTargetPath) names on this machine, or
// "" when it names none here (a drive, network or web address).
std::string localLinkFile(std::string_view shownPath);

// The names of the sheets of the workbook at `file`, in tab order, when it is a workbook this
// program reads itself (.xlsx, .xlsm, .xltx, .xltm) that exists and opens; nullopt otherwise.
std::optional<std::vector<std::string>> readLinkedSheetNames(const std::string& file);

// The externalLink part of a link to another workbook whose relationship is `relationshipId`,
// naming these sheets. `strict` writes the strict namespaces.
std::string externalLinkPartXml(const std::vector<std::string>& sheetNames, std::string_view relationshipId,
                                bool strict);

// The relationships part of that externalLink part: one external target.
std::string externalLinkRelationshipsXml(std::string_view relationshipId, std::string_view target,
                                         bool strict);

// The workbook part with <externalReference r:id="..."/> appended to its external references
// (the element made in its place when there is none). Throws xml::XmlScanError when the part
// cannot be edited safely.
std::string addExternalReference(std::string_view workbookXml, std::string_view relationshipId);

// A relationships part with one more <Relationship>. Throws xml::XmlScanError as above.
std::string addRelationship(std::string_view relsXml, std::string_view id, std::string_view type,
                            std::string_view target, bool external);

// A relationship id not used in the relationships part ("rId7").
std::string unusedRelationshipId(std::string_view relsXml);

// The content types part with an <Override> for `partName` ("xl/externalLinks/externalLink2.xml").
// Throws xml::XmlScanError as above.
std::string addOverride(std::string_view contentTypesXml, std::string_view partName,
                        std::string_view contentType);

constexpr std::string_view ExternalLinkContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml";

// The relationship types of a link part and of its target, in either namespace.
std::string externalLinkRelationshipType(bool strict);
std::string externalLinkPathRelationshipType(bool strict);

} // namespace platform::ooxml
