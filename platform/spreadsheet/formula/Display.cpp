// From the text stored in the file to the text Excel shows. Most formulas need nothing but the
// leading "=", so the output is only built from the first token that changes.

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/formula/Functions.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <algorithm>

namespace platform::spreadsheet::formula {

namespace {

bool hasLowerCase(std::string_view text)
{
    for (const char c : text) {
        if (c >= 'a' && c <= 'z')
            return true;
    }
    return false;
}

std::string upperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = toUpperAscii(c);
    return out;
}

class DisplayWriter
{
public:
    DisplayWriter(std::string_view text, const Notation& notation) : m_text(text), m_notation(notation) {}

    std::string run()
    {
        m_tokens = tokenize(m_text);
        // A token shown differently may read differently beside its neighbours (a prefix left
        // out of _xlpm.x before ":C" makes the range X:C, .2 written 0.2 before ":S!" a sheet
        // name). Such a token is shown as stored, and the rest converted again. The
        // replacements are recorded, and the reading checked, only when one of them may read
        // differently: most formulas have only function prefixes and letters to change.
        while (convertAll() && m_unsure && (!m_recording || !readsAsConverted())) {
            reset();
            m_recording = true;
        }
        if (!m_changed) {
            std::string out;
            out.reserve(m_text.size() + 1);
            out.push_back('=');
            out.append(m_text);
            return out;
        }
        return std::move(m_out);
    }

    // Whether a cell, column or row reference stands within two tokens of a token that was
    // shown as stored, or converted into something that may read differently beside other
    // text: a moved reference could change what is shown there (10E10A1 moved to 10E10E1).
    bool referencesNearConversions() const
    {
        auto near = [this](std::size_t first, std::size_t last) {
            const std::size_t from = first >= 2 ? first - 2 : 0;
            const std::size_t to = std::min(last + 2, m_tokens.size() - 1);
            for (std::size_t i = from; i <= to; ++i) {
                const TokenKind kind = m_tokens[i].kind;
                if ((i < first || i > last) &&
                    (kind == TokenKind::Cell || kind == TokenKind::Column || kind == TokenKind::Row))
                    return true;
            }
            return false;
        };
        for (const auto& [first, last] : m_kept) {
            if (near(first, last))
                return true;
        }
        for (const Replacement& r : m_replacements) {
            if (!r.sure && near(r.first, r.last))
                return true;
        }
        return false;
    }

private:
    // Tokens m_tokens[first..last] shown as m_out[outBegin, outEnd).
    struct Replacement
    {
        std::size_t first;
        std::size_t last;
        std::size_t outBegin;
        std::size_t outEnd;
        bool sure; // reads as the stored token did, whatever stands beside it
    };

    std::string_view textOf(const Token& token) const
    {
        return m_text.substr(token.begin, token.end - token.begin);
    }

    // One pass over the tokens; true when anything is shown differently.
    bool convertAll()
    {
        for (m_index = 0; m_index < m_tokens.size(); ++m_index) {
            const Token& token = m_tokens[m_index];
            if (isKept(m_index))
                continue;
            if (std::find(m_silentCloses.begin(), m_silentCloses.end(), m_index) != m_silentCloses.end()) {
                replace(m_index, m_index, "", false);
                continue;
            }
            if (spillReference(token) || fieldValue(token) || singleValue(token))
                continue;
            // A function of an add-in or another workbook ('C:\\addin.xla'!FUNC) is shown as stored.
            if (token.kind == TokenKind::Function && m_index > 0 &&
                m_tokens[m_index - 1].kind == TokenKind::Sheet)
                continue;
            if (auto shown = convert(token)) {
                // Only letters change case, or a function name loses its prefix before its "(":
                // nothing that reads differently.
                const bool sure = token.kind != TokenKind::Name && token.kind != TokenKind::Number &&
                                  token.kind != TokenKind::Sheet && token.kind != TokenKind::Table;
                replace(m_index, m_index, *shown, sure);
            }
        }
        if (m_changed)
            m_out.append(m_text.substr(m_copied));
        return m_changed;
    }

    bool isKept(std::size_t index) const
    {
        return std::any_of(m_kept.begin(), m_kept.end(),
                           [index](const auto& span) { return span.first == index; });
    }

    void reset()
    {
        m_out.clear();
        m_replacements.clear();
        m_copied = 0;
        m_changed = false;
        m_unsure = false;
        m_silentCloses.clear();
    }

    void replace(std::size_t first, std::size_t last, std::string_view with, bool sure)
    {
        if (!m_changed) {
            m_changed = true;
            m_out.reserve(m_text.size() + 16);
            m_out.push_back('=');
        }
        const std::size_t begin = m_tokens[first].begin;
        m_out.append(m_text.substr(m_copied, begin - m_copied));
        if (m_recording)
            m_replacements.push_back({first, last, m_out.size(), m_out.size() + with.size(), sure});
        m_out.append(with);
        m_copied = m_tokens[last].end;
        m_unsure = m_unsure || !sure;
    }

    // Whether the text shown reads as the stored tokens, each replaced one as its replacement
    // reads on its own (a one-token replacement as a token of the same kind). If not, the first
    // replacement from which the reading differs is kept as stored.
    bool readsAsConverted()
    {
        std::vector<Token> expected;
        expected.reserve(m_tokens.size() + 4);
        std::size_t next = 0;   // the next replacement
        std::int64_t shift = 0; // where an unchanged token lies in m_out, less where it is stored
        for (std::size_t i = 0; i < m_tokens.size(); ++i) {
            // Offsets into m_out without its "=".
            if (next < m_replacements.size() && m_replacements[next].first == i) {
                const Replacement& r = m_replacements[next];
                const auto offset = static_cast<std::uint32_t>(r.outBegin - 1);
                if (r.sure) {
                    expected.push_back({m_tokens[i].kind, offset, static_cast<std::uint32_t>(r.outEnd - 1)});
                } else {
                    const auto pieces =
                        tokenize(std::string_view(m_out).substr(r.outBegin, r.outEnd - r.outBegin));
                    // One token shows as one of its kind, or as nothing ([0]! before a name).
                    if (r.first == r.last && r.outEnd > r.outBegin &&
                        (pieces.size() != 1 || pieces.front().kind != m_tokens[i].kind)) {
                        m_kept.emplace_back(r.first, r.last);
                        return false;
                    }
                    for (const Token& piece : pieces)
                        expected.push_back({piece.kind, piece.begin + offset, piece.end + offset});
                }
                shift = static_cast<std::int64_t>(r.outEnd - 1) - m_tokens[r.last].end;
                i = r.last;
                ++next;
                continue;
            }
            const Token& token = m_tokens[i];
            expected.push_back({token.kind, static_cast<std::uint32_t>(token.begin + shift),
                                static_cast<std::uint32_t>(token.end + shift)});
        }
        const auto actual = tokenize(std::string_view(m_out).substr(1));
        const std::size_t common = std::min(actual.size(), expected.size());
        std::size_t j = 0;
        while (j < common && actual[j].kind == expected[j].kind && actual[j].end == expected[j].end)
            ++j;
        if (j == common && actual.size() == expected.size())
            return true;
        // The first replacement that ends after the difference begins: a token before it may
        // read on into it (C:x), or it into the tokens after it (0.2:S!).
        const std::size_t where = j < actual.size() ? actual[j].begin + 1 : m_out.size();
        for (const Replacement& r : m_replacements) {
            if (r.outEnd > where) {
                m_kept.emplace_back(r.first, r.last);
                return false;
            }
        }
        m_kept.emplace_back(m_replacements.back().first, m_replacements.back().last);
        return false;
    }

    // The text shown for a token, or nullopt when it is shown as stored.
    std::optional<std::string> convert(const Token& token) const
    {
        const std::string_view text = textOf(token);
        switch (token.kind) {
        case TokenKind::Function:
            return function(text);
        case TokenKind::Name: {
            if (text.front() != '_')
                return std::nullopt;
            const std::string_view shown = withoutFilePrefixes(text);
            // A prefix is left out only before a name: _xlpm.x as x, but not _xlpm..x as .x or
            // _xlpm.ab2 as the cell AB2.
            CellParts parts;
            if (shown.size() != text.size() && !shown.empty() && isWordStart(shown.front()) &&
                !(parseCellParts(shown, parts) && parts.row > 0 && parts.column > 0))
                return std::string(shown);
            return std::nullopt;
        }
        case TokenKind::Number:
            return canonicalNumber(text);
        case TokenKind::Bool:
        case TokenKind::Error:
        case TokenKind::Cell:
        case TokenKind::Column:
        case TokenKind::Row:
            if (hasLowerCase(text))
                return upperCase(text);
            return std::nullopt;
        case TokenKind::Sheet:
            if (text.find('[') != std::string_view::npos)
                return externalSheetToDisplay(text, m_notation);
            return sheetToCanonical(text);
        case TokenKind::Table:
            return tableReferenceToDisplay(text, m_notation);
        default:
            return std::nullopt;
        }
    }

    static std::optional<std::string> function(std::string_view text)
    {
        // Most names are stored upper case and without prefix: nothing to look up.
        if (text.front() != '_' && !hasLowerCase(text))
            return std::nullopt;
        const std::string_view name = withoutFilePrefixes(text);
        if (name.empty() || !isWordStart(name.front()))
            return std::nullopt;
        const FunctionInfo* known = findFunction(name);
        if (known && name != known->name)
            return std::string(known->name);
        if (name.size() != text.size())
            return std::string(name);
        return std::nullopt;
    }

    // ANCHORARRAY(A1), as the file stores a spill reference, is shown as A1#.
    bool spillReference(const Token& token)
    {
        if (token.kind != TokenKind::Function || token.end - token.begin < 11 ||
            !equalsIgnoringCase(withoutFilePrefixes(textOf(token)), "ANCHORARRAY"))
            return false;
        std::size_t i = m_index + 1;
        if (i >= m_tokens.size() || m_tokens[i].kind != TokenKind::OpenParen)
            return false;
        const std::size_t first = ++i;
        if (i < m_tokens.size() && m_tokens[i].kind == TokenKind::Sheet)
            ++i;
        if (i >= m_tokens.size() ||
            (m_tokens[i].kind != TokenKind::Cell && m_tokens[i].kind != TokenKind::Name))
            return false;
        const std::size_t last = i++;
        if (i >= m_tokens.size() || m_tokens[i].kind != TokenKind::CloseParen)
            return false;
        std::string shown;
        for (std::size_t j = first; j <= last; ++j) {
            const auto converted = convert(m_tokens[j]);
            shown += converted ? std::string_view(*converted) : textOf(m_tokens[j]);
        }
        shown.push_back('#');
        replace(m_index, i, shown, false);
        m_index = i;
        return true;
    }

    // _xlfn.SINGLE(x), as the file stores the implicit intersection "@x" of a dynamic-array
    // formula, is shown as Range.Formula shows it, in the notation where implicit intersection
    // is silent: x alone, =H12 and =N(D18:D22), or (x) where an operator inside would otherwise
    // bind to what stands beside it.
    bool singleValue(const Token& token)
    {
        // Only with its prefix: a bare SINGLE( is a function of the workbook's own.
        if (token.kind != TokenKind::Function || token.end - token.begin < 7 ||
            textOf(token).front() != '_' ||
            !equalsIgnoringCase(withoutFilePrefixes(textOf(token)), "SINGLE") ||
            !isKind(m_index + 1, TokenKind::OpenParen))
            return false;
        // The ")" that closes the call, and whether its one argument is a reference or value
        // that reads alone: no operator but ":" at its own level, no space, no second argument.
        std::size_t depth = 0;
        bool alone = true;
        bool range = false;
        std::size_t close = m_index + 1;
        for (std::size_t i = m_index + 1; i < m_tokens.size(); ++i) {
            const TokenKind kind = m_tokens[i].kind;
            if (kind == TokenKind::OpenParen || kind == TokenKind::OpenBrace) {
                ++depth;
            } else if (kind == TokenKind::CloseParen || kind == TokenKind::CloseBrace) {
                if (--depth == 0) {
                    close = i;
                    break;
                }
            } else if (depth == 1) {
                if (kind == TokenKind::Comma)
                    return false; // not the function of one argument: shown as stored
                if (kind == TokenKind::Operator && textOf(m_tokens[i]) == ":")
                    range = true;
                else if (kind == TokenKind::Operator || kind == TokenKind::Space)
                    alone = false;
            }
        }
        if (close == m_index + 1 || close == m_index + 2)
            return false; // not closed, or nothing inside
        // Its value called as a LAMBDA's is, SINGLE(x)(y), or a sheet's own function of that
        // name, Sheet1!SINGLE(x): neither x(y), (x)(y) nor Sheet1!x reads as a formula, so the
        // call is shown as stored.
        if (isKind(close + 1, TokenKind::OpenParen) || (m_index > 0 && isKind(m_index - 1, TokenKind::Sheet)))
            return false;
        // A range beside another ":" would join it: A1:(B1:B3) is not A1:B1:B3.
        const bool besideRange =
            (m_index > 0 && isKind(m_index - 1, TokenKind::Operator) &&
             textOf(m_tokens[m_index - 1]) == ":") ||
            (isKind(close + 1, TokenKind::Operator) && textOf(m_tokens[close + 1]) == ":");
        if (!alone || (range && besideRange) || isKept(close)) {
            replace(m_index, m_index, "", false);
            return true;
        }
        replace(m_index, m_index + 1, "", false);
        m_silentCloses.push_back(close);
        ++m_index;
        return true;
    }

    bool isKind(std::size_t i, TokenKind kind) const
    {
        return i < m_tokens.size() && m_tokens[i].kind == kind;
    }

    std::size_t skipSpaces(std::size_t i) const
    {
        while (isKind(i, TokenKind::Space))
            ++i;
        return i;
    }

    // _xlfn._FV(A2,"Price") and _FV(A2,"Field name",TRUE), as the file stores the field of a
    // linked data type, are shown as A2.Price and A2.[Field name]. Other uses of the function
    // are shown as stored.
    bool fieldValue(const Token& token)
    {
        if (token.kind != TokenKind::Function || !isFieldFunction(textOf(token)))
            return false;
        std::string shown;
        std::size_t close = 0;
        if (!fieldAccess(m_index, shown, close))
            return false;
        replace(m_index, close, shown, false);
        m_index = close;
        return true;
    }

    static bool isFieldFunction(std::string_view text)
    {
        return text.size() >= 3 && equalsIgnoringCase(withoutFilePrefixes(text), "_FV");
    }

    // The field access whose function name is token i, its owner a cell (on any sheet), a table
    // reference or another field access, appended to `shown`; `close` gets its ")".
    bool fieldAccess(std::size_t i, std::string& shown, std::size_t& close) const
    {
        if (!isKind(i + 1, TokenKind::OpenParen))
            return false;
        std::size_t j = skipSpaces(i + 2);
        if (isKind(j, TokenKind::Function) && isFieldFunction(textOf(m_tokens[j]))) {
            if (!fieldAccess(j, shown, close))
                return false;
            j = close + 1;
        } else {
            const std::size_t owner = isKind(j, TokenKind::Sheet) ? j + 1 : j;
            if (!isKind(owner, TokenKind::Cell) && !(owner == j && isKind(owner, TokenKind::Table)))
                return false;
            for (std::size_t k = j; k <= owner; ++k) {
                const auto converted = convert(m_tokens[k]);
                shown += converted ? std::string_view(*converted) : textOf(m_tokens[k]);
            }
            j = owner + 1;
        }
        j = skipSpaces(j);
        if (!isKind(j, TokenKind::Comma))
            return false;
        j = skipSpaces(j + 1);
        if (!isKind(j, TokenKind::String))
            return false;
        const std::string_view literal = textOf(m_tokens[j]);
        if (literal.size() < 2 || literal.back() != '"')
            return false;
        std::string name;
        for (std::size_t k = 1; k + 1 < literal.size(); ++k) {
            name.push_back(literal[k]);
            if (literal[k] == '"')
                ++k;
        }
        j = skipSpaces(j + 1);
        bool brackets = false;
        if (isKind(j, TokenKind::Comma)) {
            j = skipSpaces(j + 1);
            if (!isKind(j, TokenKind::Bool))
                return false;
            brackets = equalsIgnoringCase(textOf(m_tokens[j]), "TRUE");
            j = skipSpaces(j + 1);
        }
        if (!isKind(j, TokenKind::CloseParen))
            return false;
        shown.push_back('.');
        appendFieldName(shown, name, brackets);
        close = j;
        return true;
    }

    std::string_view m_text;
    const Notation& m_notation;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0;
    std::string m_out;
    std::size_t m_copied = 0;
    bool m_changed = false;
    bool m_unsure = false;    // whether a replacement may read differently beside its neighbours
    bool m_recording = false; // whether m_replacements is kept
    std::vector<Replacement> m_replacements;
    std::vector<std::pair<std::size_t, std::size_t>> m_kept; // first and last tokens shown as stored
    std::vector<std::size_t> m_silentCloses; // the ")" of implicit intersections shown without it
};

} // namespace

std::string toDisplayTokenwise(std::string_view fileText, const Notation& notation)
{
    return DisplayWriter(fileText, notation).run();
}

std::string toDisplay(std::string_view fileText, const Notation& notation, bool& referencesMatter)
{
    referencesMatter = false;
    if (!mayNeedDisplayConversion(fileText))
        return toDisplay(fileText, notation);
    DisplayWriter writer(fileText, notation);
    std::string shown = writer.run();
    referencesMatter = writer.referencesNearConversions();
    return shown;
}

std::string toDisplay(std::string_view fileText, const Notation& notation)
{
    std::string out;
    toDisplay(fileText, notation, out);
    return out;
}

void toDisplay(std::string_view fileText, const Notation& notation, std::string& out)
{
    if (!mayNeedDisplayConversion(fileText)) {
        out.clear();
        out.reserve(fileText.size() + 1);
        out.push_back('=');
        out.append(fileText);
        return;
    }
    out = DisplayWriter(fileText, notation).run();
}

} // namespace platform::spreadsheet::formula
