#pragma once

// A record walk of a Workbook stream for the tests, written apart from the rewriter: the headers
// in order, and the stream positions the offset-carrying records hold, decoded by the format's
// definitions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bifftest {

inline std::uint32_t u16(std::string_view b, std::size_t at)
{
    return static_cast<unsigned char>(b[at]) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

inline std::uint32_t u32(std::string_view b, std::size_t at)
{
    return u16(b, at) | u16(b, at + 2) << 16;
}

struct Rec
{
    std::size_t at;
    std::uint16_t type;
    std::size_t size;
};

inline std::vector<Rec> records(std::string_view s)
{
    std::vector<Rec> out;
    for (std::size_t at = 0; at + 4 <= s.size() && at + 4 + u16(s, at + 2) <= s.size();
         at += 4 + u16(s, at + 2))
        out.push_back({at, static_cast<std::uint16_t>(u16(s, at)), u16(s, at + 2)});
    return out;
}

inline std::string header(std::uint16_t type, std::size_t size)
{
    std::string h(4, '\0');
    h[0] = static_cast<char>(type & 0xFF);
    h[1] = static_cast<char>(type >> 8);
    h[2] = static_cast<char>(size & 0xFF);
    h[3] = static_cast<char>(size >> 8);
    return h;
}

enum class Kind { SheetBof, DefColWidth, DbCell, FirstRow, FirstCell, SstString };

// A position a record stores: which record holds it, what it should point at, where it points.
struct Pointer
{
    std::size_t holder; // index of the record holding it
    Kind kind;
    std::int64_t target;
};

inline std::vector<Pointer> pointers(std::string_view s, const std::vector<Rec>& recs)
{
    std::vector<Pointer> out;
    // The globals' BOF gives the version of the whole stream.
    const bool biff8 = recs.empty() || recs[0].size < 2 || u16(s, 4) >= 0x0600;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const Rec& r = recs[i];
        const std::size_t d = r.at + 4;
        if (r.type == 0x0085 && r.size >= 4) {
            out.push_back({i, Kind::SheetBof, u32(s, d)});
        } else if (r.type == 0x020B) {
            // BIFF8: rows in 4 bytes each, BIFF5 in 2; then DEFCOLWIDTH, then each DBCELL.
            const std::size_t defColWidth = biff8 ? 12 : 8;
            if (r.size >= defColWidth + 4)
                out.push_back({i, Kind::DefColWidth, u32(s, d + defColWidth)});
            for (std::size_t k = defColWidth + 4; k + 4 <= r.size; k += 4)
                out.push_back({i, Kind::DbCell, u32(s, d + k)});
        } else if (r.type == 0x00D7 && r.size >= 4 && u32(s, d) != 0) {
            const std::int64_t row = std::int64_t(r.at) - u32(s, d);
            out.push_back({i, Kind::FirstRow, row});
            if (row < 0 || std::size_t(row) + 4 > s.size())
                continue;
            std::int64_t from = row + 4 + u16(s, std::size_t(row) + 2);
            for (std::size_t k = 4; k + 2 <= r.size; k += 2) {
                from += u16(s, d + k);
                out.push_back({i, Kind::FirstCell, from});
            }
        } else if (r.type == 0x00FF) {
            for (std::size_t k = 2; k + 8 <= r.size; k += 8)
                out.push_back({i, Kind::SstString, u32(s, d + k)});
        }
    }
    return out;
}

// The record a position falls in (index) and how far into it; npos when outside every record.
inline std::pair<std::size_t, std::size_t> locate(const std::vector<Rec>& recs, std::int64_t position)
{
    std::size_t lo = 0, hi = recs.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (std::int64_t(recs[mid].at + 4 + recs[mid].size) <= position)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == recs.size() || position < std::int64_t(recs[lo].at))
        return {std::string::npos, 0};
    return {lo, std::size_t(position - std::int64_t(recs[lo].at))};
}

// Whether the record a pointer leads to is of the kind it should be.
inline bool pointsRight(std::string_view s, const std::vector<Rec>& recs, const Pointer& p)
{
    const auto [index, into] = locate(recs, p.target);
    if (index == std::string::npos)
        return false;
    const std::uint16_t type = recs[index].type;
    switch (p.kind) {
    case Kind::SheetBof:
        return into == 0 && type == 0x0809;
    case Kind::DefColWidth:
        return into == 0 && type == 0x0055;
    case Kind::DbCell:
        return into == 0 && type == 0x00D7;
    case Kind::FirstRow:
        return into == 0 && type == 0x0208;
    case Kind::FirstCell:
        // A cell record: FORMULA, NUMBER, LABELSST, BLANK, MULBLANK, RK, MULRK, BOOLERR, LABEL, RSTRING.
        return into == 0 &&
               (type == 0x0006 || type == 0x0203 || type == 0x00FD || type == 0x0201 || type == 0x00BE ||
                type == 0x027E || type == 0x00BD || type == 0x0205 || type == 0x0204 || type == 0x00D6);
    case Kind::SstString:
        return type == 0x00FC || type == 0x003C;
    }
    (void)s;
    return false;
}

} // namespace bifftest
