#pragma once

// Text as a workbook's XML parts carry it: UTF-8 with only the characters XML 1.0 allows, and the
// file format's own "_xHHHH_" escape for the control characters XML cannot carry (a literal "_x"
// sequence that would read as an escape has its "_" escaped, as "_x005F_"). Every reader and
// writer of the parts' text escapes and decodes it here, in both directions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ooxml {

// The offset of the first byte of a part's text that is not well-formed: not valid UTF-8 (an
// overlong or surrogate form included), or a character XML 1.0 does not allow (a control
// character other than tab, line feed and carriage return; U+FFFE; U+FFFF). npos when there is
// none. Plain ASCII is checked eight bytes at a time.
std::size_t findIllFormedCharacter(std::string_view text);

// What is wrong at that offset, for a message: "invalid UTF-8" or "the disallowed character
// U+0000".
std::string describeIllFormedCharacter(std::string_view text, std::size_t at);

// Why a text cannot be stored in a cell, or nothing: it is not valid UTF-8, or it holds a
// character that no escape can carry (U+FFFE, U+FFFF). Control characters are storable.
std::optional<std::string> unstorableTextReason(std::string_view text);

// Whether the text holds an "_xHHHH_" escape.
bool hasXstringEscape(std::string_view text);

// The "_xHHHH_" escape for each control character other than tab, line feed and carriage return,
// and "_x005F_" for an underscore that would otherwise start one; everything else unchanged.
std::string escapeXstring(std::string_view text);

// The text as an element's character data: escapeXstring's escapes, markup escaped, and a
// carriage return as a character reference (a raw one would be read back as a line feed). The
// text is taken as it is; unstorableTextReason says first whether it can be stored at all.
std::string escapeElementText(std::string_view text);

// Whether a <t> element holding the text needs xml:space="preserve" for a reader to keep its
// whitespace: leading or trailing whitespace, a tab or line break, or a run of spaces.
bool needsPreservedSpace(std::string_view text);

// The text as an attribute's value in double quotes: markup escaped, and tab, line feed and
// carriage return as character references (raw ones would be read back as spaces).
std::string escapeAttribute(std::string_view text);

// Decodes character data into `out`: the five predefined entities, character references, and
// XML's line-end rule (CR LF and a lone CR read as LF). Strict, as a reader of workbooks must be:
// any other entity is a fault (without a document type declaration none can be defined), and so
// is a "&" without its ";", a reference to U+0000, to a surrogate or past U+10FFFF, and "&#X".
// Returns npos, or the offset in `raw` of the first faulty reference with its description in
// `what`.
std::size_t decodeCharacterData(std::string_view raw, std::string& out, std::string& what);

// Turns the "_xHHHH_" escapes of the file format's strings back into characters (a pair of
// surrogate escapes into one character; a lone surrogate's escape stays as it is).
std::string unescapeXstring(std::string_view text);

} // namespace platform::ooxml
