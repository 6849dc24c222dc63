#pragma once

// What the desktop engine must know of an Excel binary workbook (.xls, .xlt) before and beside
// LibreOffice's reading of it, read from the file itself: whether it is a whole compound file,
// whether it is encrypted, which BIFF version it is, and which cells hold constants that
// LibreOffice shows as formulas (a boolean as =TRUE(), #N/A as =NA()). No UNO here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::libreoffice {

struct XlsSheet
{
    std::string name;
    // Cells (row, column, from 1) that hold a boolean or error constant, with its text ("TRUE",
    // "#N/A").
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> constants;
    // Cells (row, column, from 1) whose formula calls functions that LibreOffice reads without
    // their names, with those names in the order the file stores the calls (an inner call
    // before the call around it). BIFF8 only.
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::string>> unnamedFunctions;
};

struct XlsFacts
{
    bool compoundFile = false;    // an OLE compound file (BIFF5 and BIFF8 workbooks are)
    bool truncated = false;       // it ends before the data its own tables announce
    bool encrypted = false;       // password-protected: a FILEPASS record, or an encrypted package
    int biffVersion = 0;          // 2, 3, 4, 5 or 8; 0 when no workbook stream was found
    std::vector<XlsSheet> sheets; // in the workbook's order (BIFF5 and BIFF8 only)
    // The addresses of the other workbooks its formulas refer to, as the file stores them:
    // relative ("../Data/Book.xls", "Book.xls") or absolute ("/home/ann/Book.xls",
    // "C:\Data\Book.xls"). BIFF8 only.
    std::vector<std::string> links;
};

// The facts of the file at `path`; nullopt when it is neither a compound file nor a bare BIFF
// stream (a text file, a zip package...).
std::optional<XlsFacts> readXlsFacts(const std::string& path);

// The same, from the file's bytes.
std::optional<XlsFacts> xlsFacts(const std::string& bytes);

} // namespace platform::libreoffice
