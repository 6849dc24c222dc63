/*
 * Collects the tables a worksheet part refers to. It follows each internal relationship of table
 * type whose target is in the package, loads that part's XML and keeps its name, range and count
 * of data rows. A table with no name or no readable ref is skipped.
 */
#include "platform/spreadsheet/ooxml/Tables.h"

#include "platform/spreadsheet/ooxml/Relationships.h"
#include "platform/spreadsheet/ooxml/Xml.h"

namespace platform::ooxml {

std::vector<TableInfo> readTables(const Package& package, const std::string& worksheetPart)
{
    std::vector<TableInfo> tables;
    for (const Relationship& relationship : readRelationships(package, worksheetPart)) {
        if (relationship.external || !relationshipIs(relationship, "table"))
            continue;
        const ZipEntry* entry = package.find(relationship.target);
        if (entry == nullptr)
            continue;
        pugi::xml_document document;
        loadXmlPart(package, *entry, document);
        pugi::xml_node root = rootElement(document);
        TableInfo table;
        // displayName is preferred, and the name attribute is read only when displayName is empty.
        table.name = attribute(root, "displayName").value();
        if (table.name.empty())
            table.name = attribute(root, "name").value();
        if (!table.name.empty() && parseCellRange(attribute(root, "ref").value(), table.range)) {
            // The header count defaults to 1 and the totals count to 0. For example, ref A1:C10
            // spans rows 1 to 10, giving 10 − 1 − 0 = 9 data rows.
            table.dataRows = table.range.lastRow - table.range.firstRow + 1 -
                             attribute(root, "headerRowCount").as_int(1) -
                             attribute(root, "totalsRowCount").as_int(0);
            tables.push_back(std::move(table));
        }
    }
    return tables;
}

} // namespace platform::ooxml
