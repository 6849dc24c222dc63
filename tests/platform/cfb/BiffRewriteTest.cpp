/*
 * Tests rewriteWorkbookStream, which replaces or removes BIFF records at given byte offsets of a
 * workbook stream and moves the stored positions that other records keep. A hand-made stream with
 * the offset of each record of interest checks every moved position by value, growing and
 * shrinking a record in the globals and in a sheet. Other tests cover splitting a long record into
 * CONTINUE pieces with biffRecord, the refusals, and a corpus round trip in which every plain
 * FORMULA record is grown by four bytes and then put back.
 */
#include "platform/spreadsheet/xls/BiffRewrite.h"

#include "platform/cfb/BiffWalk.h"
#include "platform/cfb/CompoundFile.h"
#include "platform/cfb/CorpusFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::xls::RecordReplacement;
using platform::xls::rewriteWorkbookStream;

namespace {

// The low two bytes of v, least significant first.
std::string le16(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}

std::string le32(std::uint32_t v)
{
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// A record is a 4-byte header built by bifftest::header from the type and the data size, followed
// by the data; the offsets below add 4 to reach the data.
std::string rec(std::uint16_t type, const std::string& data)
{
    return bifftest::header(type, data.size()) + data;
}

// A workbook stream laid out by hand, with the position of every record that matters.
struct Stream
{
    std::string bytes;
    std::size_t name = 0, boundSheet = 0, sst = 0, extSst = 0, sheetBof = 0, index = 0, defColWidth = 0,
                firstRow = 0, formula = 0, row1Cell = 0, dbCell = 0;
};

// The data is row, column, a 2-byte 15, an 8-byte result, 2-byte flags, 4 zero bytes, then the
// 2-byte formula length at data offset 20 and the formula bytes from offset 22; longerFormula
// relies on these same offsets.
std::string formula(std::uint16_t row, std::uint16_t col, const std::string& rgce)
{
    return rec(0x0006, le16(row) + le16(col) + le16(15) + std::string(8, '\0') + le16(0) + le32(0) +
                           le16(static_cast<std::uint32_t>(rgce.size())) + rgce);
}

Stream handMade()
{
    Stream s;
    std::string& b = s.bytes;
    // Notes where the record will start, before it is appended.
    auto at = [&](std::size_t& where, const std::string& record) {
        where = b.size();
        b += record;
    };
    const std::string bof8 = le16(0x0600) + le16(0x0005) + std::string(12, '\0');
    b += rec(0x0809, bof8);
    at(s.name, rec(0x0018, std::string(20, 'n')));
    // The first four data bytes are a position left at 0 and filled in at the end with the sheet's
    // BOF offset.
    at(s.boundSheet, rec(0x0085, le32(0) + le16(0) + std::string("\x05\x00Sheet", 7)));
    at(s.sst, rec(0x00FC, le32(1) + le32(1) + le16(3) + std::string("\0abc", 4)));
    // The position stored here is s.sst + 12: the 4-byte header plus the two 4-byte counts, which
    // is where the first string of the record at s.sst starts. The 12 after it must come out
    // unchanged.
    at(s.extSst, rec(0x00FF, le16(8) + le32(std::uint32_t(s.sst + 12)) + le16(12) + le16(0)));
    b += rec(0x000A, "");
    at(s.sheetBof, rec(0x0809, le16(0x0600) + le16(0x0010) + std::string(12, '\0')));
    // The positions at data offsets 12 and 16 are zero for now and are filled in with the offsets
    // of the records at s.defColWidth and s.dbCell.
    at(s.index, rec(0x020B, le32(0) + le32(0) + le32(2) + le32(0) + le32(0)));
    at(s.defColWidth, rec(0x0055, le16(8)));
    at(s.firstRow, rec(0x0208, std::string(16, '\0')));
    b += rec(0x0208, le16(1) + std::string(14, '\0'));
    at(s.formula, formula(0, 0, std::string("\x1E\x01\x00\x1E\x02\x00\x03", 7)));
    b += rec(0x0203, le16(0) + le16(1) + le16(15) + std::string(8, '\0'));
    at(s.row1Cell, rec(0x0203, le16(1) + le16(0) + le16(15) + std::string(8, '\0')));
    // Taken before the record is appended, because its own data is worked out from this offset.
    s.dbCell = b.size();
    // Back to the first ROW; the first row's first cell counted from the end of the first ROW, the
    // next row's from that cell.
    b += rec(0x00D7, le32(std::uint32_t(s.dbCell - s.firstRow)) +
                         le16(std::uint32_t(s.formula - (s.firstRow + 20))) +
                         le16(std::uint32_t(s.row1Cell - s.formula)));
    b += rec(0x000A, "");
    // Stored positions now that they are known.
    b.replace(s.boundSheet + 4, 4, le32(std::uint32_t(s.sheetBof)));
    b.replace(s.index + 4 + 12, 4, le32(std::uint32_t(s.defColWidth)));
    b.replace(s.index + 4 + 16, 4, le32(std::uint32_t(s.dbCell)));
    return s;
}

struct Shift
{
    std::string name;
    bool inGlobals; // the NAME record changes, else the FORMULA
    // The change in the data size of the replaced record, in bytes; negative values shrink it.
    int grow;
};

class BiffRewriteShift : public testing::TestWithParam<Shift>
{
};

// Each stored position is checked against its value by the format's own definition.
TEST_P(BiffRewriteShift, MovesEveryStoredPosition)
{
    const Stream s = handMade();
    const Shift& shift = GetParam();
    const std::size_t target = shift.inGlobals ? s.name : s.formula;
    // The whole old record, header included; its data size is read from header bytes 2 and 3.
    const std::string old = s.bytes.substr(target, 4 + bifftest::u16(s.bytes, target + 2));
    // The same record type with the data resized by grow, so only the lengths differ.
    const std::string replacement = shift.inGlobals ? rec(0x0018, std::string(20 + shift.grow, 'N'))
                                                    : formula(0, 0, std::string(7 + shift.grow, '\x15'));
    const std::string out = rewriteWorkbookStream(s.bytes, {{target, replacement}});
    ASSERT_EQ(out.size(), s.bytes.size() + shift.grow);
    // Where a position of the original stream is in the new one.
    auto moved = [&](std::size_t p) { return p > target ? p + shift.grow : p; };

    const std::size_t boundSheet = moved(s.boundSheet), extSst = moved(s.extSst), index = moved(s.index),
                      dbCell = moved(s.dbCell);
    EXPECT_EQ(bifftest::u32(out, boundSheet + 4), moved(s.sheetBof));
    EXPECT_EQ(bifftest::u32(out, extSst + 4 + 2), moved(s.sst) + 12);
    EXPECT_EQ(bifftest::u16(out, extSst + 4 + 6), 12u);
    EXPECT_EQ(bifftest::u32(out, index + 4 + 12), moved(s.defColWidth));
    EXPECT_EQ(bifftest::u32(out, index + 4 + 16), moved(s.dbCell));
    EXPECT_EQ(bifftest::u32(out, dbCell + 4), moved(s.dbCell) - moved(s.firstRow));
    // firstRow + 20 is the end of the first ROW record, 4 header bytes plus 16 data bytes.
    EXPECT_EQ(bifftest::u16(out, dbCell + 8), moved(s.formula) - moved(s.firstRow + 20));
    EXPECT_EQ(bifftest::u16(out, dbCell + 10), moved(s.row1Cell) - moved(s.formula));
    // Everything else as it was.
    std::string expected = s.bytes;
    expected.replace(target, old.size(), replacement);
    // Copies the six position fields from the output, 4 bytes each; dbCell + 8 covers both 2-byte
    // offsets. The comparison then proves that nothing apart from these fields and the replaced
    // record changed.
    for (std::size_t field : {boundSheet + 4, extSst + 6, index + 16, index + 20, dbCell + 4, dbCell + 8})
        expected.replace(field, 4, out.substr(field, 4));
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BiffRewriteShift,
                         testing::Values(Shift{"FormulaGrows", false, 10}, Shift{"FormulaShrinks", false, -2},
                                         Shift{"GlobalsGrow", true, 6}, Shift{"GlobalsShrink", true, -20}),
                         [](const testing::TestParamInfo<Shift>& row) { return row.param.name; });

TEST(BiffRewrite, ReplacesARecordWithItsContinueRecordsAndRemovesRecords)
{
    const Stream s = handMade();
    // The formula gets a CONTINUE record, then is replaced again as a whole; the NAME is removed.
    const std::string split = platform::xls::biffRecord(0x0006, std::string(9000, 'f'));
    const std::string once = rewriteWorkbookStream(s.bytes, {{s.formula, split}});
    // The record length is row1Cell minus formula minus 18, 18 being the size of the cell record
    // between them (4 + 14). This gives the original FORMULA record, which has to replace the
    // FORMULA together with its CONTINUE.
    const std::string back =
        rewriteWorkbookStream(once, {{s.formula, s.bytes.substr(s.formula, s.row1Cell - s.formula - 18)}});
    EXPECT_EQ(back, s.bytes);
    const std::string removed = rewriteWorkbookStream(s.bytes, {{s.name, ""}});
    // The NAME record is 4 + 20 = 24 bytes, and removing it pulls the sheet position stored in the
    // record at s.boundSheet back by 24.
    EXPECT_EQ(removed.size(), s.bytes.size() - 24);
    EXPECT_EQ(bifftest::u32(removed, s.boundSheet - 24 + 4), s.sheetBof - 24);
}

TEST(BiffRewrite, SplitsLongRecordsIntoContinueRecords)
{
    struct Case
    {
        std::size_t size;
        std::vector<std::size_t> pieces;
    };
    // Each record holds at most 8224 data bytes, so 20000 splits into 8224 + 8224 + 3552, and
    // empty data still makes one empty record.
    for (const Case& c :
         std::vector<Case>{{0, {0}}, {8224, {8224}}, {8225, {8224, 1}}, {20000, {8224, 8224, 3552}}}) {
        const std::string data = std::string(c.size, 'd');
        const std::string out = platform::xls::biffRecord(0x0006, data);
        const auto recs = bifftest::records(out);
        ASSERT_EQ(recs.size(), c.pieces.size()) << c.size;
        std::string joined;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            EXPECT_EQ(recs[i].type, i == 0 ? 0x0006 : 0x003C);
            EXPECT_EQ(recs[i].size, c.pieces[i]);
            joined += out.substr(recs[i].at + 4, recs[i].size);
        }
        EXPECT_EQ(joined, data);
    }
}

TEST(BiffRewrite, RefusesWhatItCannotRewrite)
{
    const Stream s = handMade();
    std::string encrypted = s.bytes;
    // Inserted at byte 20, right after the 20-byte first BOF record; this record makes the stream
    // count as encrypted.
    encrypted.insert(20, rec(0x002F, std::string(6, '\0')));
    struct Case
    {
        std::string stream;
        std::vector<RecordReplacement> replacements;
        std::string reason;
    };
    const std::string f = formula(0, 0, "\x1E\x02\x00");
    // The refusals are an offset inside a record, an offset at the very end of the stream, the
    // same offset given twice, new bytes that stop partway through a record, a record longer than
    // the limit, and an encrypted stream.
    for (const Case& c : std::vector<Case>{
             {s.bytes,
              {{s.formula + 1, f}},
              "no record starts at byte " + std::to_string(s.formula + 1) + " of the Workbook stream"},
             {s.bytes,
              {{s.bytes.size(), f}},
              "no record starts at byte " + std::to_string(s.bytes.size()) + " of the Workbook stream"},
             {s.bytes,
              {{s.formula, f}, {s.formula, f}},
              "the record at byte " + std::to_string(s.formula) +
                  " of the Workbook stream is replaced twice"},
             {s.bytes,
              {{s.formula, f.substr(0, f.size() - 1)}},
              "the new records for byte " + std::to_string(s.formula) +
                  " of the Workbook stream end inside a record"},
             {s.bytes,
              {{s.formula, bifftest::header(0x0006, 9000) + std::string(9000, 'x')}},
              "a new record for byte " + std::to_string(s.formula) +
                  " of the Workbook stream is longer than a record may be"},
             {encrypted, {{0, rec(0x0809, "")}}, "it is encrypted (password-protected)"}}) {
        try {
            (void)rewriteWorkbookStream(c.stream, c.replacements);
            ADD_FAILURE() << c.reason << ": no error";
        } catch (const platform::xls::RewriteError& error) {
            // The message must match the reason word for word.
            EXPECT_EQ(error.what(), c.reason);
        }
    }
}

// The same FORMULA record with "+0" added to its formula: four bytes longer, still valid.
std::string longerFormula(std::string_view s, const bifftest::Rec& r)
{
    // The formula length is at data offset 20 and the formula bytes start at 22. The grown data
    // keeps the first 20 bytes, writes the length plus 4, appends four bytes after the old formula
    // and keeps whatever followed it.
    const std::string data(s.substr(r.at + 4, r.size));
    const std::size_t cce = bifftest::u16(data, 20);
    std::string grown = data.substr(0, 20) + le16(static_cast<std::uint32_t>(cce + 4)) +
                        data.substr(22, cce) + std::string("\x1E\x00\x00\x03", 4) + data.substr(22 + cce);
    return rec(0x0006, grown);
}

// Every FORMULA record of every workbook stream of the corpus replaced by itself gives the same
// stream; replaced by a longer one, every stored position that led to the right record before
// leads to the same record after; and replaced back, the stream is the original again.
TEST(BiffRewriteCorpus, StoredPositionsFollowTheRecords)
{
    const auto files = cfbtest::corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "no binary corpus at " << cfbtest::corpusBinaryDir();
    std::size_t checked = 0, rightBefore = 0, total = 0;
    for (const auto& path : files) {
        const std::string bytes = cfbtest::readFile(path);
        if (!platform::cfb::CompoundFile::looksLikeCompoundFile(bytes))
            continue;
        SCOPED_TRACE(path.string());
        const auto file = platform::cfb::CompoundFile::parse(bytes);
        // A stream named "Workbook" is used, or else one named "Book".
        const std::string name = file.hasStream("Workbook") ? "Workbook" : "Book";
        const std::string s = file.stream(name);
        const auto recs = bifftest::records(s);
        std::vector<RecordReplacement> same, longer, back;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const auto& r = recs[i];
            // Only FORMULA records of at least 22 data bytes that have no CONTINUE record after
            // them are taken.
            if (r.type != 0x0006 || r.size < 22 || (i + 1 < recs.size() && recs[i + 1].type == 0x003C))
                continue;
            const std::string record = s.substr(r.at, 4 + r.size);
            same.push_back({r.at, record});
            const auto first = static_cast<unsigned char>(record[4 + 22]);
            // Besides the formula kinds named below, this also skips an empty formula and one
            // whose stated length runs past the record.
            if (bifftest::u16(record, 4 + 20) == 0 || 22 + bifftest::u16(record, 4 + 20) > r.size ||
                first == 1 || first == 2)
                continue; // part of a shared or array formula, or a what-if table
            longer.push_back({r.at, longerFormula(s, r)});
        }
        if (longer.empty())
            continue;
        ++checked;
        // Replacing every record by itself must leave the stream unchanged.
        EXPECT_EQ(rewriteWorkbookStream(s, same), s);
        const std::string out = rewriteWorkbookStream(s, longer);
        // Each grown record is exactly 4 bytes longer, and no new CONTINUE records appear.
        ASSERT_EQ(out.size(), s.size() + 4 * longer.size());

        const auto newRecs = bifftest::records(out);
        ASSERT_EQ(newRecs.size(), recs.size());
        const auto oldPointers = bifftest::pointers(s, recs);
        const auto newPointers = bifftest::pointers(out, newRecs);
        ASSERT_EQ(newPointers.size(), oldPointers.size());
        for (std::size_t k = 0; k < oldPointers.size(); ++k) {
            ++total;
            // Only positions that led to the right record before are held to that after the
            // rewrite; the others are counted in total alone.
            if (!bifftest::pointsRight(s, recs, oldPointers[k]))
                continue;
            ++rightBefore;
            EXPECT_TRUE(bifftest::pointsRight(out, newRecs, newPointers[k])) << "pointer " << k;
            EXPECT_EQ(bifftest::locate(newRecs, newPointers[k].target),
                      bifftest::locate(recs, oldPointers[k].target))
                << "pointer " << k;
        }
        // Every record other than the replaced ones and the position holders is byte-identical.
        std::size_t next = 0;
        // longer was filled in record order, so a single cursor walks it next to the records.
        for (std::size_t i = 0; i < recs.size(); ++i) {
            if (next < longer.size() && longer[next].offset == recs[i].at) {
                EXPECT_EQ(out.substr(newRecs[i].at, 4 + newRecs[i].size), longer[next++].records);
                // The way back is given at the new offsets, with the original bytes.
                back.push_back({newRecs[i].at, s.substr(recs[i].at, 4 + recs[i].size)});
            } else if (recs[i].type != 0x0085 && recs[i].type != 0x020B && recs[i].type != 0x00D7 &&
                       recs[i].type != 0x00FF) {
                ASSERT_EQ(out.compare(newRecs[i].at, 4 + newRecs[i].size, s, recs[i].at, 4 + recs[i].size), 0)
                    << "record " << i;
            }
        }
        EXPECT_EQ(rewriteWorkbookStream(out, back), s);
    }
    // Most stored positions lead to their records; the rest are zero (none) or stale.
    EXPECT_GT(checked, 50u);
    // More than three quarters of all stored positions have to have been right before the rewrite.
    EXPECT_GT(rightBefore, total * 3 / 4);
}

} // namespace
