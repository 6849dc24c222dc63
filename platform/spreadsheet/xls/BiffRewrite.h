#pragma once

// Rewriting a Workbook stream (BIFF8, and BIFF5 where its layout is the same) with some records
// replaced and every other record kept byte for byte. Records that hold stream positions of other
// records are updated for the bytes that moved:
// - BOUNDSHEET: the position of its sheet's BOF;
// - INDEX: the position of DEFCOLWIDTH and of each DBCELL of the sheet;
// - DBCELL: the distance back to the first ROW of its block and the distances between the first
//   cells of its rows;
// - EXTSST: the position of the first string of each bucket of the shared strings.
// Bytes in, bytes out; no file access.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::xls {

// A rewrite that cannot be made, with the reason ("it is encrypted (password-protected)", "no
// record starts at byte 1234 of the Workbook stream").
class RewriteError : public std::runtime_error
{
public:
    explicit RewriteError(const std::string& reason) : std::runtime_error(reason) {}
};

constexpr std::size_t MaxRecordData = 8224;

// One record with its 4-byte header. Data longer than a record holds goes on in CONTINUE records.
std::string biffRecord(std::uint16_t type, std::string_view data);

struct RecordReplacement
{
    // Where the record to replace starts (its header) in the original stream. The record is
    // replaced together with the CONTINUE records that follow it.
    std::size_t offset = 0;
    // The whole records put in its place, headers included (for example a FORMULA record and the
    // STRING record of its cached text); empty removes the record.
    std::string records;
};

// The stream with those records replaced. Throws RewriteError when an offset is not where a record
// starts, two replacements name the same record, a replacement is not a sequence of whole records,
// or the stream is encrypted (its record positions are part of the encryption).
std::string rewriteWorkbookStream(std::string_view stream, std::vector<RecordReplacement> replacements);

} // namespace platform::xls
