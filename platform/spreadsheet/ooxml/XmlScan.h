#pragma once

// A small scanner over the tags of an XML part, for editing a part by splicing its bytes: it
// reports where each tag begins and ends, so that everything around an edit stays byte for byte
// as it was. It does not build a tree and expands no entity declarations (a document type
// declaration is refused).

#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/ooxml/XmlText.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::ooxml::xml {

// The part is not well-formed enough to be edited safely.
class XmlScanError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Tag
{
    enum Kind { Start, End, Empty, Other }; // Other: comment, processing instruction, CDATA
    Kind kind = Other;
    std::size_t begin = 0;       // the '<'
    std::size_t end = 0;         // one past the '>'
    std::string_view name;       // as written, with its prefix ("x:c")
    std::string_view attributes; // the text between the name and the closing '>' or '/>'

    std::string_view localName() const;
    std::string_view prefix() const; // "" when there is none
    bool is(std::string_view local) const { return localName() == local; }

    // The raw (still escaped) value of the attribute with this local name; attributes with a
    // namespace prefix match only when `local` carries one too ("xml:space", "r:id") or when
    // `anyPrefix` is set.
    std::optional<std::string_view> attribute(std::string_view name, bool anyPrefix = false) const;
    // Where the value of that attribute lies in the document: [first, second).
    std::optional<std::pair<std::size_t, std::size_t>> attributeSpan(std::string_view name) const;
};

class TagScanner
{
public:
    explicit TagScanner(std::string_view document, std::size_t from = 0) : m_doc(document), m_pos(from) {}

    // The next tag, skipping character data. False at the end of the document.
    bool next(Tag& tag);
    std::size_t position() const { return m_pos; }
    void seek(std::size_t position) { m_pos = position; }

    // After a Start tag: skips to the matching End tag and returns it.
    Tag skipElement(const Tag& start);

private:
    std::string_view m_doc;
    std::size_t m_pos;
};

// One past the end of the element that begins with `start`: the tag itself when it is empty,
// else its end tag (the scanner is moved past it).
std::size_t elementEnd(TagScanner& scanner, const Tag& start);

// Character data with its entity and character references resolved (CDATA sections kept as
// they are written).
std::string unescape(std::string_view text);
std::string escapeText(std::string_view text);
using platform::ooxml::escapeAttribute;

using spreadsheet::CellAddress;
using spreadsheet::formatCellAddress;
using spreadsheet::parseCellAddress;

struct CellRange
{
    CellAddress first;
    CellAddress last;
    bool contains(CellAddress cell) const
    {
        return cell.row >= first.row && cell.row <= last.row && cell.column >= first.column &&
               cell.column <= last.column;
    }
    bool single() const { return first == last; }
};
// "A1:C3" or "B2"; nullopt otherwise.
std::optional<CellRange> parseCellRange(std::string_view text);
std::string formatCellRange(const CellRange& range);

} // namespace platform::ooxml::xml
