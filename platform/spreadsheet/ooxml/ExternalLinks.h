#pragma once

// xl/externalLinks/externalLinkN.xml: the workbook an external link points to, as its
// relationship stores it ("file:///C:\dir\Book.xlsx", "Book.xlsx", ...).

#include "platform/spreadsheet/ooxml/Package.h"

#include <string>

namespace platform::ooxml {

// The target of the link part's external book or OLE link, or "" for a DDE link or a broken link.
std::string readExternalLinkTarget(const Package& package, const std::string& linkPart);

} // namespace platform::ooxml
