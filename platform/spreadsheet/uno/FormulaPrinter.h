#pragma once

// A document's formula parser, set to the Office Open XML notation: English function names as
// that format stores them, the OOXML reference convention. It turns a cell's formula tokens
// into the file form of the formula language, and file-form text into tokens.

#include "platform/spreadsheet/uno/UnoRuntime.h"

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/FormulaToken.hpp>
#include <com/sun/star/sheet/XFormulaParser.hpp>
#include <com/sun/star/uno/Sequence.hxx>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::libreoffice {

class FormulaPrinter
{
public:
    // Throws css::uno::Exception when the document offers no parser.
    explicit FormulaPrinter(const css::uno::Reference<css::lang::XComponent>& document);

    // The tokens of a formula whose references are relative to (sheet, row, column), counted from
    // 0, as file-form text without "=". `unnamed` names the calls that LibreOffice holds without
    // a name (a function it does not know), in the order the file stores them: an inner call
    // before the call around it; they stay without a name when the count differs.
    // `officeText` gives LibreOffice's own text of the formula, read only for table references.
    std::string print(const css::uno::Sequence<css::sheet::FormulaToken>& tokens, sal_Int16 sheet,
                      sal_Int32 row, sal_Int32 column, const std::vector<std::string>& unnamed = {},
                      const std::function<std::string()>& officeText = {}) const;
    // The other workbooks a formula may refer to as [1], [2]...: LibreOffice's addresses of them,
    // by link number, and the names of the sheets it keeps of each, in its order.
    void setExternalLinks(const std::vector<rtl::OUString>& addresses,
                          std::vector<std::vector<std::string>> sheetNames);
    // The tokens with the error constants put back that LibreOffice hands over without their
    // value (a push of nothing), from the cell's own formula text; unchanged when they do not match.
    css::uno::Sequence<css::sheet::FormulaToken>
    withErrorConstants(const css::uno::Sequence<css::sheet::FormulaToken>& tokens,
                       const std::vector<std::string>& errors) const;
    // Whether an array constant of the tokens holds TRUE or FALSE.
    static bool hasBooleanArrayValue(const css::uno::Sequence<css::sheet::FormulaToken>& tokens);
    // Whether any token is such a push of nothing.
    bool hasValuelessConstant(const css::uno::Sequence<css::sheet::FormulaToken>& tokens) const;

    css::uno::Sequence<css::sheet::FormulaToken> parse(const std::string& fileForm, sal_Int16 sheet,
                                                       sal_Int32 row, sal_Int32 column) const;

    // The op-codes of the tokens that mean "a cell of an array formula; the formula is at the
    // referenced origin" and "a cell of a multiple-operations table (Excel's data table)".
    sal_Int32 matrixReferenceOpCode() const { return m_matrixReference; }
    sal_Int32 tableOperationOpCode() const { return m_tableOperation; }

private:
    css::uno::Sequence<css::sheet::FormulaToken>
    keptRangesOfTwoReferences(const std::string& fileForm,
                              css::uno::Sequence<css::sheet::FormulaToken> tokens, sal_Int16 sheet,
                              sal_Int32 row, sal_Int32 column) const;
    // "[2]Data!" or "'[2]Sheet 1'!" for a reference into link `link` (from 0) and LibreOffice's
    // sheet `cacheSheet` of it; nullopt for a link it does not know.
    std::optional<std::string> externalPrefix(sal_Int32 link, sal_Int32 cacheSheet) const;

    css::uno::Reference<css::sheet::XFormulaParser> m_parser;
    sal_Int32 m_matrixReference = -1;
    sal_Int32 m_tableOperation = -1;
    sal_Int32 m_referenceError = -1;
    sal_Int32 m_push = 0;
    std::vector<std::vector<std::string>> m_externalSheets;
    sal_Int32 m_noName = -1;
    sal_Int32 m_open = -1;
    sal_Int32 m_close = -1;
    sal_Int32 m_range = -1;
    sal_Int32 m_intersect = -1;
    sal_Int32 m_spaces = -1;
    sal_Int32 m_tableOpen = -1;
    sal_Int32 m_tableClose = -1;
    std::vector<std::pair<std::string, sal_Int32>> m_errors; // error constant, op-code
};

} // namespace platform::libreoffice
