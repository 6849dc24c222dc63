/*
 * Loads the package's small XML parts into pugixml documents and finds their elements and
 * attributes by local name. loadXmlPart reads a part and refuses it if its prolog holds a document
 * type declaration. It then checks the UTF-8 itself before pugixml parses the part, and finally
 * requires a root element; each failure becomes a Refusal naming the part. child, attribute and
 * rootElement walk siblings in document order and return the first match, or an empty handle when
 * nothing matches.
 */
#include "platform/spreadsheet/ooxml/Xml.h"

#include "platform/spreadsheet/common/Utf8.h"
#include "platform/spreadsheet/ooxml/XmlText.h"

#include <cstring>

namespace platform::ooxml {

// Accepts hex digits of either case, e.g. 'b' and 'B' both give 11.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only the prolog is examined. Processing instructions and comments are skipped to their closing
// marker, and the first other '<' ends the search. An unclosed instruction or comment returns
// without refusing.
void refuseDoctype(std::string_view xml, const std::string& partName)
{
    std::size_t i = 0;
    while (i < xml.size()) {
        std::size_t lt = xml.find('<', i);
        if (lt == std::string_view::npos)
            return;
        std::string_view rest = xml.substr(lt);
        if (rest.substr(0, 2) == "<?") {
            // i lands on the "?>" itself, so the next search for '<' starts past the instruction's
            // own '<'.
            i = xml.find("?>", lt);
            if (i == std::string_view::npos)
                return;
            continue;
        }
        if (rest.substr(0, 4) == "<!--") {
            i = xml.find("-->", lt);
            if (i == std::string_view::npos)
                return;
            continue;
        }
        if (rest.substr(0, 9) == "<!DOCTYPE")
            throw Refusal("the part " + partName +
                          " holds a document type declaration (DTD), which workbooks never have; it "
                          "is not read");
        return; // the root element: no declaration can follow
    }
}

void loadXmlPart(const Package& package, const ZipEntry& entry, pugi::xml_document& document)
{
    std::string xml = package.read(entry);
    refuseDoctype(xml, entry.partName);
    // pugixml passes bytes through unchecked; a part in UTF-16 (a byte order mark, or a NUL in
    // its first two bytes) is converted by it instead.
    const bool wide =
        xml.size() >= 2 && (xml.compare(0, 2, "\xFE\xFF") == 0 || xml.compare(0, 2, "\xFF\xFE") == 0 ||
                            xml[0] == '\0' || xml[1] == '\0');
    // A UTF-16 part skips the UTF-8 check, which would stop at its NUL bytes. A part counts as
    // wide when it starts with either byte order mark, or when its first or second byte is NUL.
    if (const std::size_t at = wide ? std::string::npos : findIllFormedCharacter(xml);
        at != std::string::npos)
        throw Refusal("it is damaged: the part " + entry.partName + " is not well-formed XML (" +
                      describeIllFormedCharacter(xml, at) + " at byte " + std::to_string(at) + ")");
    // encoding_auto lets pugixml pick the encoding from the mark or the first bytes.
    pugi::xml_parse_result result =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result)
        throw Refusal("it is damaged: the part " + entry.partName + " is not well-formed XML (" +
                      result.description() + " at byte " + std::to_string(result.offset) + ")");
    // Callers read everything from the root element, so a document without one is refused here
    // too.
    if (!rootElement(document))
        throw Refusal("it is damaged: the part " + entry.partName + " holds no XML element");
}

std::string_view localName(std::string_view qualifiedName)
{
    // Splits at the last colon, e.g. "x:sheet" gives "sheet"; a name without a colon comes back
    // whole.
    std::size_t colon = qualifiedName.rfind(':');
    return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node node, std::string_view local)
{
    // Only element children count; text, comments and instructions are passed over. The prefix is
    // ignored, so any namespace prefix matches.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c.name()) == local)
            return c;
    return {};
}

pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local)
{
    // Returns the first attribute in written order whose text after the last colon matches.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (localName(a.name()) == local)
            return a;
    return {};
}

pugi::xml_node rootElement(const pugi::xml_document& document)
{
    // Declarations, comments and instructions before the root are skipped.
    for (pugi::xml_node c = document.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            return c;
    return {};
}

} // namespace platform::ooxml
