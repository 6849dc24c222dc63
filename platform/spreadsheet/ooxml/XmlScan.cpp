/*
 * Scans an XML document tag by tag without building a tree, recording where each tag begins and
 * ends so callers can splice bytes around an edit. TagScanner::next jumps to the next '<'. It
 * marks comments, CDATA and processing instructions as Other, and element tags as Start, End or
 * Empty, keeping views of the name and raw attribute text into the document. Tag's accessors parse
 * that attribute text only when asked. skipElement and elementEnd count depth to jump over a whole
 * element. unescape decodes character data, and the range helpers convert "A1:C3" text to and from
 * CellRange.
 */
#include "platform/spreadsheet/ooxml/XmlScan.h"

#include "platform/spreadsheet/common/Utf8.h"
#include "platform/spreadsheet/ooxml/XmlText.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace platform::ooxml::xml {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Used for the closing marker of comments, CDATA and instructions; a missing marker means the
// document stops inside that construct.
std::size_t findOrFail(std::string_view doc, std::string_view what, std::size_t from)
{
    const auto at = doc.find(what, from);
    if (at == std::string_view::npos)
        throw XmlScanError("the XML ends inside a tag");
    return at;
}

// Walks the attributes text: calls visit(name, valueBegin, valueEnd) with offsets into `text`.
template <typename Visit> void forEachAttribute(std::string_view text, Visit visit)
{
    // Stops at the first malformed stretch (a name without '=', or a value without its opening or
    // closing quote) and ignores the rest. It also stops when visit returns true, which is how
    // callers end at the first match. Values stay escaped. E.g. for ` a="1" b='2'`, visit sees
    // ("a",4,5) then ("b",10,11).
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        const std::size_t nameBegin = i;
        // The name ends at '=' or white space, so `a = "1"` is read with spaces around the '='.
        while (i < text.size() && text[i] != '=' && !isSpace(text[i]))
            ++i;
        const std::string_view name = text.substr(nameBegin, i - nameBegin);
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i >= text.size() || text[i] != '=')
            return;
        ++i;
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            return;
        const char quote = text[i++];
        const std::size_t valueBegin = i;
        // The other kind of quote is a plain character inside a value, so `a="it's"` ends only at
        // the second double quote.
        const auto close = text.find(quote, i);
        if (close == std::string_view::npos)
            return;
        if (visit(name, valueBegin, close))
            return;
        i = close + 1;
    }
}

// An exact match always counts. With anyPrefix and an unprefixed wanted name, a prefixed written
// name matches on its local part, except a namespace declaration: wanted "id" matches "r:id" but
// not "xmlns:id". A wanted name that carries a prefix matches only exactly.
bool nameMatches(std::string_view written, std::string_view wanted, bool anyPrefix)
{
    if (written == wanted)
        return true;
    if (!anyPrefix || wanted.find(':') != std::string_view::npos)
        return false;
    const auto colon = written.find(':');
    return colon != std::string_view::npos && written.substr(colon + 1) == wanted &&
           written.substr(0, colon) != "xmlns";
}

} // namespace

std::string_view Tag::localName() const
{
    // Splits at the first colon, e.g. "x:c" gives "c".
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view Tag::prefix() const
{
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// Returns the first match in written order, still escaped, so a value written "a&amp;b" comes back
// as written.
std::optional<std::string_view> Tag::attribute(std::string_view wanted, bool anyPrefix) const
{
    std::optional<std::string_view> found;
    forEachAttribute(attributes, [&](std::string_view written, std::size_t b, std::size_t e) {
        if (!nameMatches(written, wanted, anyPrefix))
            return false;
        found = attributes.substr(b, e - b);
        return true;
    });
    return found;
}

std::optional<std::pair<std::size_t, std::size_t>> Tag::attributeSpan(std::string_view wanted) const
{
    // `attributes` is a view into the document that begins right after the name.
    const std::size_t base = begin + 1 + name.size();
    std::optional<std::pair<std::size_t, std::size_t>> found;
    forEachAttribute(attributes, [&](std::string_view written, std::size_t b, std::size_t e) {
        // Unlike attribute(), the name must match as written, prefix included.
        if (written != wanted)
            return false;
        // Offsets are into the whole document. E.g. for `<c r="A1">` at begin 0, the name "c"
        // gives base 2, the value lies at 4 to 6 in the attribute text, and the span is [6,8),
        // covering A1.
        found = std::make_pair(base + b, base + e);
        return true;
    });
    return found;
}

bool TagScanner::next(Tag& tag)
{
    while (true) {
        // memchr passes over character data straight to the next '<'. Text between tags is never
        // examined here; unescape checks it when a caller reads it.
        const void* hit =
            m_pos < m_doc.size() ? std::memchr(m_doc.data() + m_pos, '<', m_doc.size() - m_pos) : nullptr;
        if (hit == nullptr) {
            m_pos = m_doc.size();
            return false;
        }
        const std::size_t lt = static_cast<std::size_t>(static_cast<const char*>(hit) - m_doc.data());
        // A '<' as the last byte cannot start a complete tag.
        if (lt + 1 >= m_doc.size())
            throw XmlScanError("the XML ends inside a tag");
        tag = Tag();
        tag.begin = lt;
        const char c = m_doc[lt + 1];
        // After '<!' only a comment or a CDATA section is accepted. Anything else, such as
        // "<!DOCTYPE" or "<!ENTITY", is refused, which keeps entity declarations out.
        if (c == '!') {
            if (m_doc.compare(lt, 4, "<!--") == 0) {
                // The comment ends one past its "-->"; its contents are not checked.
                tag.end = findOrFail(m_doc, "-->", lt + 4) + 3;
            } else if (m_doc.compare(lt, 9, "<![CDATA[") == 0) {
                tag.end = findOrFail(m_doc, "]]>", lt + 9) + 3;
            } else {
                throw XmlScanError("the XML holds a document type declaration");
            }
            tag.kind = Tag::Other;
            m_pos = tag.end;
            return true;
        }
        if (c == '?') {
            // Processing instructions, the XML declaration among them, end at the first "?>".
            tag.end = findOrFail(m_doc, "?>", lt + 2) + 2;
            tag.kind = Tag::Other;
            m_pos = tag.end;
            return true;
        }
        std::size_t i = lt + 1 + (c == '/' ? 1 : 0);
        const std::size_t nameBegin = i;
        // The name ends at white space, '>' or '/', so "<c/>" gives the name "c".
        while (i < m_doc.size() && !isSpace(m_doc[i]) && m_doc[i] != '>' && m_doc[i] != '/')
            ++i;
        tag.name = m_doc.substr(nameBegin, i - nameBegin);
        if (tag.name.empty())
            throw XmlScanError("the XML holds a tag without a name");
        const std::size_t attributesBegin = i;
        char quote = 0;
        // A '>' inside a quoted value does not end the tag, e.g. <f a="x>y"> ends only at its last
        // '>'.
        for (; i < m_doc.size(); ++i) {
            const char d = m_doc[i];
            if (quote != 0) {
                if (d == quote)
                    quote = 0;
            } else if (d == '"' || d == '\'') {
                quote = d;
            } else if (d == '>') {
                break;
            }
        }
        if (i >= m_doc.size())
            throw XmlScanError("the XML ends inside a tag");
        tag.end = i + 1;
        if (c == '/') {
            tag.kind = Tag::End;
            tag.attributes = {};
        } else if (m_doc[i - 1] == '/' && i - 1 >= attributesBegin) {
            tag.kind = Tag::Empty;
            tag.attributes = m_doc.substr(attributesBegin, i - 1 - attributesBegin);
        } else {
            tag.kind = Tag::Start;
            tag.attributes = m_doc.substr(attributesBegin, i - attributesBegin);
        }
        // The scanner resumes one past the '>'.
        m_pos = tag.end;
        return true;
    }
}

Tag TagScanner::skipElement(const Tag& start)
{
    // Only Start and End tags change the depth; Empty and Other tags leave it alone. E.g.
    // <a><b/><c></c></a> runs depth 1, 1, 2, 1, 0 and returns </a>. Only the end tag that brings
    // the depth to zero is compared with the start's name.
    int depth = 1;
    Tag tag;
    while (next(tag)) {
        if (tag.kind == Tag::Start)
            ++depth;
        else if (tag.kind == Tag::End && --depth == 0) {
            if (tag.name != start.name)
                throw XmlScanError("the XML's elements are not properly nested");
            return tag;
        }
    }
    // Running out of tags before the depth returns to zero means the element is never closed.
    throw XmlScanError("the XML ends inside an element");
}

// Plain stretches go through decodeCharacterData, and each CDATA section is copied raw without its
// markers, e.g. "a&amp;<![CDATA[<b>]]>c" gives "a&<b>c". A CDATA section without "]]>" runs to the
// end of the text.
std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t cdata = text.find("<![CDATA[", i);
        const std::size_t plainEnd = cdata == std::string_view::npos ? text.size() : cdata;
        std::string what;
        // On a bad reference, decodeCharacterData returns its offset and describes it in `what`,
        // which becomes the error message.
        if (decodeCharacterData(text.substr(i, plainEnd - i), out, what) != std::string_view::npos)
            throw XmlScanError("the XML holds " + what);
        if (cdata == std::string_view::npos)
            break;
        const auto close = text.find("]]>", cdata + 9);
        const auto stop = close == std::string_view::npos ? text.size() : close;
        out.append(text.substr(cdata + 9, stop - cdata - 9));
        i = stop == text.size() ? stop : stop + 3;
    }
    return out;
}

std::string escapeText(std::string_view text)
{
    // Never written: what no reader could take back (the caller says why first, naming the cell).
    if (const auto reason = unstorableTextReason(text))
        throw XmlScanError(*reason);
    // Control characters and literal _xHHHH_ runs are escaped first, then markup characters.
    return escapeElementText(text);
}

std::size_t elementEnd(TagScanner& scanner, const Tag& start)
{
    // An empty tag is the whole element and the scanner stays where it is; a start tag is skipped
    // to its end tag.
    return start.kind == Tag::Empty ? start.end : scanner.skipElement(start).end;
}

// A single address gives a one-cell range. Two addresses are reordered so that first is the
// top-left corner, e.g. "C1:A3" gives A1:C3. If either side fails to parse, the result is nullopt.
std::optional<CellRange> parseCellRange(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        const auto cell = parseCellAddress(text);
        if (!cell)
            return std::nullopt;
        return CellRange{*cell, *cell};
    }
    const auto first = parseCellAddress(text.substr(0, colon));
    const auto last = parseCellAddress(text.substr(colon + 1));
    if (!first || !last)
        return std::nullopt;
    return CellRange{{std::min(first->row, last->row), std::min(first->column, last->column)},
                     {std::max(first->row, last->row), std::max(first->column, last->column)}};
}

std::string formatCellRange(const CellRange& range)
{
    // A one-cell range is written without a colon, so "B2" parses and formats back the same.
    if (range.single())
        return formatCellAddress(range.first);
    return formatCellAddress(range.first) + ":" + formatCellAddress(range.last);
}

} // namespace platform::ooxml::xml
