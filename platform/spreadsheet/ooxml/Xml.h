#pragma once

// Reading the package's small XML parts with pugixml. Elements and attributes are matched by
// local name, so transitional and strict packages, and any namespace prefix, read alike.
// No document type declaration is accepted: workbooks never carry one, and refusing it keeps
// entity tricks (an entity bomb, external entities) out; pugixml expands no custom entity anyway.

#include "platform/spreadsheet/ooxml/Package.h"

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace platform::ooxml {

// Inflates and parses a part. Throws Refusal naming the part when it is not well-formed.
void loadXmlPart(const Package& package, const ZipEntry& entry, pugi::xml_document& document);

// Throws Refusal when the text's prolog holds a document type declaration.
void refuseDoctype(std::string_view xml, const std::string& partName);

std::string_view localName(std::string_view qualifiedName);

// The first child element, and the attribute, of that local name.
pugi::xml_node child(pugi::xml_node node, std::string_view local);
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local);

// The root element (first element child of the document).
pugi::xml_node rootElement(const pugi::xml_document& document);

// The value of a hexadecimal digit, or -1.
int hexValue(char c);

} // namespace platform::ooxml
