#pragma once

// The links of a workbook to other workbooks, DDE servers and OLE objects, as the link inventory
// shows them: each link's target as formulas show it and as the file stores it, whether the
// target is there, and how many formula cells use it.

#include <cstddef>
#include <string>
#include <vector>

namespace platform::ooxml {

class OoxmlWorkbook;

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

// The links of the workbook, in the order formulas number them. Reads every worksheet's
// formulas. Throws EngineError naming the file and the part when a link part or relationship
// is damaged, or a worksheet cannot be read.
std::vector<WorkbookLink> readWorkbookLinks(const OoxmlWorkbook& workbook);

// The numbers of the links a file-form formula uses ([2]Sheet1!A1, '[3]My sheet'!B2, [1]!Name).
void linksUsedBy(std::string_view fileText, std::vector<std::size_t>& numbers);

} // namespace platform::ooxml
