// From the text stored in the file to the text Excel shows. Most formulas need nothing but the
// leading "=", so the output is only built from the first token that changes.

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/formula/Functions.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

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
        for (m_index = 0; m_index < m_tokens.size(); ++m_index) {
            const Token& token = m_tokens[m_index];
            if (spillReference(token) || fieldValue(token))
                continue;
            // A function of an add-in or another workbook ('C:\\addin.xla'!FUNC) is shown as stored.
            if (token.kind == TokenKind::Function && m_index > 0 &&
                m_tokens[m_index - 1].kind == TokenKind::Sheet)
                continue;
            if (auto shown = convert(token))
                replace(token.begin, token.end, *shown);
        }
        if (!m_changed) {
            std::string out;
            out.reserve(m_text.size() + 1);
            out.push_back('=');
            out.append(m_text);
            return out;
        }
        m_out.append(m_text.substr(m_copied));
        return std::move(m_out);
    }

private:
    std::string_view textOf(const Token& token) const
    {
        return m_text.substr(token.begin, token.end - token.begin);
    }

    void replace(std::size_t begin, std::size_t end, std::string_view with)
    {
        if (!m_changed) {
            m_changed = true;
            m_out.reserve(m_text.size() + 16);
            m_out.push_back('=');
        }
        m_out.append(m_text.substr(m_copied, begin - m_copied));
        m_out.append(with);
        m_copied = end;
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
        replace(token.begin, m_tokens[i].end, shown);
        m_index = i;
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
        replace(token.begin, m_tokens[close].end, shown);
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
};

} // namespace

std::string toDisplayTokenwise(std::string_view fileText, const Notation& notation)
{
    return DisplayWriter(fileText, notation).run();
}

std::string toDisplay(std::string_view fileText, const Notation& notation)
{
    if (!mayNeedDisplayConversion(fileText)) {
        std::string out;
        out.reserve(fileText.size() + 1);
        out.push_back('=');
        out.append(fileText);
        return out;
    }
    return DisplayWriter(fileText, notation).run();
}

} // namespace platform::spreadsheet::formula
