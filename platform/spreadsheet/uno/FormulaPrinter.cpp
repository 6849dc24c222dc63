#include "platform/spreadsheet/uno/FormulaPrinter.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/AddressConvention.hpp>
#include <com/sun/star/sheet/FormulaLanguage.hpp>
#include <com/sun/star/sheet/FormulaMapGroup.hpp>
#include <com/sun/star/sheet/FormulaMapGroupSpecialOffset.hpp>
#include <com/sun/star/sheet/FormulaOpCodeMapEntry.hpp>
#include <com/sun/star/sheet/XFormulaOpCodeMapper.hpp>
#include <com/sun/star/table/CellAddress.hpp>

#include <algorithm>

namespace platform::libreoffice {

using namespace css;

FormulaPrinter::FormulaPrinter(const uno::Reference<lang::XComponent>& document)
{
    uno::Reference<lang::XMultiServiceFactory> factory(document, uno::UNO_QUERY_THROW);
    m_parser.set(factory->createInstance("com.sun.star.sheet.FormulaParser"), uno::UNO_QUERY_THROW);
    uno::Reference<sheet::XFormulaOpCodeMapper> mapper(
        factory->createInstance("com.sun.star.sheet.FormulaOpCodeMapper"), uno::UNO_QUERY_THROW);

    // The special tokens (references, constants, names...) first, then every operator and
    // function under its Office Open XML name.
    uno::Sequence<sheet::FormulaOpCodeMapEntry> special =
        mapper->getAvailableMappings(sheet::FormulaLanguage::OOXML, sheet::FormulaMapGroup::SPECIAL);
    uno::Sequence<sheet::FormulaOpCodeMapEntry> named = mapper->getAvailableMappings(
        sheet::FormulaLanguage::OOXML, sheet::FormulaMapGroup::ALL_EXCEPT_SPECIAL);
    uno::Sequence<sheet::FormulaOpCodeMapEntry> map(special.getLength() + named.getLength());
    std::copy(special.begin(), special.end(), map.getArray());
    std::copy(named.begin(), named.end(), map.getArray() + special.getLength());
    if (special.getLength() > sheet::FormulaMapGroupSpecialOffset::MAT_REF)
        m_matrixReference = special[sheet::FormulaMapGroupSpecialOffset::MAT_REF].Token.OpCode;
    uno::Sequence<rtl::OUString> tableName(1);
    tableName.getArray()[0] = "MULTIPLE.OPERATIONS";
    uno::Sequence<sheet::FormulaToken> table =
        mapper->getMappings(tableName, sheet::FormulaLanguage::ENGLISH);
    if (table.getLength() == 1)
        m_tableOperation = table[0].OpCode;

    // English must be set before the map: the map is built for the language set at the time.
    uno::Reference<beans::XPropertySet> properties(m_parser, uno::UNO_QUERY_THROW);
    properties->setPropertyValue("CompileEnglish", uno::Any(true));
    properties->setPropertyValue("FormulaConvention", uno::Any(sheet::AddressConvention::XL_OOX));
    properties->setPropertyValue("IgnoreLeadingSpaces", uno::Any(false));
    properties->setPropertyValue("OpCodeMap", uno::Any(map));
}

std::string FormulaPrinter::print(const uno::Sequence<sheet::FormulaToken>& tokens, sal_Int16 sheet,
                                  sal_Int32 row, sal_Int32 column) const
{
    return toUtf8(m_parser->printFormula(tokens, table::CellAddress(sheet, column, row)));
}

uno::Sequence<sheet::FormulaToken> FormulaPrinter::parse(const std::string& fileForm, sal_Int16 sheet,
                                                         sal_Int32 row, sal_Int32 column) const
{
    return m_parser->parseFormula(fromUtf8(fileForm), table::CellAddress(sheet, column, row));
}

} // namespace platform::libreoffice
