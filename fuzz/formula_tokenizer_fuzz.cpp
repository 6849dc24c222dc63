// Any text as a stored formula: the tokens must cover it exactly, shifting and showing it must
// neither crash nor touch memory they should not, and the quick display pass must agree with
// the full one. When the text is a valid formula, what it shows, typed back, is accepted and
// shows the same text.

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace formula = platform::spreadsheet::formula;

namespace {

bool sameKinds(const std::string& a, const std::string& b)
{
    const auto first = formula::tokenize(a);
    const auto second = formula::tokenize(b);
    if (first.size() != second.size())
        return false;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i].kind != second[i].kind)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the offsets, the rest is the formula.
    const int rows = static_cast<std::int8_t>(data[0]) * 9000;
    const int columns = static_cast<std::int8_t>(data[1]) * 150;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    std::uint32_t position = 0;
    for (const formula::Token& token : formula::tokenize(text)) {
        if (token.begin != position || token.end <= token.begin)
            std::abort();
        position = token.end;
    }
    if (position != text.size())
        std::abort();

    if (formula::shiftFormula(text, 0, 0) != text)
        std::abort();
    const std::string moved = formula::shiftFormula(text, rows, columns);
    const formula::SharedFormula shared(text, 100, 100);
    if (shared.at(100 + rows, 100 + columns) != moved)
        std::abort();

    formula::Notation notation;
    notation.enclosingTable = "Table1";
    notation.externalLinkTargets = {"Book.xlsx", "file:///C:/dir/Other%20Book.xlsx", "", "../Data/Q1.xlsx",
                                    "/opt/add-ins/tools.xla"};
    notation.oneRowTables = {"Single"};
    notation.workbookFolder = "/home/ann/Reports/";
    const std::string shown = formula::toDisplay(text, notation);
    if (shown.empty() || shown.front() != '=')
        std::abort();
    // The quick pass may only skip formulas that the full conversion leaves as they are.
    if (formula::toDisplayTokenwise(text, notation) != shown)
        std::abort();
    // A shared child shown from the converted master reads as the child's own text shown, as
    // long as moving did not change how the text reads (as with a number written against a
    // reference, 1.E1 -> 1.E9001, which no spreadsheet application writes).
    if (sameKinds(text, moved) &&
        shared.displayAt(100 + rows, 100 + columns, notation) != formula::toDisplay(moved, notation))
        std::abort();

    // The identity law, for stored texts that are formulas at all (that read as a typed one)
    // and hold nothing only the display form has: "@" as operator or in a table reference, a
    // table reference without its table's name. What such a text shows is accepted when typed;
    // in the form Excel itself stores, what it shows, typed back, shows the same text.
    for (const formula::Token& token : formula::tokenize(text)) {
        const std::string_view piece = std::string_view(text).substr(token.begin, token.end - token.begin);
        if (((token.kind == formula::TokenKind::Operator || token.kind == formula::TokenKind::Table) &&
             piece.find('@') != std::string_view::npos) ||
            (token.kind == formula::TokenKind::Table && piece.front() == '['))
            return 0;
    }
    std::string canonical;
    try {
        canonical = formula::toFileForm("=" + text, notation);
    } catch (const formula::FormulaError&) {
        return 0;
    }
    try {
        formula::toFileForm(shown, notation);
        const std::string canonicalShown = formula::toDisplay(canonical, notation);
        if (formula::toDisplay(formula::toFileForm(canonicalShown, notation), notation) != canonicalShown)
            std::abort();
    } catch (const formula::FormulaError&) {
        std::abort();
    }
    return 0;
}
