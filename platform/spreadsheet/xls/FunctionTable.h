#pragma once

// The worksheet and macro-sheet functions an Excel 97-2003 formula calls by number.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::xls {

struct BuiltInFunction
{
    std::string_view name;  // upper case, as formulas write it
    int argumentCount = -1; // the fixed number of arguments, or -1 when it varies
};

// The function of that number, or nullptr when the format defines none.
const BuiltInFunction* builtInFunction(std::uint16_t index);

// The number of the function of that (upper-case) name.
std::optional<std::uint16_t> builtInFunctionIndex(std::string_view upperName);

} // namespace platform::xls
