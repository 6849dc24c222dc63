/*
 * Replaces text in formula texts in one of two ways. In the first, a regular expression runs over
 * the whole UTF-16 text, and any match that falls inside a string literal is skipped unless the
 * options include literals. In the second, the text is tokenized, and each function name, defined
 * name, table name, sheet name and workbook name is compared as a whole unit, with the search also
 * going into string literals when asked. The constructor compiles one pattern for finding matches
 * anywhere and one anchored pattern for whole units, and replaceChecked picks the mode and
 * enforces MaxFormulaLength in UTF-16 units. formulaProblem checks whether a result still parses,
 * and planReplace applies the replacer to each row in scope, sorting the results into updates and
 * refusals.
 */
#include "formulas/FindReplace.h"

#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/formula/SheetPrefix.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

namespace formulas {

namespace fx = platform::spreadsheet::formula;

namespace {

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void appendUtf8(std::string& out, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Token begin and end are byte offsets into the UTF-8 text.
std::string_view tokenText(std::string_view text, const fx::Token& token)
{
    return text.substr(token.begin, token.end - token.begin);
}

// The number of UTF-16 code units the UTF-8 text takes: one per character, two for a character
// beyond the basic plane.
qsizetype utf16Length(std::string_view text)
{
    qsizetype length = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) are skipped, so each character is counted once at its lead
        // byte: the two bytes of "é" add 1, and a four-byte sequence, whose lead is 0xF0 or above,
        // adds 2.
        if ((byte & 0xC0) != 0x80)
            length += byte >= 0xF0 ? 2 : 1;
    }
    return length;
}

// A sheet prefix ("Sheet1!", 'Q1 ''23'!, "S1:S3!", "'C:\dir\[Book.xlsx]Sheet1'!", "[1]!")
// taken apart into the names it holds.
struct SheetPrefix
{
    // Whether the prefix was written in single quotes; text() keeps the quotes even when they are
    // no longer needed.
    bool quoted = false;
    bool hasBook = false;
    QString path; // folder of another workbook, up to and including its last separator
    QString book; // between the brackets
    // One entry per sheet of a range such as S1:S3, in written order.
    QStringList sheets;

    // When the token cannot be split, the prefix stays empty: it has no book and no sheets, so
    // whole-reference search finds nothing in it to replace.
    static SheetPrefix parse(std::string_view token)
    {
        SheetPrefix prefix;
        const std::optional<fx::SheetPrefixParts> parts = fx::splitSheetPrefix(token);
        if (!parts)
            return prefix;
        prefix.quoted = parts->quoted;
        prefix.hasBook = parts->hasBook;
        prefix.path = fromUtf8(parts->path);
        prefix.book = fromUtf8(parts->book);
        // An empty sheet part, as in "[1]!", leaves the list empty rather than holding one empty
        // name.
        if (!parts->sheet.empty())
            prefix.sheets = fromUtf8(parts->sheet).split(u':');
        return prefix;
    }

    // A link number ("[1]") or an address written in quotes: nothing a user renames.
    bool bookIsName() const
    {
        // True only for a book with at least one non-digit that is not a quoted address: "[1]"
        // gives false and "[Book.xlsx]" gives true.
        if (!hasBook || book.isEmpty() || book.front() == u'\'')
            return false;
        return std::any_of(book.begin(), book.end(), [](QChar c) { return !c.isDigit(); });
    }

    // Rebuilds the unquoted body: path "C:\dir\", book "Book.xlsx" and sheets {"Sheet1"} give
    // C:\dir\[Book.xlsx]Sheet1.
    QString inner() const
    {
        QString text = path;
        if (hasBook)
            text += u'[' + book + u']';
        return text + sheets.join(u':');
    }

    // Apostrophes inside are doubled when quoting, so the sheet Q1 '23 becomes 'Q1 ''23'!; the
    // result is UTF-8 and ends in "!".
    std::string text() const
    {
        QString out = inner();
        if (quoted || needsQuotes())
            out = u'\'' + out.replace(u'\'', QStringLiteral("''")) + u'\'';
        std::string bytes;
        appendUtf8(bytes, out + u'!');
        return bytes;
    }

private:
    // A name written without quotes: one the formula language's rule leaves bare, and, since a
    // written formula must read the same everywhere, only ASCII and no truth value (quotes are
    // never wrong).
    static bool plainName(const QString& name)
    {
        // An empty name never forces quotes, so an absent book or sheet does not decide the
        // quoting.
        if (name.isEmpty())
            return true;
        const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (!ascii || name.compare(u"TRUE", Qt::CaseInsensitive) == 0 ||
            name.compare(u"FALSE", Qt::CaseInsensitive) == 0)
            return false;
        // The conversion loses nothing, because the name was just checked to be ASCII.
        const QByteArray bytes = name.toLatin1();
        return !fx::sheetNameNeedsQuotes(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }

    bool needsQuotes() const
    {
        // A folder path always forces quotes.
        if (!path.isEmpty())
            return true;
        if (hasBook && !book.isEmpty() && book.front() == u'\'')
            return false; // the quoted address keeps the prefix as it was
        if (hasBook && !plainName(book))
            return true;
        return std::any_of(sheets.begin(), sheets.end(), [](const QString& s) { return !plainName(s); });
    }
};

// Splits a full workbook path after its last separator.
std::pair<QString, QString> splitWorkbookPath(const QString& fullPath)
{
    // Whichever separator comes last wins, so "C:\a/b\Book.xlsx" gives ("C:\a/b\", "Book.xlsx");
    // with no separator both lookups give -1, the folder is empty and the whole text is the book.
    const qsizetype separator = std::max(fullPath.lastIndexOf(u'\\'), fullPath.lastIndexOf(u'/'));
    return {fullPath.left(separator + 1), fullPath.mid(separator + 1)};
}

// Expects at least the opening quote; the only caller checks isTerminatedString first. Doubled
// quotes collapse, so the literal "a""b" gives a"b.
QString unescapedString(std::string_view literal)
{
    // The token includes its quotes; an unterminated literal runs to the end of the formula.
    std::string_view content = literal.substr(1);
    if (content.size() >= 1 && content.back() == '"')
        content.remove_suffix(1);
    return fromUtf8(content).replace(QStringLiteral("\"\""), QStringLiteral("\""));
}

bool isTerminatedString(std::string_view literal)
{
    // A literal that is too short to hold both quotes, or that does not end in one, is open.
    if (literal.size() < 2 || literal.back() != '"')
        return false;
    // An odd number of quotes after the opening one means the last one closes the literal.
    const auto quotes = std::count(literal.begin() + 1, literal.end(), '"');
    // Traced: the quote count after the opening quote is 1 for "a" (terminated), 2 for "a"" (the
    // last two form an escaped quote, so the literal is open) and 3 for "a""" (terminated).
    return quotes % 2 == 1;
}

} // namespace

FormulaReplacer::FormulaReplacer(ReplaceOptions options) : m_options(std::move(options))
{
    // Checked first, because an empty pattern would match everywhere.
    if (m_options.find.isEmpty())
        throw ReplaceError(QStringLiteral("Enter the text to find."));
    // Plain find text is escaped so that each character matches literally; the two patterns then
    // differ only in their anchoring.
    const QString pattern =
        m_options.regularExpression ? m_options.find : QRegularExpression::escape(m_options.find);
    QRegularExpression::PatternOptions flags = QRegularExpression::NoPatternOption;
    if (!m_options.matchCase)
        flags |= QRegularExpression::CaseInsensitiveOption;
    m_anywhere = QRegularExpression(pattern, flags);
    if (!m_anywhere.isValid())
        throw ReplaceError(QStringLiteral("The regular expression \"%1\" is not valid: %2 (at character %3).")
                               .arg(m_options.find, m_anywhere.errorString())
                               .arg(m_anywhere.patternErrorOffset() + 1));
    // The non-capturing group keeps the group numbers of the user's pattern, so $1 means the same
    // group in both patterns, and it makes an alternation such as a|b match only a whole unit.
    m_whole = QRegularExpression(QStringLiteral("\\A(?:") + pattern + QStringLiteral(")\\z"), flags);
    m_anywhere.optimize();
    m_whole.optimize();
}

std::optional<QString> FormulaReplacer::replace(const QString& formula) const
{
    // Converts to UTF-8, replaces, and converts back; a result that is too long throws through the
    // other overload.
    const QByteArray bytes = formula.toUtf8();
    const auto replaced =
        replace(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!replaced)
        return std::nullopt;
    return fromUtf8(*replaced);
}

std::optional<std::string> FormulaReplacer::replace(std::string_view utf8Formula) const
{
    Replaced replaced = replaceChecked(utf8Formula);
    // Raised as an error here; planReplace reads the tooLong flag instead.
    if (replaced.tooLong)
        throw ReplaceError(QStringLiteral("The new formula would not be valid: ") + TooLongText + u'.');
    if (!replaced.found)
        return std::nullopt;
    // A found match is returned even when its text equals the input.
    return std::move(replaced.text);
}

Replaced FormulaReplacer::replaceChecked(std::string_view utf8Formula) const
{
    // replaceAnywhere may already have set tooLong part way through; the length check below then
    // skips it and the text stays empty.
    Replaced replaced =
        m_options.wholeReference ? replaceWholeReferences(utf8Formula) : replaceAnywhere(utf8Formula);
    // Measured in UTF-16 units, the same count the anywhere search uses while building.
    if (replaced.found && !replaced.tooLong && utf16Length(replaced.text) > MaxFormulaLength) {
        replaced.tooLong = true;
        replaced.text.clear();
    }
    return replaced;
}

namespace {

// True when the "$" at `at` is the row part of an absolute reference such as $A$1 or $XFD$9 (a "$",
// one to three letters, then this "$"): there "$1" is text, not a group.
bool followsAbsoluteColumn(const QString& text, qsizetype at)
{
    // Counts up to three ASCII letters directly before `at` in the replacement and then needs a
    // "$" before them: in "$A$1" the "$" at index 2 follows "$A", so "$1" stays text, while in
    // "x$1" there is nothing before "x", so "$1" is group 1.
    qsizetype letters = 0;
    while (letters < 3 && at - letters - 1 >= 0 && text[at - letters - 1].isLetter() &&
           text[at - letters - 1].unicode() < 128)
        ++letters;
    return letters > 0 && at - letters - 1 >= 0 && text[at - letters - 1] == u'$';
}

} // namespace

QString FormulaReplacer::replaceMatch(const QRegularExpressionMatch& match, const QString& subject) const
{
    const QString& r = m_options.replacement;
    // Plain find text takes the replacement verbatim, with no "$" escapes.
    if (!m_options.regularExpression)
        return r;
    const int groups = match.regularExpression().captureCount();
    QString out;
    for (qsizetype i = 0; i < r.size(); ++i) {
        const QChar c = r[i];
        // A lone "$" at the end of the replacement is copied as it is.
        if (c != u'$' || i + 1 >= r.size()) {
            out += c;
            continue;
        }
        const QChar n = r[i + 1];
        if (n == u'$') {
            out += u'$';
            ++i;
        } else if (n == u'&') {
            out += match.captured(0);
            ++i;
        } else if (n == u'`') {
            // "$`" inserts the subject before the match and "$'" the subject after it; for a whole
            // unit both are empty.
            out += subject.left(match.capturedStart(0));
            ++i;
        } else if (n == u'\'') {
            out += subject.mid(match.capturedEnd(0));
            ++i;
        } else if (n.isDigit() && n.unicode() < 128 && !followsAbsoluteColumn(r, i)) {
            // $nn when that group exists, else $n when that one does, else the text itself.
            const int one = n.unicode() - '0';
            const bool hasSecond = i + 2 < r.size() && r[i + 2].unicode() >= '0' && r[i + 2].unicode() <= '9';
            const int two = hasSecond ? one * 10 + (r[i + 2].unicode() - '0') : 0;
            // Traced with 3 groups: "$12" gives group 1 followed by the text "2", "$03" gives
            // group 3, and "$0" gives "$" then "0".
            if (hasSecond && two >= 1 && two <= groups) {
                out += match.captured(two);
                i += 2;
            } else if (one >= 1 && one <= groups) {
                out += match.captured(one);
                ++i;
            } else {
                // Only the "$" is written here, and i is not advanced, so the next character is
                // copied on the next pass.
                out += u'$';
            }
        } else if (n == u'<' && !match.regularExpression().namedCaptureGroups().join(QString()).isEmpty()) {
            const qsizetype close = r.indexOf(u'>', i + 2);
            if (close < 0) {
                // With no closing ">", the "$" is copied and the loop goes on from "<" as plain
                // text.
                out += u'$';
                continue;
            }
            out += match.captured(r.mid(i + 2, close - i - 2));
            i = close;
        } else {
            out += u'$';
        }
    }
    return out;
}

std::optional<QString> FormulaReplacer::replaceUnit(const QString& unit) const
{
    // An empty unit, such as a table reference with no table name before its bracket, never
    // matches.
    if (unit.isEmpty())
        return std::nullopt;
    if (!m_options.regularExpression) {
        // Without a regular expression, a unit matches only when it equals the whole find text.
        const auto cs = m_options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
        if (unit.compare(m_options.find, cs) != 0)
            return std::nullopt;
        return m_options.replacement;
    }
    const QRegularExpressionMatch match = m_whole.match(unit);
    if (!match.hasMatch())
        return std::nullopt;
    return replaceMatch(match, unit);
}

// Each literal span is a half-open [start, end) range in UTF-16 units, found by adding up the
// UTF-16 lengths of the tokens before it.
Replaced FormulaReplacer::replaceAnywhere(std::string_view text) const
{
    // Where string literals lie, in UTF-16 positions of the subject, in order.
    std::vector<std::pair<qsizetype, qsizetype>> literals;
    if (!m_options.inStringLiterals) {
        qsizetype position = 0;
        for (const fx::Token& token : fx::tokenize(text)) {
            const qsizetype length = utf16Length(tokenText(text, token));
            if (token.kind == fx::TokenKind::String)
                literals.emplace_back(position, position + length);
            position += length;
        }
    }
    // Matches come in order, so the literals before a match are never looked at again: the first
    // literal that ends after the match's start is the only one it can fall into.
    std::size_t nextLiteral = 0;
    const auto insideLiteral = [&](qsizetype start, qsizetype end) {
        while (nextLiteral < literals.size() && literals[nextLiteral].second <= start)
            ++nextLiteral;
        if (nextLiteral == literals.size())
            return false;
        const auto& literal = literals[nextLiteral];
        // An empty match counts as inside only when it lies strictly between the quotes, so the
        // position just before or after a literal is still searched.
        if (start == end)
            return start > literal.first && start < literal.second;
        // A non-empty match is skipped if it overlaps a literal at all: with a literal at [3, 8),
        // a match at [7, 10) is skipped.
        return start < literal.second && end > literal.first;
    };

    const QString subject = fromUtf8(text);
    Replaced replaced;
    QString result;
    qsizetype copied = 0;
    qsizetype offset = 0;
    while (offset <= subject.size()) {
        // The whole subject is passed with a start offset, so lookbehinds and anchors still see
        // the text before the offset.
        const QRegularExpressionMatch match = m_anywhere.match(subject, offset);
        if (!match.hasMatch())
            break;
        const qsizetype start = match.capturedStart(0);
        const qsizetype end = match.capturedEnd(0);
        if (insideLiteral(start, end)) {
            // The search starts again one character past the skipped match's start, stepping over
            // both halves of a surrogate pair, so a shorter match that starts later can still be
            // found.
            offset = start + (start < subject.size() && subject[start].isHighSurrogate() ? 2 : 1);
            continue;
        }
        replaced.found = true;
        // Copies the unmatched text between the previous match's end and this match's start.
        result += QStringView(subject).mid(copied, start - copied);
        result += replaceMatch(match, subject);
        copied = end;
        // The result only grows from here, so once it passes the limit the final text would too.
        if (result.size() > MaxFormulaLength) {
            replaced.tooLong = true; // no need to build the rest
            return replaced;
        }
        // After an empty match the search goes on one character further, so it always advances.
        offset = end > start ? end : end + (end < subject.size() && subject[end].isHighSurrogate() ? 2 : 1);
    }
    // When nothing was found, text stays empty and found stays false.
    if (!replaced.found)
        return replaced;
    // Copies the tail after the last match.
    result += QStringView(subject).mid(copied);
    appendUtf8(replaced.text, result);
    return replaced;
}

// Works token by token: a token that does not change is copied byte for byte, and a changed one is
// written again from its parts.
Replaced FormulaReplacer::replaceWholeReferences(std::string_view text) const
{
    std::string out;
    out.reserve(text.size());
    bool found = false;
    // A character takes at most four bytes: past this the result is too long for certain.
    constexpr std::size_t CertainlyTooLong = 4 * static_cast<std::size_t>(MaxFormulaLength);
    for (const fx::Token& token : fx::tokenize(text)) {
        const std::string_view piece = tokenText(text, token);
        std::optional<std::string> replaced;
        switch (token.kind) {
        case fx::TokenKind::Function:
        case fx::TokenKind::Name:
            if (const auto name = replaceUnit(fromUtf8(piece))) {
                replaced.emplace();
                appendUtf8(*replaced, *name);
            }
            break;
        case fx::TokenKind::Table: {
            const std::size_t bracket = piece.find('[');
            // A bracket at 0, a table reference with no table name, is left alone; "Sales[Amount]"
            // compares "Sales" and keeps "[Amount]" as written.
            if (bracket != 0 && bracket != std::string_view::npos) {
                if (const auto name = replaceUnit(fromUtf8(piece.substr(0, bracket)))) {
                    replaced.emplace();
                    appendUtf8(*replaced, *name);
                    replaced->append(piece.substr(bracket));
                }
            }
            break;
        }
        case fx::TokenKind::Sheet: {
            SheetPrefix prefix = SheetPrefix::parse(piece);
            bool changed = false;
            if (prefix.bookIsName()) {
                if (!prefix.path.isEmpty()) {
                    // The full path is tried first, so a find text such as C:\old\Book.xlsx can
                    // move the workbook; the result is split again at its last separator, and if
                    // no separator is left the folder becomes empty.
                    if (const auto full = replaceUnit(prefix.path + prefix.book)) {
                        std::tie(prefix.path, prefix.book) = splitWorkbookPath(*full);
                        changed = true;
                    }
                }
                // When the full path did not match, or there is no folder, the book name alone is
                // compared.
                if (!changed) {
                    if (const auto book = replaceUnit(prefix.book)) {
                        prefix.book = *book;
                        changed = true;
                    }
                }
            }
            // Each sheet of a range is compared on its own, so in S1:S3 either end can be renamed.
            for (QString& sheet : prefix.sheets) {
                if (const auto name = replaceUnit(sheet)) {
                    sheet = *name;
                    changed = true;
                }
            }
            // Rebuilt only on a change, so an untouched prefix keeps its exact spelling and
            // quoting.
            if (changed)
                replaced = prefix.text();
            break;
        }
        case fx::TokenKind::String:
            // A text such as INDIRECT's "'Q1'!A1" names references too; when asked, the names in it
            // are found the same way, and the literal keeps its quoting.
            if (m_options.inStringLiterals && isTerminatedString(piece)) {
                const QByteArray content = unescapedString(piece).toUtf8();
                const Replaced inner = replaceWholeReferences(
                    std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
                if (inner.tooLong)
                    return inner;
                if (inner.found) {
                    QString literal = fromUtf8(inner.text);
                    // Quotes in the new content are doubled again, so the literal stays valid.
                    literal.replace(u'"', QStringLiteral("\"\""));
                    replaced.emplace();
                    appendUtf8(*replaced, u'"' + literal + u'"');
                }
            }
            break;
        default:
            break;
        }
        if (replaced) {
            found = true;
            out += *replaced;
        } else {
            out.append(piece);
        }
        // Once the output is past the bound, the rest of the text is not built.
        if (found && out.size() > CertainlyTooLong)
            return Replaced{true, true, {}};
    }
    if (!found)
        return Replaced{};
    return Replaced{true, false, std::move(out)};
}

// Converts the formula to its file form with a link table made up from the formula itself; the
// parser's FormulaError text is the problem returned.
std::optional<QString> formulaProblem(const QString& formula)
{
    const QByteArray bytes = formula.toUtf8();
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The workbook's own links are not known here: every link number the formula uses, and every
    // workbook it names, counts as linked, so that only the formula's form is judged.
    fx::Notation notation;
    notation.enclosingTable = "Table";
    std::vector<std::string> books;
    std::size_t highestLink = 0;
    for (const fx::Token& token : fx::tokenize(text)) {
        if (token.kind != fx::TokenKind::Sheet)
            continue;
        const SheetPrefix prefix = SheetPrefix::parse(tokenText(text, token));
        if (prefix.bookIsName()) {
            books.push_back((prefix.path + prefix.book).toStdString());
        } else if (prefix.hasBook && !prefix.book.isEmpty() && prefix.book.front() != u'\'') {
            highestLink = std::max<std::size_t>(highestLink, prefix.book.toULongLong());
        }
    }
    // Link numbers 1 to the highest one used get empty targets, capped at 65536 entries so that a
    // huge number such as [99999999] cannot make a huge table; named workbooks follow. Example:
    // [3] and [Book.xlsx] give three empty targets, then "Book.xlsx".
    notation.externalLinkTargets.assign(std::min<std::size_t>(highestLink, 65536), std::string());
    notation.externalLinkTargets.insert(notation.externalLinkTargets.end(), books.begin(), books.end());
    try {
        fx::toFileForm(text, notation);
    } catch (const fx::FormulaError& error) {
        return QString::fromStdString(error.what());
    }
    return std::nullopt;
}

ReplacePlan planReplace(const FormulaReplacer& replacer, const std::vector<ReplaceSource>& rows,
                        ReplaceScope scope, const std::atomic<bool>* cancel)
{
    ReplacePlan plan;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Checked every 1024 rows, starting with row 0; a relaxed load is enough for a stop flag.
        if (cancel != nullptr && i % 1024 == 0 && cancel->load(std::memory_order_relaxed))
            break;
        const ReplaceSource& row = rows[i];
        if ((scope == ReplaceScope::TickedRows && !row.ticked) ||
            (scope == ReplaceScope::SelectedRows && !row.selected))
            continue;
        // Counts every row in scope, whether or not it changes.
        ++plan.searched;
        const QString& source = row.newFormula.isEmpty() ? row.formula : row.newFormula;
        const QByteArray bytes = source.toUtf8();
        const Replaced result = replacer.replaceChecked(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (!result.found)
            continue;
        const auto index = static_cast<qsizetype>(i);
        if (result.tooLong) {
            // A too-long result is refused with an empty new text, because none was built.
            plan.refused.push_back({index, source, QString(), TooLongText});
            continue;
        }
        const std::optional<QString> replaced = fromUtf8(result.text);
        // A match that leaves the text the same, such as replacing Q1 with Q1, gives no update.
        if (*replaced == source)
            continue;
        // Refused only when the new text fails and the old one parses, so a row that was already
        // broken is still updated and the engine judges it when it is written.
        if (const std::optional<QString> problem = formulaProblem(*replaced);
            problem && !formulaProblem(source))
            plan.refused.push_back({index, source, *replaced, *problem});
        else
            plan.updates.push_back({index, source, *replaced, true});
    }
    return plan;
}

} // namespace formulas
