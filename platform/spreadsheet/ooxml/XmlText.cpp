/*
 * Checks and converts text between the bytes of XML parts and the strings the engine holds.
 * findIllFormedCharacter checks UTF-8 and the characters XML allows. It skips plain ASCII quickly
 * and decodes each other sequence with decodeOne; describeIllFormedCharacter and
 * unstorableTextReason turn the same checks into messages. Writing goes through escapeXstring,
 * which protects control characters and literal _xHHHH_ runs, and then escapeMarkup for element
 * text or attribute values. Reading reverses this: decodeCharacterData resolves entity and
 * character references, and unescapeXstring turns _xHHHH_ escapes back into characters.
 */
#include "platform/spreadsheet/ooxml/XmlText.h"

#include "platform/spreadsheet/common/Utf8.h"
#include "platform/spreadsheet/ooxml/Xml.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::ooxml {

namespace {

// Zero works as the failure value because every valid sequence is at least one byte long.
constexpr std::size_t Invalid = 0;

// The length of the well-formed UTF-8 sequence at `i` and its code point, or Invalid.
std::size_t decodeOne(std::string_view text, std::size_t i, std::uint32_t& cp)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // The caller must keep i inside the text. The lead byte fixes the length and the first bits,
    // e.g. 0xE2 means three bytes and contributes 0x2.
    const unsigned char b0 = byte(i);
    std::size_t length;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07u;
    } else {
        return Invalid; // a continuation byte, an overlong lead (C0, C1) or beyond Unicode
    }
    // A sequence cut off by the end of the text is invalid; no byte past the end is read.
    if (text.size() - i < length)
        return Invalid;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return Invalid;
        // E.g. E2 82 AC: 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return Invalid;
    return length;
}

bool isXmlControl(std::uint32_t cp)
{
    // Tab, line feed and carriage return are the only characters below U+0020 that XML 1.0 allows.
    return cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r';
}

bool isNonCharacter(std::uint32_t cp)
{
    // U+FFFE and U+FFFF lie outside XML's character range.
    return cp == 0xFFFE || cp == 0xFFFF;
}

// The offset of the first byte at or after `i` that is not printable ASCII (a control character or
// a byte above 0x7F), or `n`. Sixteen or eight bytes at a time: most of a part is ASCII markup.
std::size_t skipPlainAscii(const char* data, std::size_t i, std::size_t n)
{
#if defined(__SSE2__)
    // The mask has one bit per byte in memory order, so its lowest set bit is the first byte to
    // stop at, e.g. mask 0x0004 stops at i + 2.
    const __m128i limit = _mm_set1_epi8(0x20);
    while (n - i >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // As signed bytes, the ones above 0x7F are negative: one compare finds both kinds.
        const int mask = _mm_movemask_epi8(_mm_cmplt_epi8(bytes, limit));
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t Ones = 0x0101010101010101ULL;
    constexpr std::uint64_t High = 0x8080808080808080ULL;
    // Only full words are read; the byte loop below handles the tail.
    while (n - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        // The lowest byte flagged is exact; a borrow can only flag bytes above it.
        const std::uint64_t flagged = (word | (word - Ones * 0x20)) & High;
        // Subtracting 0x20 from each byte sets the high bit of any byte below 0x20. Or-ing in the
        // word keeps the high bit of any byte above 0x7F. Counting trailing zeros and dividing by
        // 8 gives the byte's position in little-endian order.
        if (flagged != 0)
            return i + static_cast<std::size_t>(__builtin_ctzll(flagged)) / 8;
        i += 8;
    }
#endif
    // This loop finishes the tail, and does all the work when neither wide path is compiled.
    while (i < n && static_cast<unsigned char>(data[i]) >= 0x20 && static_cast<unsigned char>(data[i]) < 0x80)
        ++i;
    return i;
}

bool isHex(char c)
{
    return hexValue(c) >= 0;
}

// Matches exactly seven characters: underscore, 'x', four hex digits of either case, underscore,
// e.g. "_x000D_".
bool escapeAt(std::string_view text, std::size_t i)
{
    return text.size() - i >= 7 && text[i] == '_' && text[i + 1] == 'x' && isHex(text[i + 2]) &&
           isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5]) && text[i + 6] == '_';
}

} // namespace

// Returns the offset of the first byte that is not valid UTF-8 or starts a character XML forbids,
// or npos. E.g. for "a\x01b" the scan stops at 1, decodes U+0001, finds it a control character and
// returns 1.
std::size_t findIllFormedCharacter(std::string_view text)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    while ((i = skipPlainAscii(text.data(), i, n)) < n) {
        std::uint32_t cp = 0;
        const std::size_t length = decodeOne(text, i, cp);
        if (length == Invalid || isXmlControl(cp) || isNonCharacter(cp))
            return i;
        i += length;
    }
    return std::string_view::npos;
}

// A UTF-8 fault is reported as such; otherwise the code point is named, e.g. a raw 0x01 gives "the
// disallowed character U+0001".
std::string describeIllFormedCharacter(std::string_view text, std::size_t at)
{
    std::uint32_t cp = 0;
    if (at >= text.size() || decodeOne(text, at, cp) == Invalid)
        return "invalid UTF-8";
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    return std::string("the disallowed character ") + code;
}

// Refuses only invalid UTF-8 and U+FFFE or U+FFFF. Control characters pass, since escapeXstring
// writes them as _xHHHH_.
std::optional<std::string> unstorableTextReason(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t length = decodeOne(text, i, cp);
        if (length == Invalid)
            return std::string("the text is not valid UTF-8");
        if (isNonCharacter(cp)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
            return std::string("the text holds the character ") + code + ", which a workbook cannot store";
        }
        i += length;
    }
    return std::nullopt;
}

// True when the text holds a literal _xHHHH_ run, which unescapeXstring would decode unless it is
// escaped.
bool hasXstringEscape(std::string_view text)
{
    for (std::size_t i = text.find('_'); i != std::string_view::npos; i = text.find('_', i + 1))
        if (escapeAt(text, i))
            return true;
    return false;
}

// Works byte by byte, so bytes of multi-byte characters (all at or above 0x80) pass through. A
// control byte becomes _x00HH_, and the underscore that opens a literal _xHHHH_ run becomes
// _x005F_. E.g. "_x0041_" becomes "_x005F_x0041_", which unescapeXstring turns back into
// "_x0041_".
std::string escapeXstring(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isXmlControl(c) || (c == '_' && escapeAt(text, i))) {
            char escaped[8];
            // Seven characters plus the terminator fill the buffer exactly.
            std::snprintf(escaped, sizeof escaped, "_x%04X_", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// The reference for a character that markup must not hold as it is: in element text, "&", "<",
// ">" and a carriage return (a raw one would be read back as a line feed); in an attribute's
// value, "&", "<", the quote, and tab and line breaks (raw ones would be read back as spaces).
const char* markupReference(char c, bool attribute)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        // In element text, escaping '>' keeps "]]>", which XML forbids in content, from appearing;
        // attribute values keep '>' raw.
        return attribute ? nullptr : "&gt;";
    case '"':
        // Only the double quote is escaped, so attribute values must be written between double
        // quotes.
        return attribute ? "&quot;" : nullptr;
    case '\n':
        return attribute ? "&#10;" : nullptr;
    case '\t':
        return attribute ? "&#9;" : nullptr;
    case '\r':
        return "&#13;";
    default:
        return nullptr;
    }
}

std::string escapeMarkup(std::string_view text, bool attribute)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (const char* reference = markupReference(c, attribute))
            out += reference;
        else
            out += c;
    }
    return out;
}

} // namespace

std::string escapeElementText(std::string_view text)
{
    // Order matters. The _xHHHH_ escaping runs first, so its underscores and digits pass markup
    // escaping unchanged, and a raw carriage return becomes _x000D_ rather than "&#13;".
    return escapeMarkup(escapeXstring(text), false);
}

// Leading or trailing white space, any tab or line break, or two spaces in a row make this true,
// e.g. "a b" gives false and "a  b" gives true.
bool needsPreservedSpace(std::string_view text)
{
    if (text.empty())
        return false;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return space(text.front()) || space(text.back()) ||
           text.find_first_of("\t\n\r") != std::string_view::npos ||
           text.find("  ") != std::string_view::npos;
}

// Appends the decoded text to `out` and returns npos, or returns the offset of the first bad '&'
// with `what` describing it; `out` then holds what was decoded before that '&'. Line ends are
// normalised: "\r\n" and a lone "\r" both become "\n".
std::size_t decodeCharacterData(std::string_view raw, std::string& out, std::string& what)
{
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The plain run up to the next reference or carriage return goes over whole.
        std::size_t plain = i;
        while (plain < raw.size() && raw[plain] != '&' && raw[plain] != '\r')
            ++plain;
        out.append(raw.data() + i, plain - i);
        if (plain == raw.size())
            break;
        i = plain;
        if (raw[i] == '\r') {
            out += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
            continue;
        }
        std::size_t semi = raw.find(';', i);
        // Text that runs more than twelve characters from the '&' to the next ';' is taken as no
        // reference at all; "&#x10FFFF;" is nine apart.
        if (semi == std::string_view::npos || semi - i > 12) {
            what = "a '&' that starts no entity reference";
            return i;
        }
        std::string_view name = raw.substr(i + 1, semi - i - 1);
        if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() >= 2 && name[0] == '#') {
            // Only a lowercase 'x' marks hex: in "&#X41;" the 'X' fails as a decimal digit, so the
            // reference counts as malformed.
            bool hex = name[1] == 'x';
            std::uint32_t cp = 0;
            std::size_t digits = 0;
            bool malformed = false;
            for (char d : name.substr(hex ? 2 : 1)) {
                int v = (d >= '0' && d <= '9')          ? d - '0'
                        : (hex && d >= 'a' && d <= 'f') ? d - 'a' + 10
                        : (hex && d >= 'A' && d <= 'F') ? d - 'A' + 10
                                                        : -1;
                // Accumulation stops once the value passes U+10FFFF, so a long run of digits
                // cannot overflow cp.
                if (v < 0 || cp > 0x10FFFF) {
                    malformed = true;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
                ++digits;
            }
            // Zero, surrogates and values beyond U+10FFFF are refused, e.g. "&#0;" or "&#xD800;";
            // "&#x;" has no digits. Other control characters such as "&#1;" are accepted here.
            if (malformed || digits == 0 || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                what = "a malformed character reference";
                return i;
            }
            spreadsheet::common::appendUtf8(out, cp);
        } else {
            what = "a reference to the undefined entity '&" + std::string(name) + ";'";
            return i;
        }
        // i moves to the ';' and the loop's ++i steps past it.
        i = semi;
    }
    return std::string_view::npos;
}

// Decodes _xHHHH_ escapes. A high surrogate escape followed by a low one combines into one
// character, e.g. "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
std::string unescapeXstring(std::string_view text)
{
    if (text.find("_x") == std::string_view::npos)
        return std::string(text);
    const auto escapeAt = [&](std::size_t i, std::uint32_t& cp) {
        // All seven characters must lie inside the text, and the hex digits may be of either case.
        if (i + 6 >= text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_')
            return false;
        cp = 0;
        for (std::size_t k = 2; k < 6; ++k) {
            const int h = hexValue(text[i + k]);
            if (h < 0)
                return false;
            cp = cp * 16 + static_cast<std::uint32_t>(h);
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        if (escapeAt(i, cp)) {
            std::uint32_t low = 0;
            // The low half is looked for right after the seven characters of the high half, and
            // both escapes are consumed together.
            if (cp >= 0xD800 && cp <= 0xDBFF && escapeAt(i + 7, low) && low >= 0xDC00 && low <= 0xDFFF) {
                spreadsheet::common::appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                i += 14;
                continue;
            }
            if (cp < 0xD800 || cp > 0xDFFF) {
                spreadsheet::common::appendUtf8(out, cp);
                i += 7;
                continue;
            }
            // A lone surrogate is no character: the text stays as it is.
        }
        // Anything else, including a lone surrogate escape or an "_x" without a full escape, is
        // copied one byte at a time.
        out += text[i++];
    }
    return out;
}

// Attribute values get '&', '<', '"', tab, line feed and carriage return replaced, but _xHHHH_
// runs are left as written.
std::string escapeAttribute(std::string_view text)
{
    return escapeMarkup(text, true);
}

} // namespace platform::ooxml
