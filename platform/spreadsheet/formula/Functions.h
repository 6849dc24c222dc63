#pragma once

// The worksheet functions Excel knows, with the prefix the file format gives the ones that came
// after its first edition. One table serves both directions: removing prefixes for display and
// putting them back when a typed formula is stored.

#include <cstdint>
#include <string_view>

namespace platform::spreadsheet::formula {

enum class FunctionPrefix : std::uint8_t {
    None,     // stored as typed: SUM, ECMA.CEILING, NETWORKDAYS.INTL
    Future,   // "_xlfn.": XLOOKUP, IFS, CONCAT, STDEV.S...
    Worksheet // "_xlfn._xlws.": FILTER, SORT
};

struct FunctionInfo
{
    std::string_view name; // upper case, without prefix
    FunctionPrefix prefix;
};

// The known function of that name (any case, no prefix), or nullptr.
const FunctionInfo* findFunction(std::string_view name);

// The name without the prefixes the file format puts before newer functions ("_xlfn.",
// "_xlfn._xlws.", "_xludf."), LET and LAMBDA parameters ("_xlpm.") and function names passed as
// values ("_xleta."); none of them is shown.
std::string_view withoutFilePrefixes(std::string_view name);

// The prefix text the file form puts before a function of that kind.
std::string_view prefixText(FunctionPrefix prefix);

// Functions whose arguments may be a bare function name (an eta-reduced lambda such as SUM in
// GROUPBY(A1:A9,B1:B9,SUM)); the file form writes those names with "_xleta.".
bool takesFunctionArguments(std::string_view upperName);

} // namespace platform::spreadsheet::formula
