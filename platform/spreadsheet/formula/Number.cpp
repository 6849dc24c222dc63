// Number literals as Excel renders them after reading: at most 15 significant digits, no
// superfluous zeros, plain digits within a usual range and scientific notation beyond it.

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace platform::spreadsheet::formula {

namespace {

constexpr int SignificantDigits = 15;

// Plain digits with an optional fraction, no leading or trailing zero that adds nothing, and no
// more digits than Excel keeps.
bool isCanonical(std::string_view literal)
{
    // A literal must start with a digit, so ".5" is not canonical and goes on to be rendered as
    // "0.5".
    if (literal.empty() || !isDigit(literal.front()))
        return false;
    // A leading zero may stand only before the point: "07" is refused, while "0" and "0.7" pass.
    if (literal.size() > 1 && literal[0] == '0' && literal[1] != '.')
        return false;
    // Digits count only from the first nonzero one, so "0.00123" has 3 significant digits and
    // "1000" has 4.
    int significant = 0;
    bool seenNonZero = false;
    bool fraction = false;
    for (const char c : literal) {
        if (c == '.') {
            if (fraction)
                return false;
            fraction = true;
            continue;
        }
        if (!isDigit(c))
            return false;
        if (c != '0')
            seenNonZero = true;
        if (seenNonZero)
            ++significant;
    }
    // A fraction that ends in "0" or "." has a digit or point that adds nothing, as in "1.50" or
    // "1.".
    if (fraction && (literal.back() == '0' || literal.back() == '.'))
        return false;
    return significant <= SignificantDigits;
}

bool parse(std::string_view literal, double& value)
{
    const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // The whole literal must be consumed and the value finite, so overflow, a trailing character
    // or infinity all fail.
    return result.ec == std::errc() && result.ptr == literal.data() + literal.size() && std::isfinite(value);
}

std::string render(double value)
{
    if (value == 0)
        return "0";
    // d.dddddddddddddde[+-]x, rounded to 15 significant digits.
    char buffer[64];
    // A precision of 14 after the point gives 15 significant digits: 0.1 becomes
    // "1.00000000000000e-01".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific,
                                      SignificantDigits - 1);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (isDigit(c))
            digits.push_back(c);
    }
    // Zeros after the last significant digit are dropped, keeping at least one digit: 1e14 leaves
    // "1".
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

    std::string out;
    // Exponent 15 or more, or below -9, gives scientific notation with at least two exponent
    // digits: 1.5e-10 becomes "1.5E-10".
    if (exponent >= SignificantDigits || exponent < -9) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out += exponent < 0 ? "E-" : "E+";
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            out.push_back('0');
        out += std::to_string(magnitude);
    } else if (exponent < 0) {
        // For 0.0012 the exponent is -3, so 2 zeros follow "0." before "12".
        out = "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // With exponent 2, digits "12345" give "123.45" and digits "12" give "120".
        const auto integerDigits = static_cast<std::size_t>(exponent + 1);
        if (digits.size() <= integerDigits) {
            out = digits;
            out.append(integerDigits - digits.size(), '0');
        } else {
            out = digits.substr(0, integerDigits);
            out.push_back('.');
            out.append(digits, integerDigits);
        }
    }
    return out;
}

} // namespace

std::optional<std::string> canonicalNumber(std::string_view literal)
{
    // nullopt means the literal is kept as typed: it is already canonical, unreadable, or renders
    // identically.
    if (isCanonical(literal))
        return std::nullopt;
    double value = 0;
    if (!parse(literal, value))
        return std::nullopt;
    std::string out = render(value);
    if (out == literal)
        return std::nullopt;
    return out;
}

// Any literal that parse cannot read whole and finite counts as out of range.
bool isNumberOutOfRange(std::string_view literal)
{
    double value = 0;
    return !parse(literal, value);
}

} // namespace platform::spreadsheet::formula
