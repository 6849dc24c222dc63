// A worksheet scan's model as text, so that two scans can be compared whole and a difference
// reads plainly in a test's failure message.
#pragma once

#include "platform/spreadsheet/ooxml/WorksheetPart.h"

#include <sstream>
#include <string>

namespace testpackage {

inline std::string describe(const platform::ooxml::SheetModel& model)
{
    using namespace platform::ooxml;
    std::ostringstream out;
    const CellRange& d = model.dimension;
    out << model.rootName << " dimension " << model.hasDimension << ' ' << d.firstRow << ',' << d.firstColumn
        << ':' << d.lastRow << ',' << d.lastColumn << " last " << model.lastRow << ',' << model.lastColumn
        << '\n';
    for (const CellRecord& c : model.cells)
        out << "cell " << c.row << ',' << c.column << " [" << c.begin << ',' << c.end << ") "
            << static_cast<int>(c.kind) << ' ' << c.ref << '\n';
    for (const std::string& text : model.texts)
        out << "text " << text << '\n';
    for (const SharedGroup& g : model.shared)
        out << "shared " << g.masterRow << ',' << g.masterColumn << ' ' << g.text << '\n';
    for (const FormulaBlock& b : model.blocks)
        out << "block " << b.range.firstRow << ',' << b.range.firstColumn << ':' << b.range.lastRow << ','
            << b.range.lastColumn << ' ' << b.dataTable << ' ' << b.text << '\n';
    return out.str();
}

// The model as a scan for the formulas gives it (SheetModel::valueCells false): without the
// records of the cells that show no formula.
inline platform::ooxml::SheetModel formulaView(platform::ooxml::SheetModel model)
{
    std::erase_if(model.cells, [](const platform::ooxml::CellRecord& c) {
        return c.kind == platform::ooxml::CellKind::Value;
    });
    model.valueCells = false;
    return model;
}

} // namespace testpackage
