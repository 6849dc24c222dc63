#pragma once

// What the desktop engine must know of an Excel binary workbook (.xlsb) beside LibreOffice's
// reading of it, read from the file itself: which cells hold a boolean or error constant, which
// LibreOffice shows as the formulas =TRUE() and =#VALUE!. The package is a zip whose workbook
// and sheet parts are streams of binary records. No UNO here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::libreoffice {

struct XlsbSheet
{
    std::string name;
    // Cells (row, column, from 1) that hold a boolean or error constant, with its text ("TRUE",
    // "#N/A").
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> constants;
};

// The sheets of the package in `bytes`, in the workbook's order, each with the constants of its
// part as far as the part could be read (a sheet whose part is missing or damaged has none).
// nullopt when the bytes are no zip package or hold no binary workbook part.
std::optional<std::vector<XlsbSheet>> xlsbSheets(std::string bytes);

// The same for the file at `path`; nullopt also when it cannot be read.
std::optional<std::vector<XlsbSheet>> readXlsbSheets(const std::string& path);

} // namespace platform::libreoffice
