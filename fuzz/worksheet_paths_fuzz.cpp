// Scans arbitrary bytes as a worksheet part: with the quick path for rows and cells, and with
// the general path alone. Both must give the same model, or the same refusal text (which holds
// the fault's byte offset); any difference aborts. The scan for the formulas alone (constants
// left out) must give the same refusal and the full model without its constants' records.
//   e.g. build-fuzz/bin/worksheet_paths_fuzz -max_total_time=300 fuzz/corpus/worksheet

#include "platform/spreadsheet/ooxml/WorksheetPart.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    const Outcome quick = scanned([](std::string_view x, const std::string& n,
                                     const std::vector<bool>& d) { return scanWorksheet(x, n, d); },
                                  xml);
    const Outcome general = scanned([](std::string_view x, const std::string& n,
                                       const std::vector<bool>& d) { return scanWorksheetGeneral(x, n, d); },
                                    xml);
    Outcome formulas = scanned([](std::string_view x, const std::string& n,
                                  const std::vector<bool>& d) { return scanWorksheet(x, n, d, false); },
                               xml);
    if (quick.refusal != general.refusal) {
        std::fprintf(stderr, "quick path: '%s'\ngeneral path: '%s'\n", quick.refusal.c_str(),
                     general.refusal.c_str());
        std::abort();
    }
    if (quick.refusal.empty() && !sameModel(quick.model, general.model)) {
        std::fprintf(stderr, "the two paths give different models\n");
        std::abort();
    }
    if (formulas.refusal != quick.refusal) {
        std::fprintf(stderr, "full scan: '%s'\nscan for the formulas: '%s'\n", quick.refusal.c_str(),
                     formulas.refusal.c_str());
        std::abort();
    }
    if (quick.refusal.empty()) {
        // A cell the full scan shows as a constant but the array's range that covers it comes
        // before it (an anchor not at its range's top left) keeps an empty span there.
        SheetModel expected = quick.model;
        std::erase_if(expected.cells, [](const CellRecord& c) { return c.kind == CellKind::Value; });
        bool alike = expected.cells.size() == formulas.model.cells.size() && !formulas.model.valueCells;
        for (std::size_t i = 0; alike && i < expected.cells.size(); ++i) {
            CellRecord& want = expected.cells[i];
            const CellRecord& got = formulas.model.cells[i];
            if ((want.kind == CellKind::ArrayMember || want.kind == CellKind::DataTable) &&
                got.begin == got.end)
                want.begin = want.end = got.begin;
        }
        formulas.model.valueCells = true;
        if (!alike || !sameModel(expected, formulas.model)) {
            std::fprintf(stderr, "the scan for the formulas gives another model than the full scan\n");
            std::abort();
        }
    }
    return 0;
}
