/*
 * Writes and reads the formula list as CSV. Output is built by appending fields into one
 * std::string, which is quoted only when needed. Input first goes through parse, which rejects any
 * text that is not well-formed UTF-8 and then splits records, noting the line each one starts on.
 * readList runs checkList over those records, then takes the named columns out row by row.
 * matchImport turns both the file's rows and the window's rows into one place key (filename,
 * folded sheet name, canonical cell) and hands every matching list row the file row's New Formula.
 */
#include "formulas/Csv.h"

#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/common/SheetName.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <optional>

namespace formulas::csv {

// A field holding a quote is wrapped in quotes and each quote is doubled: a"b becomes "a""b" (the
// segment a" is appended, then a second quote, then b).
void appendField(std::string& out, std::string_view field)
{
    // A listing writes a million of these: one plain loop to decide, whole pieces appended.
    bool quote = false;
    for (const char c : field) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out += field;
        return;
    }
    out += '"';
    // Each pass appends up to and including the next quote, then adds its twin.
    for (std::size_t from = 0;;) {
        const std::size_t at = field.find('"', from);
        if (at == std::string_view::npos) {
            out.append(field.substr(from));
            break;
        }
        out.append(field.substr(from, at + 1 - from));
        out += '"';
        from = at + 1;
    }
    out += '"';
}

// Fields are joined by commas with no trailing comma; an empty record writes just CRLF.
void appendRecord(std::string& out, const Record& fields)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        appendField(out, fields[i]);
    }
    out += "\r\n";
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` (overlong forms, surrogates and code
// points above U+10FFFF are not well formed), or 0 when there is none.
std::size_t utf8SequenceAt(std::string_view text, std::size_t at)
{
    // Callers must pass `at` below text.size(); bytes after it are read only once the length check
    // passes.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 would start overlong two-byte forms, so they fall through to the refusal below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 the second byte must be at least A0 (shorter forms are overlong); after ED it
        // is at most 9F, which keeps out the surrogates D800–DFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs a second byte of at least 90 to avoid overlong forms; F4 caps it at 8F so
        // nothing goes past U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        // Only the second byte has the narrowed range; later ones are plain continuation bytes
        // 80–BF.
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

// The line of the first byte that is not part of well-formed UTF-8, or 0 when all of it is.
int lineOfBadUtf8(std::string_view text)
{
    // Lines are counted at LF only.
    int line = 1;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceAt(text, i);
        if (length == 0)
            return line;
        if (text[i] == '\n')
            ++line;
        i += length;
    }
    return 0;
}

} // namespace

ParseResult parse(std::string_view text)
{
    // The byte-order mark is dropped before checking, so it never counts as text.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    ParseResult result;
    // The whole text is checked before any splitting, so bad bytes anywhere give no records at
    // all.
    if (const int bad = lineOfBadUtf8(text)) {
        result.error = QStringLiteral("line %1: the text is not UTF-8").arg(bad);
        return result;
    }
    Record record;
    std::string field;
    bool quoted = false;
    // True once the current field has a character or an opening quote; a quote only opens a quoted
    // field when this is false.
    bool fieldStarted = false;
    // Counts every line break, including those inside quoted fields, so a record's reported line
    // matches the file.
    int line = 1;
    int recordLine = 1;
    int quoteLine = 0;
    // Also called for the last record when the text has no final line end.
    const auto endRecord = [&] {
        record.push_back(std::move(field));
        field.clear();
        fieldStarted = false;
        // A line with nothing on it is no record.
        if (record.size() > 1 || !record.front().empty()) {
            result.records.push_back(std::move(record));
            result.lines.push_back(recordLine);
        }
        record.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, "" stands for one quote character.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
                // A closed field ends there: `"=A1-B1"x` is no field, and taking it as `=A1-B1x`
                // would write a formula nobody typed.
                if (i + 1 < text.size() && text[i + 1] != ',' && text[i + 1] != '\r' && text[i + 1] != '\n') {
                    result.error =
                        QStringLiteral("line %1: text after the closing quote of a field").arg(line);
                    return result;
                }
            } else {
                // A line break inside quotes stays in the field; CR is kept as is.
                if (c == '\n')
                    ++line;
                field += c;
            }
        } else if (c == '"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
            quoteLine = line;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
            fieldStarted = false;
        } else if (c == '\r' || c == '\n') {
            // CRLF counts as one line end; a lone CR or LF also ends the record.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            endRecord();
            recordLine = ++line;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    // Records completed before the unclosed field stay in result.records.
    if (quoted) {
        result.error =
            QStringLiteral("the quoted field that begins on line %1 is never closed").arg(quoteLine);
        return result;
    }
    // Text ending in a line end leaves nothing pending here, so no extra record is made.
    if (fieldStarted || !record.empty())
        endRecord();
    return result;
}

namespace {

// Trims spaces and tabs and lowercases ASCII letters only; other bytes, UTF-8 included, are
// compared as they are.
std::string folded(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

} // namespace

std::optional<std::size_t> column(const Record& header, std::string_view name)
{
    // The first header field that matches wins.
    for (std::size_t i = 0; i < header.size(); ++i)
        if (folded(header[i]) == folded(name))
            return i;
    return std::nullopt;
}

ListFile readList(std::string_view text)
{
    return readList(parse(text));
}

QString checkList(const ParseResult& parsed)
{
    // An empty record list gives no error here; readList reports it as an empty file.
    if (!parsed.error.isEmpty() || parsed.records.empty())
        return parsed.error;
    const Record& header = parsed.records.front();
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string name = folded(header[i]);
        // Blank header names may repeat; only named columns must be unique. Header "Cell, cell" is
        // refused because both fold to "cell".
        for (std::size_t j = 0; j < i && !name.empty(); ++j) {
            if (folded(header[j]) == name)
                return QStringLiteral("line %1: the column \"%2\" is named twice")
                    .arg(parsed.lines.front())
                    .arg(QString::fromStdString(header[i]).trimmed());
        }
    }
    // Only the columns the header has are checked; a missing one is reported later by readList.
    const std::pair<const char*, std::optional<std::size_t>> places[] = {
        {"Filename", column(header, "Filename")},
        {"Sheetname", column(header, "Sheetname")},
        {"Cell", column(header, "Cell")},
    };
    for (std::size_t i = 1; i < parsed.records.size(); ++i) {
        const Record& record = parsed.records[i];
        const int line = parsed.lines[i];
        // A row may have more fields than the header, and the extra ones are ignored. With a
        // five-name header, a row of three fields is refused.
        if (record.size() < header.size())
            return QStringLiteral("line %1: the row has %2 fields where the first line names %3")
                .arg(line)
                .arg(record.size())
                .arg(header.size());
        for (const auto& [name, index] : places) {
            if (!index)
                continue;
            const std::string& field = record[*index];
            if (field.find('\0') != std::string::npos)
                return QStringLiteral("line %1: the %2 holds a NUL character")
                    .arg(line)
                    .arg(QLatin1String(name));
            // A line break can only get here from a quoted field.
            if (field.find_first_of("\r\n") != std::string::npos)
                return QStringLiteral("line %1: the %2 holds a line break")
                    .arg(line)
                    .arg(QLatin1String(name));
        }
    }
    return {};
}

ListFile readList(const ParseResult& parsed)
{
    ListFile file;
    file.error = checkList(parsed);
    if (!file.error.isEmpty())
        return file;
    // Reached only when parsing produced no records, such as blank or empty text.
    if (parsed.records.empty()) {
        file.error = QStringLiteral("the file is empty");
        return file;
    }
    const Record& header = parsed.records.front();
    const auto filename = column(header, "Filename");
    const auto sheetname = column(header, "Sheetname");
    const auto cell = column(header, "Cell");
    if (!filename || !sheetname || !cell) {
        file.error = QStringLiteral("the first line must name the columns Filename, Sheetname and Cell");
        return file;
    }
    const auto formula = column(header, "Formula");
    const auto newFormula = column(header, "New Formula");
    // An absent optional column reads as an empty string; the bounds check also covers any record
    // shorter than the header.
    const auto field = [](const Record& record, std::optional<std::size_t> index) {
        return index && *index < record.size() ? record[*index] : std::string();
    };
    for (std::size_t i = 1; i < parsed.records.size(); ++i) {
        const Record& record = parsed.records[i];
        ListRow row;
        row.filename = field(record, filename);
        row.sheetname = field(record, sheetname);
        row.cell = field(record, cell);
        row.formula = field(record, formula);
        row.newFormula = field(record, newFormula);
        row.line = parsed.lines[i];
        file.rows.push_back(std::move(row));
    }
    return file;
}

std::string listText(const std::vector<ListRow>& rows)
{
    // Line numbers are not written back; rows go out in the order given.
    std::string out(ListHeader);
    for (const ListRow& row : rows)
        appendRecord(out, {row.filename, row.sheetname, row.cell, row.formula, row.newFormula});
    return out;
}

namespace {

// A cell as the engines read its address ("$a$01" is A1); text that is no address stays as it is,
// to match only itself.
QString cellKey(const QString& cell)
{
    // Surrounding blanks are dropped only for parsing; text that does not parse keeps its original
    // blanks.
    const QByteArray text = cell.trimmed().toUtf8();
    if (const auto address = platform::spreadsheet::parseCellAddress(
            std::string_view(text.constData(), static_cast<std::size_t>(text.size()))))
        return QString::fromStdString(platform::spreadsheet::formatCellAddress(*address));
    return cell;
}

QString placeKey(const QString& filename, const QString& sheetname, const QString& cell)
{
    // NUL cannot occur in any of the three, so the parts cannot run into each other. Sheet names
    // are compared as the engines find a sheet by its name.
    return filename + QChar(0) +
           QString::fromStdString(platform::spreadsheet::common::foldSheetName(sheetname.toStdString())) +
           QChar(0) + cellKey(cell);
}

} // namespace

ImportResult matchImport(const ListFile& file, const std::vector<ListKey>& rows)
{
    QMultiHash<QString, qsizetype> places;
    for (std::size_t i = 0; i < rows.size(); ++i)
        places.insert(placeKey(rows[i].filename, rows[i].sheetname, rows[i].cell), static_cast<qsizetype>(i));
    ImportResult result;
    for (const ListRow& row : file.rows) {
        const QString key = placeKey(QString::fromStdString(row.filename),
                                     QString::fromStdString(row.sheetname), QString::fromStdString(row.cell));
        // A multi-hash returns values in no particular order, so they are sorted into list order
        // below.
        QList<qsizetype> matches = places.values(key);
        if (matches.isEmpty()) {
            result.unmatched.push_back(row);
            continue;
        }
        std::sort(matches.begin(), matches.end());
        // Only spaces count as empty, as in the input box.
        QString newFormula = QString::fromStdString(row.newFormula);
        // Spaces only (empty text included) clears the formula; a tab is not a space here, so "\t"
        // is kept. "   " has count 3 equal to size 3, so it becomes empty.
        if (newFormula.count(u' ') == newFormula.size())
            newFormula.clear();
        // Only text starting with '=' is checked by formulaProblem; empty text or text without '='
        // is taken as it is.
        const std::optional<QString> problem =
            newFormula.isEmpty() || !newFormula.startsWith(u'=') ? std::nullopt : formulaProblem(newFormula);
        // Every matching list row gets the same verdict: a refusal carrying the problem, or an
        // update ticked when the new formula is not empty.
        for (const qsizetype index : matches) {
            if (problem)
                result.refused.push_back({index, QString::fromStdString(row.formula), newFormula, *problem});
            else
                result.updates.push_back(
                    {index, QString::fromStdString(row.formula), newFormula, !newFormula.isEmpty()});
        }
    }
    // Updates are sorted by list row index; refusals stay in the order of the file's rows.
    std::sort(result.updates.begin(), result.updates.end(),
              [](const RowUpdate& a, const RowUpdate& b) { return a.index < b.index; });
    return result;
}

} // namespace formulas::csv
