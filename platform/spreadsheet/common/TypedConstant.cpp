/*
 * Decides what text typed into a cell holds: a leading apostrophe marks a string; otherwise the
 * text, trimmed of spaces, is tried as a number, then as TRUE or FALSE, then as an error literal,
 * the words in any case, and anything else stays a string.
 */
#include "platform/spreadsheet/common/TypedConstant.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform::spreadsheet::common {

namespace {

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string_view trimSpaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// Plain decimal numbers only ("12", "-1.5", ".5", "1E3"); forms that would also change the
// cell's number format (percentages, currency, dates, thousands separators) stay text.
bool readNumber(std::string_view text, std::string& stored)
{
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // The body must start with a digit or a point, so "inf", "nan" and a second sign stay text;
    // the sign comes off first because from_chars takes no leading "+".
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.'))
        return false;
    double value = 0;
    const auto result =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // The whole body must be read: "1E3x" stays text, and so does "1E400", which is out of range.
    if (result.ec != std::errc() || result.ptr != body.data() + body.size() || !std::isfinite(value))
        return false;
    if (negative)
        value = -value;
    // The application keeps 15 significant digits of what is typed.
    char rounded[40];
    // "1.23456789012345678" rounds to 1.23456789012346, which to_chars then writes as
    // "1.23456789012346".
    std::snprintf(rounded, sizeof rounded, "%.15g", value);
    value = std::strtod(rounded, nullptr);
    // "-0" and "-0.0" give -0.0, which equals 0; storing plain 0 keeps to_chars from writing "-0".
    if (value == 0)
        value = 0; // no "-0"
    char shortest[40];
    const auto written = std::to_chars(shortest, shortest + sizeof shortest, value);
    stored.assign(shortest, written.ptr);
    return true;
}

constexpr std::array<std::string_view, 7> ErrorLiterals = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                           "#NAME?", "#NUM!",   "#N/A"};

} // namespace

TypedConstant typedConstant(std::string_view text)
{
    if (text.empty())
        return {};
    // Checked before trimming, so "' 12" keeps " 12" as a string.
    if (text.front() == '\'')
        return {TypedConstant::Kind::String, std::string(text.substr(1))};
    const std::string_view trimmed = trimSpaces(text);
    std::string stored;
    if (readNumber(trimmed, stored))
        return {TypedConstant::Kind::Number, stored};
    const std::string word = upper(trimmed);
    if (word == "TRUE" || word == "FALSE")
        return {TypedConstant::Kind::Boolean, word == "TRUE" ? "1" : "0"};
    for (const auto literal : ErrorLiterals)
        if (word == literal)
            return {TypedConstant::Kind::Error, std::string(literal)};
    // The untrimmed text is kept: "  abc " keeps its spaces.
    return {TypedConstant::Kind::String, std::string(text)};
}

} // namespace platform::spreadsheet::common
