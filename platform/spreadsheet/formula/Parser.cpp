// A typed formula checked as Excel checks it on entry and written in the file's notation. The
// check follows the shape of the formula (operands and operators alternating, parentheses,
// argument lists and array constants matching) in one pass over the tokens, and the same pass
// writes the file form, so that what is checked is exactly what is stored.

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/formula/Functions.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace platform::spreadsheet::formula {

namespace {

constexpr std::size_t MaxFormulaCharacters = 8192;
constexpr std::size_t MaxNestedFunctions = 64;
constexpr int MaxArguments = 255;

enum class Last { Start, OpenGroup, OpenCall, Separator, Operator, Operand, SheetPrefix };

struct Frame
{
    enum class Kind { Group, Call, Array } kind;
    std::string name; // a call's function name, upper case when known
    int arguments = 1;
    std::vector<std::string> parameters; // LET and LAMBDA names declared so far
    int columns = 1;                     // an array constant's values so far in its current row
    int width = 0;                       // the values of its first row, once that row is complete
};

std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

std::string quotedForMessage(std::string_view text)
{
    std::string out = "\"";
    out.append(text.substr(0, 40));
    out += text.size() > 40 ? "...\"" : "\"";
    return out;
}

bool isClosedString(std::string_view token)
{
    if (token.size() < 2 || token.back() != '"')
        return false;
    // The last quote closes the string only when the quotes before it pair up.
    std::size_t quotes = 0;
    for (std::size_t i = token.size() - 1; i > 0 && token[i] == '"'; --i)
        ++quotes;
    return quotes % 2 == 1;
}

std::string upperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = toUpperAscii(c);
    return out;
}

class Parser
{
public:
    Parser(std::string_view body, const Notation& notation)
        : m_text(body), m_tokens(tokenize(body)), m_notation(notation)
    {}

    std::string run()
    {
        m_out.reserve(m_text.size() + 16);
        for (m_index = 0; m_index < m_tokens.size(); ++m_index) {
            step(m_tokens[m_index]);
            closeIntersections();
        }
        finish();
        return std::move(m_out);
    }

private:
    std::string_view textOf(const Token& token) const
    {
        return m_text.substr(token.begin, token.end - token.begin);
    }

    // The next token that is not a space, or nullptr.
    const Token* nextSignificant() const
    {
        for (std::size_t i = m_index + 1; i < m_tokens.size(); ++i) {
            if (m_tokens[i].kind != TokenKind::Space)
                return &m_tokens[i];
        }
        return nullptr;
    }

    Frame* top() { return m_frames.empty() ? nullptr : &m_frames.back(); }

    bool expectsOperand() const { return m_last != Last::Operand; }

    [[noreturn]] static void fail(const std::string& description) { throw FormulaError(description); }

    void step(const Token& token)
    {
        const std::string_view text = textOf(token);
        if (m_last == Last::SheetPrefix && token.kind != TokenKind::Cell && token.kind != TokenKind::Column &&
            token.kind != TokenKind::Row && token.kind != TokenKind::Name && token.kind != TokenKind::Error &&
            token.kind != TokenKind::Function && token.kind != TokenKind::Unknown)
            fail("the formula has a sheet reference with no cell or name after it");
        switch (token.kind) {
        case TokenKind::Space:
            m_out.append(text);
            return;
        case TokenKind::Operator:
            operatorToken(text);
            return;
        case TokenKind::Comma:
            comma();
            return;
        case TokenKind::Semicolon:
            semicolon();
            return;
        case TokenKind::OpenParen:
            openParen();
            return;
        case TokenKind::CloseParen:
            closeParen();
            return;
        case TokenKind::OpenBrace:
            openBrace();
            return;
        case TokenKind::CloseBrace:
            closeBrace();
            return;
        case TokenKind::Unknown:
            unknown(text);
            return;
        case TokenKind::Field:
            field(text);
            return;
        default:
            operand(token, text);
            return;
        }
    }

    void beginOperand(std::string_view text)
    {
        if (m_last == Last::Operand) {
            // Two operands side by side are an intersection only when a space joins them.
            if (m_tokens[m_index - 1].kind != TokenKind::Space)
                fail("the formula is missing an operator before " + quotedForMessage(text));
        }
        if (m_last != Last::SheetPrefix)
            m_operandStart = m_out.size();
    }

    void operand(const Token& token, std::string_view text)
    {
        beginOperand(text);
        const Frame* frame = top();
        if (frame && frame->kind == Frame::Kind::Array && token.kind != TokenKind::Number &&
            token.kind != TokenKind::String && token.kind != TokenKind::Bool &&
            token.kind != TokenKind::Error)
            fail("an array constant may hold only numbers, texts, TRUE, FALSE and error values, not " +
                 quotedForMessage(text));
        const bool afterSheet = m_last == Last::SheetPrefix;
        m_last = Last::Operand;
        m_simpleOperand = token.kind == TokenKind::Cell || token.kind == TokenKind::Name;
        m_fieldOwner = token.kind == TokenKind::Cell || token.kind == TokenKind::Table;
        switch (token.kind) {
        case TokenKind::String:
            if (!isClosedString(text))
                fail("the formula has a text in quotes that is not closed");
            m_out.append(text);
            break;
        case TokenKind::Number:
            number(text);
            break;
        case TokenKind::Bool:
        case TokenKind::Error:
        case TokenKind::Cell:
        case TokenKind::Column:
        case TokenKind::Row:
            m_out += upperCase(text);
            break;
        case TokenKind::Function:
            function(text, afterSheet);
            break;
        case TokenKind::Name:
            name(text, afterSheet);
            break;
        case TokenKind::Sheet:
            sheet(text);
            break;
        case TokenKind::Table:
            table(text);
            break;
        default:
            m_out.append(text);
            break;
        }
    }

    void table(std::string_view text)
    {
        if (text.front() == '[' && m_notation.enclosingTable.empty())
            fail("the table reference " + quotedForMessage(text) +
                 " names no table, and the cell does not lie inside a table");
        m_out += tableReferenceToFile(text, m_notation.enclosingTable);
    }

    void number(std::string_view text)
    {
        if (isNumberOutOfRange(text))
            fail("the number " + quotedForMessage(text) + " is too large or too small for Excel");
        // Written as typed where Excel's form would read differently beside what follows (0.2
        // in place of .2 before ":S!").
        const auto canonical = canonicalNumber(text);
        m_out.append(canonical && readsInPlace(m_text, m_tokens, m_index, *canonical)
                         ? std::string_view(*canonical)
                         : text);
    }

    // A name typed with the prefixes only the file form has (_xlpm.x, _xlfn.Rate, _xlfn.MyUdf)
    // are taken as typed without them, as it is shown, where it reads the same without.
    std::string_view withoutTypedPrefixes(std::string_view text, bool function) const
    {
        if (text.front() != '_')
            return text;
        const std::string_view bare = withoutFilePrefixes(text);
        CellParts parts;
        if (bare.size() == text.size() || bare.empty() || !isWordStart(bare.front()) ||
            (!function && parseCellParts(bare, parts) && parts.row > 0 && parts.column > 0) ||
            !readsInPlace(m_text, m_tokens, m_index, bare))
            return text;
        return bare;
    }

    void function(std::string_view typed, bool afterSheet)
    {
        refuseStrayDollar(typed);
        m_last = Last::Operator; // its "(" follows
        if (afterSheet) {
            // A function of an add-in or of another workbook keeps its name as typed.
            m_pendingFunction = std::string(typed);
            m_out.append(typed);
            return;
        }
        const std::string_view text = withoutTypedPrefixes(typed, true);
        // A LET or LAMBDA parameter called as a function: LET(f,LAMBDA(x,x*2),f(3)).
        if (isParameter(text)) {
            m_pendingFunction.clear();
            m_out += "_xlpm.";
            m_out.append(text);
            return;
        }
        // A name typed with its file prefix (_xlfn.XLOOKUP) is stored as if typed without.
        if (const FunctionInfo* known = findFunction(withoutFilePrefixes(text))) {
            m_pendingFunction = std::string(known->name);
            m_out.append(prefixText(known->prefix));
            m_out.append(known->name);
            return;
        }
        m_pendingFunction = std::string(text);
        m_out.append(text);
    }

    void sheet(std::string_view text)
    {
        const Token* next = nextSignificant();
        // A workbook's path comes before a workbook-level name or an add-in's function:
        // Book.xlsx!Name, '/path/to/addin.xla'!FUNC(A1).
        const bool beforeName = next == &m_tokens[m_index + 1] &&
                                (next->kind == TokenKind::Name || next->kind == TokenKind::Function ||
                                 isQuotedName(textOf(*next)));
        if (const auto link = externalSheetToFile(text, m_notation, beforeName)) {
            m_out += *link;
        } else {
            // A sheet name cannot hold these; such a text names a workbook that has no link.
            if (text.find('[') == std::string_view::npos &&
                text.find_first_of("\\/?*") != std::string_view::npos)
                fail("the formula refers to " + quotedForMessage(text.substr(0, text.size() - 1)) +
                     ", which is neither a sheet nor a workbook this workbook has a link to");
            // Quoted exactly when the name needs it, as Excel stores it: A1!B2 as 'A1'!B2.
            const auto canonical =
                text.find('[') == std::string_view::npos ? sheetToCanonical(text) : std::nullopt;
            m_out.append(canonical && readsInPlace(m_text, m_tokens, m_index, *canonical)
                             ? std::string_view(*canonical)
                             : text);
        }
        m_last = Last::SheetPrefix;
    }

    // Whether the current token makes up a whole argument of the innermost call.
    bool isWholeArgument() const
    {
        const Token* next = nextSignificant();
        return (m_argumentStart == m_index) && next &&
               (next->kind == TokenKind::Comma || next->kind == TokenKind::CloseParen);
    }

    // "$" anchors the column or the row of a reference and has no place in a name: $0, $A, A$,
    // $$A1 and A1$ are neither references nor names.
    static void refuseStrayDollar(std::string_view text)
    {
        if (text.find('$') != std::string_view::npos)
            fail("the formula has " + quotedForMessage(text) +
                 ", which is no reference: \"$\" may stand only before the column or the row of one");
    }

    void name(std::string_view typed, bool afterSheet)
    {
        refuseStrayDollar(typed);
        const std::string_view text = withoutTypedPrefixes(typed, false);
        Frame* frame = top();
        if (!afterSheet && frame && frame->kind == Frame::Kind::Call && isWholeArgument()) {
            const bool declares =
                nextSignificant()->kind == TokenKind::Comma &&
                ((frame->name == "LET" && frame->arguments % 2 == 1) || frame->name == "LAMBDA");
            if (declares && !startsWithIgnoringCase(text, "_xl")) {
                frame->parameters.emplace_back(text);
                m_out += "_xlpm.";
                m_out.append(text);
                return;
            }
        }
        if (!afterSheet && isParameter(text)) {
            m_out += "_xlpm.";
            m_out.append(text);
            return;
        }
        if (!afterSheet && frame && frame->kind == Frame::Kind::Call && takesFunctionArguments(frame->name) &&
            isWholeArgument()) {
            if (const FunctionInfo* known = findFunction(text)) {
                m_out += "_xleta.";
                m_out.append(known->name);
                return;
            }
        }
        m_out.append(text);
    }

    bool isParameter(std::string_view text) const
    {
        for (auto frame = m_frames.rbegin(); frame != m_frames.rend(); ++frame) {
            for (const std::string& parameter : frame->parameters) {
                if (equalsIgnoringCase(parameter, text))
                    return true;
            }
        }
        return false;
    }

    void operatorToken(std::string_view op)
    {
        const Frame* frame = top();
        const bool inArray = frame && frame->kind == Frame::Kind::Array;
        if (op == "%" || op == "#") {
            if (expectsOperand() || inArray)
                fail("the formula has " + quotedForMessage(op) + " with no value before it");
            if (op == "#")
                spill();
            else
                m_out.append(op);
            return;
        }
        if (expectsOperand()) {
            if (op == "+" || op == "-") {
                m_out.append(op);
                m_last = Last::Operator;
                return;
            }
            if (op == "@" && !inArray) {
                if (!m_out.empty() && m_out.back() == ':')
                    fail("the formula has \"@\" right after \":\"");
                // The file stores the implicit intersection as a call around its operand.
                m_intersections.push_back({m_out.size(), m_frames.size()});
                m_last = Last::Operator;
                return;
            }
            if (m_last == Last::Operator)
                fail("the formula has two operators in a row before " + quotedForMessage(op));
            fail("the formula has the operator " + quotedForMessage(op) + " with no value before it");
        }
        if (inArray)
            fail("an array constant may not hold the operator " + quotedForMessage(op));
        if (op == "@")
            fail("the formula is missing an operator before \"@\"");
        m_out.append(op);
        m_last = Last::Operator;
    }

    // Whether the operand just read goes on with the next token: a range, a spill or a field.
    bool operandGoesOn() const
    {
        if (m_index + 1 >= m_tokens.size())
            return false;
        const Token& next = m_tokens[m_index + 1];
        if (next.kind == TokenKind::Field)
            return true;
        if (next.kind == TokenKind::OpenParen && m_closedCall)
            return true; // LAMBDA(x,x*2)(B1)
        const std::string_view text = textOf(next);
        return next.kind == TokenKind::Operator && (text == ":" || text == "#");
    }

    // "@x" once x is read whole: _xlfn.SINGLE(x).
    void closeIntersections()
    {
        while (!m_intersections.empty() && m_last == Last::Operand &&
               m_frames.size() == m_intersections.back().depth && !operandGoesOn()) {
            const std::size_t start = m_intersections.back().outStart;
            m_intersections.pop_back();
            m_out.insert(start, "_xlfn.SINGLE(");
            m_out.push_back(')');
            m_operandStart = start;
            m_simpleOperand = false;
            m_fieldOwner = false;
        }
    }

    // A2.Price and A2.[Field name], the field of a linked data type, are stored as calls:
    // _xlfn._FV(A2,"Price") and _xlfn._FV(A2,"Field name",TRUE).
    void field(std::string_view text)
    {
        if (m_last != Last::Operand || !m_fieldOwner)
            fail("the field " + quotedForMessage(text) +
                 " may follow only a cell, a table reference or another field");
        std::string name;
        bool brackets = false;
        if (!fieldName(text, name, brackets))
            fail("the formula has a field name in brackets that is not closed");
        // A name that is shown in brackets (one with a Unicode space) is stored as one in brackets.
        std::string shown;
        appendFieldName(shown, name, false);
        brackets = brackets || shown.front() == '[';
        m_out.insert(m_operandStart, "_xlfn._FV(");
        m_out += ",\"";
        for (const char c : name) {
            m_out.push_back(c);
            if (c == '"')
                m_out.push_back('"');
        }
        m_out += brackets ? "\",TRUE)" : "\")";
        m_simpleOperand = false;
    }

    // A1# (the range that spills from A1) is stored as a function call.
    void spill()
    {
        if (!m_simpleOperand)
            fail("\"#\" may follow only a cell or a name");
        m_out.insert(m_operandStart, "_xlfn.ANCHORARRAY(");
        m_out.push_back(')');
        m_simpleOperand = false;
        m_fieldOwner = false;
    }

    void comma()
    {
        Frame* frame = top();
        if (!frame)
            fail("the formula has a comma outside of a function's parentheses");
        if (frame->kind == Frame::Kind::Call) {
            if (m_last == Last::Operator)
                fail("the formula has an operator with no value after it before \",\"");
            if (++frame->arguments > MaxArguments)
                fail("the function " + frame->name + " has more than 255 arguments");
        } else if (expectsOperand()) {
            fail("the formula has a comma with no value before it");
        } else if (frame->kind == Frame::Kind::Array) {
            ++frame->columns;
        }
        m_out.push_back(',');
        m_last = Last::Separator;
        m_argumentStart = m_index + 1;
        skipSpacesForArgumentStart();
    }

    void skipSpacesForArgumentStart()
    {
        while (m_argumentStart < m_tokens.size() && m_tokens[m_argumentStart].kind == TokenKind::Space)
            ++m_argumentStart;
    }

    void semicolon()
    {
        const Frame* frame = top();
        if (!frame || frame->kind != Frame::Kind::Array)
            fail("the formula has a \";\" outside of an array constant");
        if (expectsOperand())
            fail("an array constant has an empty place before \";\"");
        endArrayRow(*top());
        m_out.push_back(';');
        m_last = Last::Separator;
    }

    void openParen()
    {
        const bool call = m_index > 0 && m_tokens[m_index - 1].kind == TokenKind::Function;
        // A call of what a call returns, such as LAMBDA(x,x*2)(B1): "(" right after the ")" that
        // closes a call.
        const bool invocation =
            !call && m_index > 0 && m_tokens[m_index - 1].kind == TokenKind::CloseParen && m_closedCall;
        if (invocation)
            m_pendingFunction.clear();
        if (call || invocation) {
            if (std::count_if(m_frames.begin(), m_frames.end(), [](const Frame& f) {
                    return f.kind == Frame::Kind::Call;
                }) >= static_cast<std::ptrdiff_t>(MaxNestedFunctions))
                fail("the formula nests functions more than 64 levels deep");
            m_frames.push_back({Frame::Kind::Call, std::move(m_pendingFunction), 1, {}});
            m_last = Last::OpenCall;
        } else {
            beginOperand("(");
            const Frame* frame = top();
            if (frame && frame->kind == Frame::Kind::Array)
                fail("an array constant may not hold parentheses");
            m_frames.push_back({Frame::Kind::Group, {}, 1, {}});
            m_last = Last::OpenGroup;
        }
        m_out.push_back('(');
        m_argumentStart = m_index + 1;
        skipSpacesForArgumentStart();
    }

    void closeParen()
    {
        const Frame* frame = top();
        if (!frame || frame->kind == Frame::Kind::Array)
            fail("the formula has a \")\" without a matching \"(\"");
        if (frame->kind == Frame::Kind::Group && m_last == Last::OpenGroup)
            fail("the formula has empty parentheses");
        if (frame->kind == Frame::Kind::Group && m_last == Last::Separator)
            fail("the formula has a comma with no value after it");
        if (m_last == Last::Operator)
            fail("the formula has an operator with no value after it before \")\"");
        m_closedCall = frame->kind == Frame::Kind::Call;
        m_frames.pop_back();
        m_out.push_back(')');
        m_last = Last::Operand;
        m_simpleOperand = false;
        m_fieldOwner = false;
    }

    // Every row of an array constant holds as many values as its first: {1,2;3} is refused.
    static void endArrayRow(Frame& array)
    {
        if (array.width == 0)
            array.width = array.columns;
        else if (array.columns != array.width)
            fail("the rows of an array constant must all hold the same number of values");
        array.columns = 1;
    }

    void openBrace()
    {
        beginOperand("{");
        const Frame* frame = top();
        if (frame && frame->kind == Frame::Kind::Array)
            fail("an array constant may not hold another array constant");
        m_frames.push_back({Frame::Kind::Array, {}, 1, {}});
        m_out.push_back('{');
        m_last = Last::OpenGroup;
    }

    void closeBrace()
    {
        const Frame* frame = top();
        if (!frame || frame->kind != Frame::Kind::Array)
            fail("the formula has a \"}\" without a matching \"{\"");
        if (expectsOperand())
            fail("an array constant has an empty place before \"}\"");
        endArrayRow(*top());
        m_frames.pop_back();
        m_out.push_back('}');
        m_last = Last::Operand;
        m_simpleOperand = false;
        m_fieldOwner = false;
    }

    // A workbook-level name may be quoted after its workbook: Book.xlsx!'My name'.
    static bool isQuotedName(std::string_view text)
    {
        return text.size() >= 2 && text.front() == '\'' && text.back() == '\'';
    }

    void unknown(std::string_view text)
    {
        if (m_last == Last::SheetPrefix && isQuotedName(text)) {
            m_out.append(text);
            m_last = Last::Operand;
            m_simpleOperand = false;
            m_fieldOwner = false;
            return;
        }
        if (text.front() == '\'')
            fail(text.size() > 1 && text.back() == '\''
                     ? "the formula has a quoted sheet name " + quotedForMessage(text) +
                           " with no \"!\" after it"
                     : "the formula has a quoted sheet name that is not closed");
        if (text.front() == '!')
            fail("the formula has a \"!\" with no sheet name before it");
        fail("the formula has a character Excel does not accept: " + quotedForMessage(text));
    }

    void finish()
    {
        if (const Frame* frame = top()) {
            fail(frame->kind == Frame::Kind::Array ? "the formula has a \"{\" without a matching \"}\""
                                                   : "the formula has more opening than closing parentheses");
        }
        if (m_last == Last::Start)
            fail("the formula is empty");
        if (m_last == Last::SheetPrefix)
            fail("the formula has a sheet reference with no cell or name after it");
        if (expectsOperand())
            fail("the formula ends with an operator");
    }

    std::string_view m_text;
    std::vector<Token> m_tokens;
    const Notation& m_notation;
    std::string m_out;
    std::vector<Frame> m_frames;
    std::size_t m_index = 0;
    std::size_t m_argumentStart = 0;
    std::size_t m_operandStart = 0;
    std::string m_pendingFunction;
    struct Intersection
    {
        std::size_t outStart; // where its operand begins in m_out
        std::size_t depth;    // the frames open around it
    };
    std::vector<Intersection> m_intersections; // "@" typed, its operand not yet read whole
    Last m_last = Last::Start;
    bool m_simpleOperand = false;
    bool m_closedCall = false; // whether the last ")" closed a call
    bool m_fieldOwner = false; // whether the last operand may have a field: a cell or table reference
};

} // namespace

std::string toFileForm(std::string_view displayText, const Notation& notation)
{
    if (displayText.empty() || displayText.front() != '=')
        throw FormulaError("a formula must begin with \"=\"");
    if (characterCount(displayText) > MaxFormulaCharacters)
        throw FormulaError("the formula is longer than 8,192 characters");
    std::string stored = Parser(displayText.substr(1), notation).run();
    // What is stored must read as what was typed: stored again as it is, it stays the same.
    // Otherwise a piece written in Excel's form has joined what stands beside it (0.2 written
    // for .2 before ":Sheet!" reads as a sheet name). A text stored as typed reads as typed.
    if (stored == displayText.substr(1))
        return stored;
    bool same = false;
    try {
        same = Parser(stored, notation).run() == stored;
    } catch (const FormulaError&) {
    }
    if (!same)
        throw FormulaError("the formula would read differently once stored, as " +
                           quotedForMessage("=" + stored));
    return stored;
}

} // namespace platform::spreadsheet::formula
