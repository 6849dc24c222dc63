#include "formulas/Csv.h"

#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/common/SheetName.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <optional>

namespace formulas::csv {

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

void appendRecord(std::string& out, const Record& fields)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        appendField(out, fields[i]);
    }
    out += "\r\n";
}

ParseResult parse(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    ParseResult result;
    Record record;
    std::string field;
    bool quoted = false;
    bool fieldStarted = false;
    int line = 1;
    int recordLine = 1;
    int quoteLine = 0;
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
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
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
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            endRecord();
            recordLine = ++line;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (quoted) {
        result.error =
            QStringLiteral("the quoted field that begins on line %1 is never closed").arg(quoteLine);
        return result;
    }
    if (fieldStarted || !record.empty())
        endRecord();
    return result;
}

namespace {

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
    for (std::size_t i = 0; i < header.size(); ++i)
        if (folded(header[i]) == folded(name))
            return i;
    return std::nullopt;
}

ListFile readList(std::string_view text)
{
    return readList(parse(text));
}

ListFile readList(const ParseResult& parsed)
{
    ListFile file;
    if (!parsed.error.isEmpty()) {
        file.error = parsed.error;
        return file;
    }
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
        QList<qsizetype> matches = places.values(key);
        if (matches.isEmpty()) {
            result.unmatched.push_back(row);
            continue;
        }
        std::sort(matches.begin(), matches.end());
        // Only spaces count as empty, as in the input box.
        QString newFormula = QString::fromStdString(row.newFormula);
        if (newFormula.count(u' ') == newFormula.size())
            newFormula.clear();
        const std::optional<QString> problem =
            newFormula.isEmpty() || !newFormula.startsWith(u'=') ? std::nullopt : formulaProblem(newFormula);
        for (const qsizetype index : matches) {
            if (problem)
                result.refused.push_back({index, QString::fromStdString(row.formula), newFormula, *problem});
            else
                result.updates.push_back(
                    {index, QString::fromStdString(row.formula), newFormula, !newFormula.isEmpty()});
        }
    }
    std::sort(result.updates.begin(), result.updates.end(),
              [](const RowUpdate& a, const RowUpdate& b) { return a.index < b.index; });
    return result;
}

} // namespace formulas::csv
