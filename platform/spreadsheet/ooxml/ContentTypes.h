#pragma once

// [Content_Types].xml: the media type of every part, by extension or by part name. Read with the
// XML reader; changed by splicing its bytes.

#include "platform/spreadsheet/ooxml/Package.h"

#include <map>
#include <string>
#include <string_view>

namespace platform::ooxml {

class ContentTypes
{
public:
    // An absent part gives an empty table (some writers leave it out; the relationships still
    // say where everything is).
    static ContentTypes read(const Package& package);

    // The media type of a part, or "" when none is declared.
    std::string of(std::string_view partName) const;

    // The part declared with a media type that ends in `suffix` (such as "sheet.main+xml"), or "".
    std::string partWithTypeEnding(std::string_view suffix) const;

private:
    std::map<std::string, std::string> m_defaults;      // lower-case extension -> type
    std::map<std::string, std::string> m_overrides;     // partKey -> type
    std::map<std::string, std::string> m_overrideNames; // partKey -> part name as declared
};

// The content types part `contentTypesXml` without the <Override> of that part
// ("xl/calcChain.xml"). Throws xml::XmlScanError when the part cannot be edited safely.
std::string removeOverride(std::string_view contentTypesXml, std::string_view partName);

} // namespace platform::ooxml
