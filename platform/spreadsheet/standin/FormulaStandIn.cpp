// A throw-away stand-in for the formula language, compiled only while
// platform/spreadsheet/formula/ has no implementation of its own (see platform/CMakeLists.txt).
// It strips the file-form prefixes and moves plain A1 references; nothing more.

#include "platform/spreadsheet/formula/Formula.h"

#include <cctype>

namespace platform::spreadsheet::formula {

namespace {

// Whether a character can continue a name or reference: a letter, digit, underscore or dot, or any
// byte of 0x80 and above (every byte of a multi-byte UTF-8 character). A reference is recognised
// only where the previous character is not one of these.
bool isWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Copies the text unchanged except for plain A1 references, whose relative column moves by dc and
// relative row by dr, wrapping around the sheet's bounds. For example, "A1+$B2" with dr 1 and dc 2
// gives "C2+$B3". Quoted strings, quoted names and bracketed spans are copied verbatim.
std::string moveReferences(std::string_view text, std::int32_t dr, std::int32_t dc)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            std::size_t end = i + 1;
            // A doubled quote inside the quotes is stepped over as a pair. With no closing quote,
            // end reaches the text's size, substr clips to the rest and the loop ends.
            while (end < text.size() && !(text[end] == c && (end + 1 >= text.size() || text[end + 1] != c)))
                end += text[end] == c ? 2 : 1;
            out.append(text.substr(i, end + 1 - i));
            i = end + 1;
            continue;
        }
        if (c == '[') {
            std::size_t end = text.find(']', i);
            // An unmatched '[' takes the rest of the text with it.
            end = end == std::string_view::npos ? text.size() : end + 1;
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if ((i == 0 || !isWordChar(text[i - 1])) &&
            (c == '$' || std::isalpha(static_cast<unsigned char>(c)))) {
            std::size_t k = i;
            bool colAbs = text[k] == '$';
            if (colAbs)
                ++k;
            std::size_t letters = k;
            std::int32_t col = 0;
            // At most three letters and eight digits are read. Letters count in bijective base 26,
            // so "AB" is 1*26+2 = 28.
            while (k < text.size() && std::isalpha(static_cast<unsigned char>(text[k])) && k - letters < 3)
                col = col * 26 + (std::toupper(static_cast<unsigned char>(text[k++])) - 'A' + 1);
            bool rowAbs = k < text.size() && text[k] == '$';
            std::size_t digits = rowAbs ? k + 1 : k;
            std::size_t d = digits;
            std::int64_t row = 0;
            while (d < text.size() && std::isdigit(static_cast<unsigned char>(text[d])) && d - digits < 8)
                row = row * 10 + (text[d++] - '0');
            // A reference needs at least one letter and one digit, and must not run on into a word
            // character or '('. So "LOG10(" stays a function call, and "Sheet1" stays a name
            // because "She" is not followed by a digit.
            bool ok =
                k > letters && d > digits && (d >= text.size() || (!isWordChar(text[d]) && text[d] != '('));
            if (ok) {
                if (!colAbs)
                    col = (col - 1 + dc % MaxColumns + MaxColumns) % MaxColumns + 1;
                if (!rowAbs)
                    row = (row - 1 + dr % MaxRows + MaxRows) % MaxRows + 1;
                std::string letters2;
                // Back to letters: 28 gives 'B', then n = 27/26 = 1 gives 'A', so "AB".
                for (std::int32_t n = col; n > 0; n = (n - 1) / 26)
                    letters2.insert(letters2.begin(), static_cast<char>('A' + (n - 1) % 26));
                out += (colAbs ? "$" : "") + letters2 + (rowAbs ? "$" : "") + std::to_string(row);
                i = d;
                continue;
            }
            // Not a reference: the whole word is copied, so a later letter inside it is not taken
            // as the start of one.
            while (i < text.size() && isWordChar(text[i]))
                out += text[i++];
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace

std::string shiftFormula(std::string_view fileText, std::int32_t rowOffset, std::int32_t columnOffset)
{
    return moveReferences(fileText, rowOffset, columnOffset);
}

struct SharedFormula::Impl
{
    std::string text;
    std::int32_t row;
    std::int32_t column;
};

SharedFormula::SharedFormula(std::string_view masterFileText, std::int32_t masterRow,
                             std::int32_t masterColumn)
    : m_impl(std::make_unique<Impl>(Impl{std::string(masterFileText), masterRow, masterColumn}))
{}
SharedFormula::~SharedFormula() = default;
SharedFormula::SharedFormula(SharedFormula&&) noexcept = default;
SharedFormula& SharedFormula::operator=(SharedFormula&&) noexcept = default;

// Moves the master's references by this cell's distance from the master cell. With the master at
// row 2 and column 3, at(5, 3) moves rows by 3 and columns by 0.
std::string SharedFormula::at(std::int32_t row, std::int32_t column) const
{
    return moveReferences(m_impl->text, row - m_impl->row, column - m_impl->column);
}

// Prepends '=' and drops each of the four prefixes wherever it occurs in the text. Text holding no
// "_x" is returned at once.
std::string toDisplay(std::string_view fileText, const Notation&)
{
    std::string out = "=";
    if (fileText.find("_x") == std::string_view::npos)
        return out.append(fileText);
    for (std::size_t i = 0; i < fileText.size();) {
        bool skipped = false;
        for (std::string_view prefix : {"_xlfn.", "_xlws.", "_xlpm.", "_xleta."}) {
            if (fileText.substr(i, prefix.size()) == prefix) {
                i += prefix.size();
                skipped = true;
            }
        }
        if (!skipped)
            out += fileText[i++];
    }
    return out;
}

// The display form must begin with '='; empty text throws as well. The rest is returned unchanged.
std::string toFileForm(std::string_view displayText, const Notation&)
{
    if (displayText.empty() || displayText.front() != '=')
        throw FormulaError("a formula begins with '='");
    return std::string(displayText.substr(1));
}

} // namespace platform::spreadsheet::formula
