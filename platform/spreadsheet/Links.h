#pragma once

// Links of workbooks to other workbooks, DDE servers and OLE objects: the inventory and
// re-pointing ("Change Source" for many workbooks). The built-in engine's formats (.xlsx, .xlsm,
// .xltx, .xltm) are read and changed, Excel 97-2003 workbooks read; any other format is refused
// with the reason.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::spreadsheet {

struct WorkbookLink
{
    enum class Kind { Workbook, Dde, Ole };
    std::size_t number = 0; // [N] in formulas
    Kind kind = Kind::Workbook;
    std::string shown;  // with its folder ("/data/q1/Other.xlsx"); a DDE link as Server|Topic
    std::string stored; // as the link's relationship (or DDE link) stores it
    std::string file;   // the local file it names, "" when it names none on this machine
    bool found = false; // `file` is an existing file
    std::size_t formulas = 0;
};

const char* kindName(WorkbookLink::Kind kind); // "workbook", "DDE", "OLE"

// One re-pointing: the links that lead to `from` are to lead to `to` (relinkedPath in
// ooxml/Relink.h).
struct LinkMove
{
    std::string from;
    std::string to;
};

struct RelinkChange
{
    std::size_t number = 0;           // [N] in formulas
    std::string oldShown, newShown;   // as formulas show the target, with its folder
    std::string oldStored, newStored; // as the link's relationship stores it
    // The new target's sheet names when it is a workbook this program reads.
    std::optional<std::vector<std::string>> newSheets;
};

// The links of the workbook at `path`, in the order formulas number them: a workbook of the
// built-in engine's formats or an Excel 97-2003 one (.xls, .xlt). Throws EngineError naming the
// file (and the part, for a damaged link), or the reason its links cannot be listed.
std::vector<WorkbookLink> readLinks(const std::string& path);

// Re-points the links of the workbook at `path` that lead to `from` at `to` (relinkedPath in
// ooxml/Relink.h) and, unless `dryRun`, saves it: `beforeSave` is called with the workbook's
// full name just before (it throws to stop the save), `afterSave` after. Returns the changes,
// none when no link matches. Throws EngineError naming the file when refused.
std::vector<RelinkChange> relinkLinks(const std::string& path, std::string_view from, std::string_view to,
                                      bool dryRun, const std::function<void(const std::string&)>& beforeSave,
                                      const std::function<void(const std::string&)>& afterSave);

// The same for several re-pointings at once, saved once: each link takes the first move that
// matches it.
std::vector<RelinkChange> relinkLinks(const std::string& path, const std::vector<LinkMove>& moves,
                                      bool dryRun, const std::function<void(const std::string&)>& beforeSave,
                                      const std::function<void(const std::string&)>& afterSave);

} // namespace platform::spreadsheet
