#pragma once

// Re-pointing a workbook's links to other workbooks ("Change Source" for many workbooks): only
// the link's target changes, so every formula, name, chart and rule that uses the link follows.
// Where the new target is a workbook this program reads, the link takes its sheet names and the
// values the formulas read from it (the link's cache), and the formula cells that use the link
// lose their cached values, so that every program shows the new source's numbers before any
// update. Where it cannot be read, the link's cache and the cells stay as they are.

#include "platform/spreadsheet/Links.h"
#include "platform/spreadsheet/ooxml/Package.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ooxml {

class OoxmlWorkbook;

using spreadsheet::LinkMove;
using spreadsheet::RelinkChange;

// The new target of a link shown as `shown` for OLD and NEW as `quillon-cli relink` takes them:
// OLD ending in a folder separator is a folder prefix, replaced by NEW; otherwise OLD is a
// whole target, its full path or, without a folder, the workbook's name in any folder (and NEW
// without a folder then keeps that folder). nullopt when OLD does not match.
std::optional<std::string> relinkedPath(std::string_view shown, std::string_view from, std::string_view to);

// What re-pointing the workbook's links from OLD to NEW changes: nothing when no link matches.
// A new target with a relative folder ("Data/B.xlsx", "../B.xlsx") lies in the workbook's own
// folder. DDE and OLE links never change. Throws EngineError naming the file when the change is
// refused: a sheet that formulas use is missing from a readable new target, or two links would
// point at one workbook.
std::vector<RelinkChange> planRelink(const OoxmlWorkbook& workbook, std::string_view from,
                                     std::string_view to);

// The same for several re-pointings at once: each link takes the first move that matches it.
std::vector<RelinkChange> planRelink(const OoxmlWorkbook& workbook, const std::vector<LinkMove>& moves);

// Makes the changes and saves the workbook in place, atomically. Throws EngineError.
void applyRelink(const OoxmlWorkbook& workbook, const std::vector<RelinkChange>& changes,
                 SaveSystem& system = SaveSystem::real());

// The worksheet part with the cached values of these cells left out (each given by the span of
// its <c> element in the part, as the scan records it); every other byte stays.
std::string dropCachedValues(std::string_view sheetXml,
                             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& cells);

} // namespace platform::ooxml
