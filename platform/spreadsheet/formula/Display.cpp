// From the text stored in the file to the text Excel shows. Most formulas need nothing but the
// leading "=", so the output is only built from the first token that changes.

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/formula/Functions.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <array>

namespace platform::spreadsheet::formula {

namespace {

// Prefixes the file format puts before newer functions, LET and LAMBDA parameters and
// function names passed as values; none of them is shown.
constexpr std::array<std::string_view, 5> HiddenPrefixes = {"_xlfn.", "_xlws.", "_xludf.", "_xlpm.",
                                                            "_xleta."};

std::string_view withoutPrefixes(std::string_view name)
{
    bool stripped = true;
    while (stripped) {
        stripped = false;
        for (const std::string_view prefix : HiddenPrefixes) {
            if (startsWithIgnoringCase(name, prefix)) {
                name.remove_prefix(prefix.size());
                stripped = true;
            }
        }
    }
    return name;
}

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
        for (const Token& token : tokenize(m_text))
            convert(token);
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
    void replace(const Token& token, std::string_view with)
    {
        if (!m_changed) {
            m_changed = true;
            m_out.reserve(m_text.size() + 16);
            m_out.push_back('=');
        }
        m_out.append(m_text.substr(m_copied, token.begin - m_copied));
        m_out.append(with);
        m_copied = token.end;
    }

    void convert(const Token& token)
    {
        const std::string_view text = m_text.substr(token.begin, token.end - token.begin);
        switch (token.kind) {
        case TokenKind::Function:
            function(token, text);
            break;
        case TokenKind::Name: {
            const std::string_view shown = withoutPrefixes(text);
            if (shown.size() != text.size())
                replace(token, shown);
            break;
        }
        case TokenKind::Number:
            if (const auto number = canonicalNumber(text))
                replace(token, *number);
            break;
        case TokenKind::Bool:
        case TokenKind::Error:
        case TokenKind::Cell:
        case TokenKind::Column:
        case TokenKind::Row:
            if (hasLowerCase(text))
                replace(token, upperCase(text));
            break;
        case TokenKind::Sheet:
            if (text.find('[') != std::string_view::npos) {
                if (const auto shown = externalSheetToDisplay(text, m_notation))
                    replace(token, *shown);
            }
            break;
        case TokenKind::Table:
            if (const auto shown = tableReferenceToDisplay(text, m_notation.enclosingTable))
                replace(token, *shown);
            break;
        default:
            break;
        }
    }

    void function(const Token& token, std::string_view text)
    {
        const std::string_view name = withoutPrefixes(text);
        const FunctionInfo* known = findFunction(name);
        if (known && name != known->name)
            replace(token, known->name);
        else if (name.size() != text.size())
            replace(token, name);
    }

    std::string_view m_text;
    const Notation& m_notation;
    std::string m_out;
    std::size_t m_copied = 0;
    bool m_changed = false;
};

} // namespace

std::string toDisplay(std::string_view fileText, const Notation& notation)
{
    return DisplayWriter(fileText, notation).run();
}

} // namespace platform::spreadsheet::formula
