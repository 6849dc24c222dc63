// Scans arbitrary bytes as a worksheet part twice: with the quick path for rows and cells, and
// with the general path alone. Both must give the same model, or the same refusal text (which
// holds the fault's byte offset); any difference aborts.
//   e.g. build-fuzz/bin/worksheet_paths_fuzz -max_total_time=300 fuzz/corpus/worksheet

#include "platform/spreadsheet/ooxml/WorksheetPart.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace platform::ooxml;

bool sameRange(const CellRange& a, const CellRange& b)
{
    return a.firstRow == b.firstRow && a.firstColumn == b.firstColumn && a.lastRow == b.lastRow &&
           a.lastColumn == b.lastColumn;
}

bool sameModel(const SheetModel& a, const SheetModel& b)
{
    auto sameCell = [](const CellRecord& x, const CellRecord& y) {
        return x.row == y.row && x.column == y.column && x.begin == y.begin && x.end == y.end &&
               x.kind == y.kind && x.ref == y.ref;
    };
    auto sameGroup = [](const SharedGroup& x, const SharedGroup& y) {
        return x.masterRow == y.masterRow && x.masterColumn == y.masterColumn && x.text == y.text;
    };
    auto sameBlock = [](const FormulaBlock& x, const FormulaBlock& y) {
        return sameRange(x.range, y.range) && x.dataTable == y.dataTable && x.text == y.text;
    };
    return a.rootName == b.rootName && a.texts == b.texts && a.hasDimension == b.hasDimension &&
           sameRange(a.dimension, b.dimension) && a.lastRow == b.lastRow && a.lastColumn == b.lastColumn &&
           std::equal(a.cells.begin(), a.cells.end(), b.cells.begin(), b.cells.end(), sameCell) &&
           std::equal(a.shared.begin(), a.shared.end(), b.shared.begin(), b.shared.end(), sameGroup) &&
           std::equal(a.blocks.begin(), a.blocks.end(), b.blocks.begin(), b.blocks.end(), sameBlock);
}

struct Outcome
{
    SheetModel model;
    std::string refusal;
};

template <typename Scan> Outcome scanned(Scan scan, std::string_view xml)
{
    static const std::vector<bool> dynamic{true, false};
    Outcome outcome;
    try {
        outcome.model = scan(xml, "xl/worksheets/sheet1.xml", dynamic);
    } catch (const Refusal& refusal) {
        outcome.refusal = refusal.what();
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view xml(reinterpret_cast<const char*>(data), size);
    const Outcome quick = scanned(scanWorksheet, xml);
    const Outcome general = scanned(scanWorksheetGeneral, xml);
    if (quick.refusal != general.refusal) {
        std::fprintf(stderr, "quick path: '%s'\ngeneral path: '%s'\n", quick.refusal.c_str(),
                     general.refusal.c_str());
        std::abort();
    }
    if (quick.refusal.empty() && !sameModel(quick.model, general.model)) {
        std::fprintf(stderr, "the two paths give different models\n");
        std::abort();
    }
    return 0;
}
