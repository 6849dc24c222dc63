#include "platform/spreadsheet/xls/BiffRewrite.h"

#include <algorithm>
#include <limits>

namespace platform::xls {

namespace {

constexpr std::uint16_t Bof = 0x0809, Continue = 0x003C, FilePass = 0x002F;
constexpr std::uint16_t BoundSheet = 0x0085, Index = 0x020B, DbCell = 0x00D7, ExtSst = 0x00FF, Row = 0x0208;

std::uint32_t get16(std::string_view b, std::size_t at)
{
    return static_cast<unsigned char>(b[at]) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t get32(std::string_view b, std::size_t at)
{
    return get16(b, at) | get16(b, at + 2) << 16;
}

void set16(std::string& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}

void set32(std::string& b, std::size_t at, std::uint32_t v)
{
    set16(b, at, v & 0xFFFF);
    set16(b, at + 2, v >> 16);
}

struct Header
{
    std::size_t offset;
    std::uint16_t type;
    std::size_t size; // of the data
    std::size_t end() const { return offset + 4 + size; }
};

// The records of the stream in order, up to the first that does not fit in it (trailing bytes
// that are not records stay as they are).
std::vector<Header> walk(std::string_view stream)
{
    std::vector<Header> records;
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        const Header h{at, static_cast<std::uint16_t>(get16(stream, at)), get16(stream, at + 2)};
        if (h.end() > stream.size())
            break;
        records.push_back(h);
        at = h.end();
    }
    return records;
}

// Where a position of the original stream lies in the new one: shifted by what the replacements
// before it added or removed. A replaced record's start maps to the start of what replaced it.
class PositionMap
{
public:
    void add(std::size_t oldEnd, std::int64_t delta)
    {
        m_ends.push_back(oldEnd);
        m_shift.push_back((m_shift.empty() ? 0 : m_shift.back()) + delta);
    }

    std::int64_t operator()(std::int64_t position) const
    {
        const auto after =
            std::upper_bound(m_ends.begin(), m_ends.end(), position,
                             [](std::int64_t p, std::size_t end) { return p < std::int64_t(end); });
        const std::size_t count = static_cast<std::size_t>(after - m_ends.begin());
        return position + (count == 0 ? 0 : m_shift[count - 1]);
    }

private:
    std::vector<std::size_t> m_ends; // of each replaced extent in the old stream, ascending
    std::vector<std::int64_t> m_shift;
};

void checkWholeRecords(const std::string& records, std::size_t offset)
{
    std::size_t at = 0;
    while (at < records.size()) {
        if (at + 4 > records.size() || at + 4 + get16(records, at + 2) > records.size())
            throw RewriteError("the new records for byte " + std::to_string(offset) +
                               " of the Workbook stream end inside a record");
        if (get16(records, at + 2) > MaxRecordData)
            throw RewriteError("a new record for byte " + std::to_string(offset) +
                               " of the Workbook stream is longer than a record may be");
        at += 4 + get16(records, at + 2);
    }
}

// A stored 32-bit position, moved. Zero (none) and positions beyond the stream (stale entries some
// writers leave) stay as they are.
void movePosition(std::string& out, std::size_t field, std::size_t streamSize, const PositionMap& map)
{
    const std::uint32_t position = get32(out, field);
    if (position == 0 || position >= streamSize)
        return;
    const std::int64_t moved = map(position);
    if (moved >= 0 && moved <= std::numeric_limits<std::uint32_t>::max())
        set32(out, field, static_cast<std::uint32_t>(moved));
}

// A stored distance from `from` to `to`, recomputed for their new places (clamped to the field).
std::uint32_t movedDistance(std::int64_t from, std::int64_t to, const PositionMap& map, std::uint32_t limit)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(map(to) - map(from), 0, limit));
}

void fixDbCell(std::string& out, std::size_t oldAt, std::size_t newAt, std::size_t size,
               std::string_view stream, const PositionMap& map)
{
    const std::uint32_t back = get32(stream, oldAt + 4);
    if (back == 0 || back > oldAt)
        return; // a block without rows, or a distance that leads nowhere
    const std::int64_t firstRow = std::int64_t(oldAt) - back;
    set32(out, newAt + 4, movedDistance(firstRow, std::int64_t(oldAt), map, 0xFFFFFFFF));
    // The first distance counts from the end of the first ROW record, each next one from the cell
    // the one before led to.
    std::int64_t from = firstRow + 4 + 16;
    if (std::size_t(firstRow) + 4 <= stream.size() && get16(stream, std::size_t(firstRow)) == Row)
        from = firstRow + 4 + get16(stream, std::size_t(firstRow) + 2);
    for (std::size_t k = 4; k + 2 <= size; k += 2) {
        const std::int64_t to = from + get16(stream, oldAt + 4 + k);
        set16(out, newAt + 4 + k, movedDistance(from, to, map, 0xFFFF));
        from = to;
    }
}

// The stored positions of one record that was not replaced, at its new place in `out`.
void fixPositions(std::string& out, const Header& h, std::size_t newAt, bool biff8, std::string_view stream,
                  const PositionMap& map)
{
    const std::size_t data = newAt + 4;
    const std::size_t size = stream.size();
    switch (h.type) {
    case BoundSheet:
        if (h.size >= 4)
            movePosition(out, data, size, map);
        break;
    case Index: {
        // BIFF8: reserved, first row, last row + 1 (4 bytes each), DEFCOLWIDTH's position, then the
        // DBCELL positions. BIFF5: the rows take 2 bytes each.
        const std::size_t defColWidth = biff8 ? 12 : 8;
        for (std::size_t k = defColWidth; k + 4 <= h.size; k += 4)
            movePosition(out, data + k, size, map);
        break;
    }
    case DbCell:
        if (h.size >= 4)
            fixDbCell(out, h.offset, newAt, h.size, stream, map);
        break;
    case ExtSst:
        // Buckets of 8 bytes after the 2-byte bucket size: the first string's stream position,
        // then its place within its record (unchanged: the strings' records do not move inside).
        for (std::size_t k = 2; k + 8 <= h.size; k += 8)
            movePosition(out, data + k, size, map);
        break;
    default:
        break;
    }
}

} // namespace

std::string biffRecord(std::uint16_t type, std::string_view data)
{
    std::string out;
    out.reserve(data.size() + 4 * (1 + data.size() / MaxRecordData));
    std::size_t at = 0;
    do {
        const std::size_t take = std::min(MaxRecordData, data.size() - at);
        std::string header(4, '\0');
        set16(header, 0, at == 0 ? type : Continue);
        set16(header, 2, static_cast<std::uint32_t>(take));
        out += header;
        out.append(data.substr(at, take));
        at += take;
    } while (at < data.size());
    return out;
}

std::string rewriteWorkbookStream(std::string_view stream, std::vector<RecordReplacement> replacements)
{
    const std::vector<Header> records = walk(stream);
    for (const Header& h : records)
        if (h.type == FilePass)
            throw RewriteError("it is encrypted (password-protected)");
    std::sort(replacements.begin(), replacements.end(),
              [](const RecordReplacement& a, const RecordReplacement& b) { return a.offset < b.offset; });

    // Which records are replaced, and the extent of each (the record and its CONTINUE records).
    std::vector<std::size_t> replacedBy(records.size(), std::string::npos);
    std::vector<std::size_t> extentEnd(replacements.size());
    std::size_t next = 0;
    for (std::size_t r = 0; r < replacements.size(); ++r) {
        const std::size_t offset = replacements[r].offset;
        while (next < records.size() && records[next].offset < offset)
            ++next;
        if (next == records.size() || records[next].offset != offset || records[next].type == Continue)
            throw RewriteError("no record starts at byte " + std::to_string(offset) +
                               " of the Workbook stream");
        if (replacedBy[next] != std::string::npos)
            throw RewriteError("the record at byte " + std::to_string(offset) +
                               " of the Workbook stream is replaced twice");
        checkWholeRecords(replacements[r].records, offset);
        replacedBy[next] = r;
        std::size_t last = next;
        while (last + 1 < records.size() && records[last + 1].type == Continue)
            replacedBy[++last] = r;
        extentEnd[r] = records[last].end();
    }

    PositionMap map;
    std::string out;
    out.reserve(stream.size() + 64);
    std::size_t copied = 0;
    for (std::size_t r = 0; r < replacements.size(); ++r) {
        out.append(stream.substr(copied, replacements[r].offset - copied));
        out += replacements[r].records;
        copied = extentEnd[r];
        map.add(extentEnd[r], std::int64_t(replacements[r].records.size()) -
                                  std::int64_t(extentEnd[r] - replacements[r].offset));
    }
    out.append(stream.substr(copied));
    if (replacements.empty())
        return out;

    // The workbook globals' BOF tells BIFF8 from BIFF5; a sheet's own BOF may say otherwise
    // where another program wrote the file.
    const bool biff8 = records.empty() || records[0].type != Bof || records[0].size < 2 ||
                       get16(stream, records[0].offset + 4) >= 0x0600;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (replacedBy[i] == std::string::npos)
            fixPositions(out, records[i], static_cast<std::size_t>(map(std::int64_t(records[i].offset))),
                         biff8, stream, map);
    return out;
}

} // namespace platform::xls
