/*
 * Reads an Excel 5.0/95 or 97-2003 Workbook stream from bytes already in memory. readRecords
 * splits the stream into records, joining each record's CONTINUE data and noting where every piece
 * begins; readGlobals then walks that list up to the globals' EOF and collects sheets, defined
 * names, linked books and EXTERNSHEET entries. Strings pass from unicodeString through stringBody
 * and Utf16Writer to appendUtf8, and the piece offsets let stringBody read a fresh flags byte
 * wherever a CONTINUE piece starts. Damage, encryption and unread versions surface as BiffError
 * with text meant for the user.
 */
#include "platform/spreadsheet/xls/Biff.h"

#include <algorithm>

namespace platform::xls {

std::uint16_t u16(std::string_view data, std::size_t at)
{
    // A read past the end yields 0 instead of throwing, so callers that must detect truncation
    // check the size themselves.
    if (at + 2 > data.size())
        return 0;
    // Little-endian: the bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                      static_cast<unsigned char>(data[at + 1]) << 8);
}

std::uint32_t u32(std::string_view data, std::size_t at)
{
    // Built from two u16 reads, so when only two bytes remain the high half reads as 0 rather than
    // failing.
    return static_cast<std::uint32_t>(u16(data, at)) | static_cast<std::uint32_t>(u16(data, at + 2)) << 16;
}

namespace {

void appendUtf8(std::string& out, std::uint32_t c)
{
    // UTF-8 by range. For example, 0xE9 gives 0xC0|3 = C3 and then 0x80|0x29 = A9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Four-byte form from 0x10000 on. Joined surrogates reach at most 0x10000 + (0x3FF << 10)
        // + 0x3FF = 0x10FFFF.
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

[[noreturn]] void cutShort(const char* what)
{
    // The message reads, for example, "it is damaged: a text runs past the end of its record".
    throw BiffError(std::string("it is damaged: ") + what + " runs past the end of its record");
}

// UTF-16 units as UTF-8, surrogate pairs joined; a lone surrogate becomes U+FFFD.
class Utf16Writer
{
public:
    explicit Utf16Writer(std::string& out) : m_out(out) {}
    void put(std::uint16_t unit)
    {
        // A high surrogate is pending. For example, D83D then DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = U+1F600.
        if (m_high != 0) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                appendUtf8(m_out, 0x10000 + ((std::uint32_t(m_high) - 0xD800) << 10) + (unit - 0xDC00));
                m_high = 0;
                return;
            }
            // The pending high surrogate had no low partner, so it becomes U+FFFD and the current
            // unit is then handled on its own below.
            appendUtf8(m_out, 0xFFFD);
            m_high = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            m_high = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            appendUtf8(m_out, 0xFFFD);
        else
            appendUtf8(m_out, unit);
    }
    // A high surrogate still pending when the writer goes away is written out as U+FFFD.
    ~Utf16Writer()
    {
        if (m_high != 0)
            appendUtf8(m_out, 0xFFFD);
    }
    Utf16Writer(const Utf16Writer&) = delete;
    Utf16Writer& operator=(const Utf16Writer&) = delete;

private:
    std::string& m_out;
    // 0 means no high surrogate is pending; every real high surrogate is at least 0xD800, so 0
    // cannot clash with one.
    std::uint16_t m_high = 0;
};

// The string body at `at`: a flags byte, then `count` characters of one or two bytes each. Where
// `pieces` is given, a character run that reaches the start of a CONTINUE piece goes on after a
// fresh flags byte there.
std::string stringBody(std::string_view data, std::size_t& at, std::size_t count,
                       const std::vector<std::size_t>* pieces)
{
    if (at >= data.size())
        cutShort("a text");
    // Bit 0 of the flags selects two-byte characters; when it is clear, each byte is one Latin-1
    // character.
    unsigned char flags = static_cast<unsigned char>(data[at++]);
    std::string out;
    Utf16Writer writer(out);
    std::size_t nextPiece = std::string_view::npos;
    // Finds the first piece start strictly after `at`, so a piece that begins exactly at the flags
    // byte just read is not taken as a second boundary.
    auto findNext = [&]() {
        nextPiece = std::string_view::npos;
        if (pieces != nullptr) {
            auto found = std::upper_bound(pieces->begin(), pieces->end(), at);
            if (found != pieces->end())
                nextPiece = *found;
        }
    };
    findNext();
    for (std::size_t i = 0; i < count; ++i) {
        // A CONTINUE piece breaks the character run with its own flags byte, which may change the
        // width. For example, with 10 characters and a piece after the 4th, the 5th character
        // onward is read under the new flags.
        if (at == nextPiece) {
            if (at >= data.size())
                cutShort("a text");
            flags = static_cast<unsigned char>(data[at++]);
            findNext();
        }
        if ((flags & 0x01) != 0) {
            if (at + 2 > data.size())
                cutShort("a text");
            writer.put(u16(data, at));
            at += 2;
        } else {
            if (at + 1 > data.size())
                cutShort("a text");
            writer.put(static_cast<unsigned char>(data[at]));
            at += 1;
        }
    }
    return out;
}

// The character count comes first, in one byte for the short form or two bytes otherwise; then the
// flags byte and any optional headers follow.
std::string unicodeString(std::string_view data, std::size_t& at, bool shortLength,
                          const std::vector<std::size_t>* pieces)
{
    std::size_t count = 0;
    if (shortLength) {
        if (at + 1 > data.size())
            cutShort("a text");
        count = static_cast<unsigned char>(data[at]);
        at += 1;
    } else {
        if (at + 2 > data.size())
            cutShort("a text");
        count = u16(data, at);
        at += 2;
    }
    if (at >= data.size())
        cutShort("a text");
    // Rich-text runs and phonetic data follow the characters where the flags say so.
    const auto flags = static_cast<unsigned char>(data[at]);
    std::size_t runs = 0;
    std::size_t phonetic = 0;
    std::size_t extra = 1;
    // Flag 0x08 adds a 2-byte count of 4-byte rich-text runs and flag 0x04 a 4-byte phonetic size.
    // With both set, extra is 1 + 2 + 4 = 7.
    if ((flags & 0x08) != 0) {
        runs = u16(data, at + extra);
        extra += 2;
    }
    if ((flags & 0x04) != 0) {
        phonetic = u32(data, at + extra);
        extra += 4;
    }
    if (extra > 1) {
        if (at + extra > data.size())
            cutShort("a text");
        // Move the flags byte next to the characters for the plain reader.
        std::string copy(data.substr(0, at + 1));
        std::size_t bodyAt = at;
        std::string rest(data.substr(at + extra));
        copy += rest;
        std::vector<std::size_t> shifted;
        if (pieces != nullptr)
            for (std::size_t p : *pieces)
                shifted.push_back(p > at ? p - (extra - 1) : p);
        std::string text = stringBody(copy, bodyAt, count, pieces != nullptr ? &shifted : nullptr);
        // Maps the end in the copy back to the original and skips the trailing data. For example,
        // with extra 7, 2 runs and 10 phonetic bytes, at = bodyAt + 6 + 8 + 10.
        at = bodyAt + (extra - 1) + runs * 4 + phonetic;
        if (at > data.size())
            cutShort("a text");
        return text;
    }
    return stringBody(data, at, count, pieces);
}

std::string_view sheetKindText(SheetKind kind)
{
    switch (kind) {
    case SheetKind::Worksheet:
        return "worksheet";
    case SheetKind::MacroSheet:
        return "macro sheet";
    case SheetKind::DialogSheet:
        return "dialog sheet";
    case SheetKind::Chart:
        return "chart";
    case SheetKind::VisualBasicModule:
        return "Visual Basic module";
    }
    return "sheet";
}

// A stored workbook address (the format's encoded form, \x01 first) as a path in the notation a
// link target takes: "file:///C:/Data/Book.xls", "file://server/share/Book.xls", "../Data/Book.xls",
// "Book.xls".
std::string linkTarget(const std::string& stored)
{
    if (stored.empty())
        return {};
    std::string path;
    bool absolute = false;
    bool unc = false;
    std::size_t i = 0;
    // A leading \x01 marks the encoded form; any other text is taken as a plain path, with
    // backslashes turned into slashes.
    if (stored[0] == '\x01') {
        i = 1;
        for (; i < stored.size(); ++i) {
            const char c = stored[i];
            if (c == '\x01') {
                if (i + 1 < stored.size() && stored[i + 1] == '@') {
                    unc = true;
                    absolute = true;
                    ++i;
                } else if (i + 1 < stored.size()) {
                    path += stored[i + 1];
                    path += ":/";
                    absolute = true;
                    ++i;
                }
            } else if (c == '\x02') {
                path += "/";
            } else if (c == '\x03') {
                path += "/";
            } else if (c == '\x04') {
                path += "../";
            } else if (c == '\x05') {
                // A volume named by its length and text: kept as written.
                if (i + 1 < stored.size()) {
                    const std::size_t length = static_cast<unsigned char>(stored[i + 1]);
                    // substr keeps only what is there when the length runs past the end, and the
                    // larger i then ends the loop.
                    path += stored.substr(i + 2, length);
                    i += 1 + length;
                }
            } else if (c == '\x06' || c == '\x07' || c == '\x08') {
                // The application's start-up or library folder: no folder of this machine.
            } else {
                path += c;
            }
        }
    } else {
        path = stored;
        for (char& c : path)
            if (c == '\\')
                c = '/';
        // A drive letter marks an absolute path, as in "C:/x".
        absolute = path.size() >= 2 && path[1] == ':';
    }
    std::string escaped;
    // Escaping % makes the path read literally as part of a file URL: "100%.xls" becomes
    // "100%25.xls".
    for (char c : path) {
        if (c == '%')
            escaped += "%25";
        else
            escaped += c;
    }
    if (unc)
        return "file://" + escaped;
    if (absolute)
        return "file:///" + escaped;
    return escaped;
}

// Any type other than 1, 2 or 6 becomes Worksheet, so this mapping never yields DialogSheet.
SheetKind kindOf(unsigned char type)
{
    switch (type) {
    case 1:
        return SheetKind::MacroSheet;
    case 2:
        return SheetKind::Chart;
    case 6:
        return SheetKind::VisualBasicModule;
    default:
        return SheetKind::Worksheet;
    }
}

std::string builtInName(unsigned char code)
{
    static const char* const names[] = {
        "Consolidate_Area", "Auto_Open",       "Auto_Close",   "Extract",        "Database",
        "Criteria",         "Print_Area",      "Print_Titles", "Recorder",       "Data_Form",
        "Auto_Activate",    "Auto_Deactivate", "Sheet_Title",  "_FilterDatabase"};
    // Codes past the 14 known names keep their number: code 20 gives "_xlnm.20".
    if (code < std::size(names))
        return names[code];
    return "_xlnm." + std::to_string(code);
}

} // namespace

std::string readStringBody(std::string_view data, std::size_t& at, std::size_t count)
{
    return stringBody(data, at, count, nullptr);
}

std::string readUnicodeString(const Record& record, std::size_t& at, bool shortLength)
{
    return unicodeString(record.data, at, shortLength, &record.pieces());
}

std::string readUnicodeString(std::string_view data, std::size_t& at, bool shortLength)
{
    return unicodeString(data, at, shortLength, nullptr);
}

// Bytes 0x80 to 0x9F go through the table only for code page 1252 or 0x8001. Every other byte is
// taken as the Latin-1 code point of the same value; for example, 0x80 under 1252 gives U+20AC,
// which is E2 82 AC.
std::string codePageToUtf8(std::string_view bytes, std::uint16_t codePage)
{
    // Windows-1252's letters above 0x7F that differ from Latin-1.
    static const std::uint16_t cp1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                             0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b < 0xA0 && (codePage == 1252 || codePage == 0x8001))
            appendUtf8(out, cp1252[b - 0x80]);
        else
            appendUtf8(out, b);
    }
    return out;
}

std::vector<Record> readRecords(std::string_view stream)
{
    std::vector<Record> records;
    // Counted first, so that the list is made once at its size.
    std::size_t count = 0;
    // Counts non-CONTINUE headers only to size the reserve. It ignores the zero-padding and
    // truncation checks made below, so the count may be slightly high.
    for (std::size_t at = 0; at + 4 <= stream.size(); at += 4 + u16(stream, at + 2))
        if (u16(stream, at) != record::Continue)
            ++count;
    records.reserve(count);
    std::size_t at = 0;
    // The data of the last record so far, with its CONTINUE records, while it has any.
    std::unique_ptr<Record::Joined> joined;
    auto finishJoined = [&] {
        if (!joined)
            return;
        records.back().data = joined->data;
        records.back().joined = std::move(joined);
    };
    while (at + 4 <= stream.size()) {
        const std::uint16_t type = u16(stream, at);
        const std::size_t size = u16(stream, at + 2);
        // A zero type with zero size ends the walk, so the padding is neither read as records nor
        // treated as damage.
        if (type == 0 && size == 0)
            break; // the zero padding after the last record
        if (at + 4 + size > stream.size())
            throw BiffError("it is cut short: a record at byte " + std::to_string(at) +
                            " of the Workbook stream runs past its end");
        // A CONTINUE with no record before it is kept as a record of its own.
        if (type == record::Continue && !records.empty()) {
            Record& last = records.back();
            if (!joined) {
                joined = std::make_unique<Record::Joined>();
                joined->data.assign(last.data);
            }
            // Each piece start is the joined length before the append. For example, 100 record
            // bytes then a 50-byte CONTINUE give pieces {100} and 150 bytes of data.
            joined->pieces.push_back(joined->data.size());
            joined->data.append(stream.substr(at + 4, size));
            // end moves past each CONTINUE, so the record's extent covers all of its pieces.
            last.end = at + 4 + size;
        } else {
            finishJoined();
            Record& next = records.emplace_back();
            next.type = type;
            next.offset = at;
            next.end = at + 4 + size;
            next.data = stream.substr(at + 4, size);
        }
        at += 4 + size;
    }
    finishJoined();
    return records;
}

Globals readGlobals(const std::vector<Record>& records)
{
    Globals globals;
    if (records.empty() || records.front().type != record::Bof)
        throw BiffError("it is no Excel 97-2003 workbook: its Workbook stream does not begin with a "
                        "beginning-of-file record");
    const Record& bof = records.front();
    // Version 0x0500 means BIFF5 and 0x0600 means BIFF8; the type at offset 2 must then be 0x0005,
    // the workbook globals.
    const std::uint16_t version = u16(bof.data, 0);
    if (version == 0x0500)
        globals.biffVersion = 5;
    else if (version == 0x0600)
        globals.biffVersion = 8;
    else
        throw BiffError("it is an Excel workbook of a version this program does not read (record version " +
                        std::to_string(version) + ")");
    if (u16(bof.data, 2) != 0x0005)
        throw BiffError(
            "it is no Excel workbook: its Workbook stream begins with a single sheet, not a workbook");
    const bool biff8 = globals.biffVersion == 8;
    // Only records before the globals' EOF are read; the sheets' substreams that follow are left
    // for other readers.
    for (std::size_t i = 1; i < records.size(); ++i) {
        const Record& r = records[i];
        const std::string_view data = r.data;
        switch (r.type) {
        case record::Eof:
            return globals;
        case record::FilePass:
            throw BiffError("it is encrypted (password-protected)");
        case record::CodePage:
            globals.codePage = u16(data, 0);
            break;
        case record::BoundSheet: {
            if (data.size() < 7)
                cutShort("a sheet entry");
            SheetEntry sheet;
            sheet.streamOffset = u32(data, 0);
            // Either of the low two bits set counts as hidden.
            sheet.hidden = (static_cast<unsigned char>(data[4]) & 0x03) != 0;
            sheet.kind = kindOf(static_cast<unsigned char>(data[5]));
            std::size_t at = 6;
            if (biff8) {
                sheet.name = readUnicodeString(r, at, true);
            } else {
                // BIFF5 stores a byte length followed by code-page bytes, which are converted with
                // the code page seen so far.
                const std::size_t length = static_cast<unsigned char>(data[6]);
                if (7 + length > data.size())
                    cutShort("a sheet name");
                sheet.name = codePageToUtf8(data.substr(7, length), globals.codePage);
            }
            globals.sheets.push_back(std::move(sheet));
            break;
        }
        case record::Name: {
            if (data.size() < 14)
                cutShort("a name");
            const std::uint16_t flags = u16(data, 0);
            const std::size_t length = static_cast<unsigned char>(data[3]);
            DefinedName name;
            name.scope = u16(data, 8);
            std::size_t at = 14;
            // Flag 0x0020 marks a built-in name, stored as a one-character code that builtInName
            // turns into text. In BIFF8 a string flags byte comes before that code and is skipped.
            if ((flags & 0x0020) != 0) {
                if (at >= data.size())
                    cutShort("a name");
                // The flags byte of the text first in BIFF8.
                if (biff8) {
                    const bool wide = (static_cast<unsigned char>(data[at]) & 1) != 0;
                    at += 1;
                    name.name = builtInName(static_cast<unsigned char>(data[at]));
                    (void)wide;
                } else {
                    name.name = builtInName(static_cast<unsigned char>(data[at]));
                }
            } else if (biff8) {
                // The byte at offset 3 is the character count, and the body is read with the
                // record's piece starts so a name split by a CONTINUE decodes correctly.
                name.name = stringBody(data, at, length, &r.pieces());
            } else {
                if (at + length > data.size())
                    cutShort("a name");
                name.name = codePageToUtf8(data.substr(at, length), globals.codePage);
            }
            globals.names.push_back(std::move(name));
            break;
        }
        case record::SupBook: {
            if (!biff8)
                break;
            LinkedBook book;
            const std::uint16_t sheetCount = u16(data, 0);
            const std::uint16_t marker = u16(data, 2);
            // Marker 0x0401 is this workbook and 0x3A01 the add-in functions; otherwise a
            // 16-bit-length address string starts at offset 2.
            if (data.size() >= 4 && marker == 0x0401) {
                book.kind = LinkedBook::Kind::Self;
            } else if (data.size() >= 4 && marker == 0x3A01) {
                book.kind = LinkedBook::Kind::AddIns;
            } else {
                std::size_t at = 2;
                const std::string stored = readUnicodeString(r, at, false);
                // An address of a single NUL or space is kept as Other, with no path and no
                // sheets.
                if (stored.size() == 1 && (stored[0] == '\0' || stored[0] == ' ')) {
                    book.kind = LinkedBook::Kind::Other;
                } else {
                    // A \x03 in an address that is not in the encoded form is taken as a DDE or
                    // OLE link.
                    book.kind = stored.find('\x03') != std::string::npos && stored[0] != '\x01'
                                    ? LinkedBook::Kind::Other // a DDE or OLE link: program, then topic
                                    : LinkedBook::Kind::External;
                    book.path = linkTarget(stored);
                    // Sheet names follow the address; reading stops at the data's end even when
                    // fewer than sheetCount are present.
                    for (std::uint16_t s = 0; s < sheetCount && at < data.size(); ++s)
                        book.sheets.push_back(readUnicodeString(r, at, false));
                }
            }
            // Numbers count both External and Other books, in SUPBOOK order. For example, Self,
            // External, Other get 0, 1 and 2.
            if (book.kind == LinkedBook::Kind::External || book.kind == LinkedBook::Kind::Other) {
                std::size_t number = 0;
                for (const LinkedBook& earlier : globals.books)
                    if (earlier.kind == LinkedBook::Kind::External || earlier.kind == LinkedBook::Kind::Other)
                        ++number;
                book.linkNumber = number + 1;
            }
            globals.books.push_back(std::move(book));
            break;
        }
        case record::ExternName: {
            if (!biff8 || globals.books.empty())
                break;
            // The name is a short string at offset 6 and belongs to the latest SUPBOOK. A record
            // of 6 bytes or fewer adds an empty name, keeping positions in line with the record
            // order.
            std::size_t at = 6;
            std::string name = data.size() > 6 ? readUnicodeString(r, at, true) : std::string();
            globals.books.back().names.push_back(std::move(name));
            break;
        }
        case record::ExternSheet: {
            if (biff8) {
                const std::size_t count = u16(data, 0);
                // Each entry takes 6 bytes after the 2-byte count; the loop also stops at the
                // data's end when the count claims more entries.
                for (std::size_t k = 0; k < count && 2 + 6 * k + 6 <= data.size(); ++k) {
                    ExternSheetEntry entry;
                    entry.book = u16(data, 2 + 6 * k);
                    entry.firstSheet = static_cast<std::int16_t>(u16(data, 4 + 6 * k));
                    entry.lastSheet = static_cast<std::int16_t>(u16(data, 6 + 6 * k));
                    globals.externSheets.push_back(entry);
                }
            } else {
                const std::size_t length = data.empty() ? 0 : static_cast<unsigned char>(data[0]);
                globals.biff5ExternSheets.emplace_back(data.substr(1, std::min(length, data.size() - 1)));
            }
            break;
        }
        default:
            break;
        }
    }
    // Reached only when the records run out before the globals' EOF.
    throw BiffError("it is cut short: the workbook globals of its Workbook stream have no end record");
}

std::string_view kindName(SheetKind kind)
{
    return sheetKindText(kind);
}

} // namespace platform::xls
