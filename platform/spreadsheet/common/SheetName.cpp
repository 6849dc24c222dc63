/*
 * Folds sheet names for comparison by decoding UTF-8 one code point at a time, lowering the
 * upper-case letters of a few alphabets and encoding the result again; two names name one sheet
 * when their folded forms are equal.
 */
#include "platform/spreadsheet/common/SheetName.h"

#include "platform/spreadsheet/common/Utf8.h"

#include <cstdint>

namespace platform::spreadsheet::common {

namespace {

std::uint32_t decodeUtf8(std::string_view text, std::size_t& i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    // The lead byte gives the length; a lone byte, or a lead with too few bytes left, is returned
    // as it is and skips one byte. For "é" (C3 A9): C3 >> 5 is 6, so length 2, cp = C3 & 0x1F = 3,
    // then (3 << 6) | 0x29 = 0xE9.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    if (length == 1 || i + static_cast<std::size_t>(length) > text.size()) {
        ++i;
        return lead;
    }
    std::uint32_t cp = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k)
        cp = (cp << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
    i += static_cast<std::size_t>(length);
    return cp;
}

std::uint32_t foldCodePoint(std::uint32_t cp)
{
    if (cp >= 'A' && cp <= 'Z')
        return cp + 32;
    if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3A9) ||
        (cp >= 0x410 && cp <= 0x42F))
        return cp + 32;
    // Ѐ..Џ at 0x400..0x40F fold to 0x450..0x45F, 80 above.
    if (cp >= 0x400 && cp <= 0x40F)
        return cp + 80;
    // An even code point here becomes the next one, 0x100 to 0x101.
    if (cp >= 0x100 && cp <= 0x17F && cp % 2 == 0 && cp != 0x130 && cp != 0x138)
        return cp + 1;
    return cp;
}

} // namespace

std::string foldSheetName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        appendUtf8(out, foldCodePoint(decodeUtf8(name, i)));
    }
    return out;
}

bool sameSheetName(std::string_view a, std::string_view b)
{
    return foldSheetName(a) == foldSheetName(b);
}

} // namespace platform::spreadsheet::common
