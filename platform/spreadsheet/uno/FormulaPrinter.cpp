/*
 * Converts formulas between their file-form text and LibreOffice token sequences through a
 * FormulaParser set up for Office Open XML function names and English symbols. The constructor
 * builds the parser's opcode map and records the opcodes that the other methods look for. parse
 * tokenises the text and then repairs the tokens: error constants, function spellings,
 * intersections and two-reference ranges. print swaps tokens that LibreOffice would print wrongly
 * for string-constant markers, prints, then replaces each printed marker with the right text.
 * setExternalLinks gives the parser its external links and externalPrefix its sheet names, so it
 * must be called before formulas with external references are handled.
 */
#include "platform/spreadsheet/uno/FormulaPrinter.h"

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/AddressConvention.hpp>
#include <com/sun/star/sheet/ComplexReference.hpp>
#include <com/sun/star/sheet/ExternalLinkInfo.hpp>
#include <com/sun/star/sheet/ExternalLinkType.hpp>
#include <com/sun/star/sheet/ExternalReference.hpp>
#include <com/sun/star/sheet/FormulaLanguage.hpp>
#include <com/sun/star/sheet/FormulaMapGroup.hpp>
#include <com/sun/star/sheet/FormulaMapGroupSpecialOffset.hpp>
#include <com/sun/star/sheet/FormulaOpCodeMapEntry.hpp>
#include <com/sun/star/sheet/NameToken.hpp>
#include <com/sun/star/sheet/ReferenceFlags.hpp>
#include <com/sun/star/sheet/SingleReference.hpp>
#include <com/sun/star/sheet/XFormulaOpCodeMapper.hpp>
#include <com/sun/star/table/CellAddress.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace platform::libreoffice {

using namespace css;
namespace formula = spreadsheet::formula;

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
    // Looks up one symbol in the English map. The result is -1 unless exactly one token comes
    // back.
    auto opCode = [&](const char* name) {
        uno::Sequence<rtl::OUString> names(1);
        names.getArray()[0] = rtl::OUString::createFromAscii(name);
        uno::Sequence<sheet::FormulaToken> found =
            mapper->getMappings(names, sheet::FormulaLanguage::ENGLISH);
        return found.getLength() == 1 ? found[0].OpCode : -1;
    };
    // The error constants are in no group of the map; without them they would print as nothing.
    std::vector<sheet::FormulaOpCodeMapEntry> errors;
    for (const char* error : {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"})
        if (sal_Int32 code = opCode(error); code >= 0 && (m_errors.emplace_back(error, code), true))
            errors.push_back(sheet::FormulaOpCodeMapEntry(rtl::OUString::createFromAscii(error),
                                                          sheet::FormulaToken(code, uno::Any())));
    uno::Sequence<sheet::FormulaOpCodeMapEntry> map(special.getLength() + named.getLength() +
                                                    static_cast<sal_Int32>(errors.size()));
    // The map holds the special group first, then the named group, then the error constants.
    auto* out = std::copy(special.begin(), special.end(), map.getArray());
    out = std::copy(named.begin(), named.end(), out);
    std::copy(errors.begin(), errors.end(), out);
    // The special group is indexed by FormulaMapGroupSpecialOffset; each index is checked against
    // the group's length before it is read.
    if (special.getLength() > sheet::FormulaMapGroupSpecialOffset::PUSH)
        m_push = special[sheet::FormulaMapGroupSpecialOffset::PUSH].Token.OpCode;
    if (special.getLength() > sheet::FormulaMapGroupSpecialOffset::NO_NAME)
        m_noName = special[sheet::FormulaMapGroupSpecialOffset::NO_NAME].Token.OpCode;
    m_open = opCode("(");
    m_range = opCode(":");
    m_intersect = opCode("!");
    if (special.getLength() > sheet::FormulaMapGroupSpecialOffset::SPACES)
        m_spaces = special[sheet::FormulaMapGroupSpecialOffset::SPACES].Token.OpCode;
    m_tableOpen = opCode("[");
    m_tableClose = opCode("]");
    m_close = opCode(")");
    if (special.getLength() > sheet::FormulaMapGroupSpecialOffset::MAT_REF)
        m_matrixReference = special[sheet::FormulaMapGroupSpecialOffset::MAT_REF].Token.OpCode;
    // MULTIPLE.OPERATIONS is tried first; TABLE is used when it is not found.
    m_tableOperation = opCode("MULTIPLE.OPERATIONS");
    if (m_tableOperation < 0)
        m_tableOperation = opCode("TABLE");
    m_referenceError = opCode("#REF!");

    // English must be set before the map: the map is built for the language set at the time.
    uno::Reference<beans::XPropertySet> properties(m_parser, uno::UNO_QUERY_THROW);
    properties->setPropertyValue("CompileEnglish", uno::Any(true));
    properties->setPropertyValue("FormulaConvention", uno::Any(sheet::AddressConvention::XL_OOX));
    // Leading spaces must stay tokens, so that parse can turn a space between two references into
    // an intersection.
    properties->setPropertyValue("IgnoreLeadingSpaces", uno::Any(false));
    properties->setPropertyValue("OpCodeMap", uno::Any(map));
}

namespace {

// A string constant put in a token's place while printing, replaced in the printed text after:
// `kind` and a number between two characters no formula text holds.
rtl::OUString marker(char kind, std::size_t number)
{
    // For example, marker('B', 3) holds U+0001, 'B', '3', U+0001. It is printed in double quotes
    // as a string constant, which is the text that printedMarker reproduces.
    return rtl::OUString::createFromAscii(
        ("\x01" + std::string(1, kind) + std::to_string(number) + "\x01").c_str());
}

std::string printedMarker(char kind, std::size_t number)
{
    return "\"\x01" + std::string(1, kind) + std::to_string(number) + "\x01\"";
}

// The table references of LibreOffice's own text of a formula (Table1[[#This Row];[Qty]]), in
// order, in the file form (Table1[[#This Row],[Qty]]).
std::vector<std::string> tableReferences(const std::string& text)
{
    std::vector<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') { // a string or a quoted name: nothing to look at inside
            for (++i; i < text.size() && text[i] != c; ++i) {
            }
            continue;
        }
        if (c != '[')
            continue;
        // Walks back over name characters so the table name in front of '[' is part of the
        // reference.
        std::size_t begin = i;
        while (begin > 0 && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) != 0 ||
                             text[begin - 1] == '_' || text[begin - 1] == '.' || text[begin - 1] == '\\' ||
                             static_cast<unsigned char>(text[begin - 1]) >= 0x80))
            --begin;
        std::string reference = text.substr(begin, i - begin);
        int depth = 0;
        for (; i < text.size(); ++i) {
            char d = text[i];
            // The apostrophe and the character it escapes are copied together, so an escaped
            // bracket does not change the depth.
            if (d == '\'' && i + 1 < text.size()) { // escapes the next character of a column name
                reference += d;
                reference += text[++i];
                continue;
            }
            depth += d == '[' ? 1 : d == ']' ? -1 : 0;
            // Only a ';' at depth 1 separates items of the outer bracket. In Table1[[#This
            // Row];[Qty]] the ';' comes after the first item closes, so it becomes ','. The loop
            // stops at the ']' that brings the depth back to 0.
            reference += d == ';' && depth == 1 ? ',' : d;
            if (depth == 0)
                break;
        }
        found.push_back(std::move(reference));
    }
    return found;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::string FormulaPrinter::print(const uno::Sequence<sheet::FormulaToken>& tokens, sal_Int16 sheet,
                                  sal_Int32 row, sal_Int32 column, const std::vector<std::string>& unnamed,
                                  const std::function<std::string()>& officeText) const
{
    // LibreOffice prints a call of a function it does not know without its name, and every
    // boolean of an array constant as the first one: both are printed as markers and put right
    // in the text.
    uno::Sequence<sheet::FormulaToken> copy = tokens;
    // Marker number k is replaced by replacements[k] once the formula is printed.
    std::vector<std::string> replacements;
    std::vector<std::pair<sal_Int32, bool>> calls; // open parentheses: whether a call of no name
    std::vector<sal_Int32> unnamedCalls;           // their tokens, as their calls close
    bool nextIsUnnamedCall = false;
    // A reference to another workbook is printed as a marker, for its [N]Sheet! prefix, and the
    // plain reference: LibreOffice prints none when it keeps no sheet name for it.
    // A table reference is printed as a marker for LibreOffice's own text of it, whose only
    // difference from the file form is ";" between its items: LibreOffice prints none.
    std::vector<std::string> tableTexts;
    bool tablesRead = false;
    std::size_t tables = 0;
    std::vector<sheet::FormulaToken> external;
    // The first pass builds `external`, a copy with table references and external references
    // swapped for markers. It replaces the tokens only if some marker was added.
    for (sal_Int32 i = 0; i < tokens.getLength(); ++i) {
        const sheet::FormulaToken& token = tokens[i];
        // A table reference is a name token followed by the table-open token.
        if (token.Data.has<sheet::NameToken>() && i + 1 < tokens.getLength() && m_tableOpen >= 0 &&
            tokens[i + 1].OpCode == m_tableOpen) {
            if (!tablesRead) {
                // officeText is called at most once, and only when a table reference is met. The
                // n-th table reference among the tokens takes the n-th one found in LibreOffice's
                // text.
                tableTexts = officeText ? tableReferences(officeText()) : std::vector<std::string>();
                tablesRead = true;
            }
            sal_Int32 end = i + 1;
            // The loop stops at the table-close token that balances the opening one. When none
            // does, end is the token count.
            for (int depth = 0; end < tokens.getLength(); ++end) {
                depth += tokens[end].OpCode == m_tableOpen ? 1 : tokens[end].OpCode == m_tableClose ? -1 : 0;
                if (depth == 0)
                    break;
            }
            // If LibreOffice's text has fewer table references, or the brackets never close, the
            // tokens are kept as they are.
            if (tables < tableTexts.size() && end < tokens.getLength()) {
                external.emplace_back(m_push, uno::Any(marker('B', replacements.size())));
                replacements.push_back(tableTexts[tables]);
                // The whole bracketed span becomes the single marker.
                i = end;
                ++tables;
                continue;
            }
        }
        sheet::ExternalReference reference;
        std::optional<std::string> prefix;
        sheet::SingleReference single;
        sheet::ComplexReference complex;
        // The reference is moved to the current sheet, and its 3D, relative-sheet and deleted
        // flags are cleared. LibreOffice then prints it with no sheet prefix, and the marker
        // pushed just before it prints the [N]Sheet! prefix in its place.
        if (token.OpCode == m_push && (token.Data >>= reference) && reference.Index >= 0) {
            if (reference.Reference >>= single) {
                prefix = externalPrefix(reference.Index, single.Sheet);
                single.Sheet = sheet;
                single.RelativeSheet = 0;
                single.Flags &= ~(sheet::ReferenceFlags::SHEET_3D | sheet::ReferenceFlags::SHEET_RELATIVE |
                                  sheet::ReferenceFlags::SHEET_DELETED);
            } else if ((reference.Reference >>= complex) &&
                       complex.Reference1.Sheet == complex.Reference2.Sheet) {
                prefix = externalPrefix(reference.Index, complex.Reference1.Sheet);
                for (sheet::SingleReference* part : {&complex.Reference1, &complex.Reference2}) {
                    part->Sheet = sheet;
                    part->RelativeSheet = 0;
                    part->Flags &= ~(sheet::ReferenceFlags::SHEET_3D | sheet::ReferenceFlags::SHEET_RELATIVE |
                                     sheet::ReferenceFlags::SHEET_DELETED);
                }
            }
        }
        // There is no prefix for a reference that is not external, for an unknown link, or for a
        // range whose two ends lie on different cache sheets. Such tokens are kept unchanged.
        if (!prefix) {
            external.push_back(token);
            continue;
        }
        external.emplace_back(m_push, uno::Any(marker('B', replacements.size())));
        replacements.push_back(*prefix);
        external.emplace_back(m_push, reference.Reference.has<sheet::SingleReference>() ? uno::Any(single)
                                                                                        : uno::Any(complex));
    }
    if (!replacements.empty())
        copy = uno::Sequence<sheet::FormulaToken>(external.data(), static_cast<sal_Int32>(external.size()));
    for (sal_Int32 i = 0; i < copy.getLength(); ++i) {
        sheet::FormulaToken& token = copy.getArray()[i];
        // The NO_NAME token opens a call of an unknown function. The '(' that follows is not
        // pushed again, so the stack's matching ')' knows that this call has no name.
        if (token.OpCode == m_noName && m_noName >= 0) {
            nextIsUnnamedCall = true;
            calls.emplace_back(i, true);
            continue;
        }
        if (token.OpCode == m_open) {
            if (!nextIsUnnamedCall)
                calls.emplace_back(i, false);
            nextIsUnnamedCall = false;
        } else if (token.OpCode == m_close && !calls.empty()) {
            // Positions are collected in the order the calls close, so an inner call comes before
            // the outer one. unnamed[k] goes with the k-th call to close.
            if (calls.back().second)
                unnamedCalls.push_back(calls.back().first);
            calls.pop_back();
        }
        uno::Sequence<uno::Sequence<uno::Any>> array;
        if (token.OpCode == m_push && (token.Data >>= array)) {
            bool booleans = false;
            for (auto& values : array)
                for (uno::Any& value : values)
                    if (bool flag = false; value >>= flag) {
                        booleans = true;
                        // Each boolean of an array constant becomes its own marker, to be replaced
                        // by TRUE or FALSE.
                        value <<= marker('B', replacements.size());
                        replacements.push_back(flag ? "TRUE" : "FALSE");
                    }
            if (booleans)
                token.Data <<= array;
        }
    }
    // Names are put in only when every '(' found its ')' and the number of calls of no name equals
    // the number of names given; otherwise the NO_NAME tokens stay.
    const bool named = !unnamed.empty() && calls.empty() && unnamedCalls.size() == unnamed.size();
    if (named)
        for (std::size_t k = 0; k < unnamedCalls.size(); ++k) {
            // The NO_NAME token becomes a pushed marker string. It prints as the quoted marker
            // followed by the call's parentheses, and the replacement leaves the function name in
            // front of "(".
            copy.getArray()[unnamedCalls[k]] =
                sheet::FormulaToken(m_push, uno::Any(marker('B', replacements.size())));
            replacements.push_back(unnamed[k]);
        }
    // When no marker was added, the original tokens are printed.
    std::string text = toUtf8(
        m_parser->printFormula(replacements.empty() ? tokens : copy, table::CellAddress(sheet, column, row)));
    for (std::size_t k = 0; k < replacements.size(); ++k)
        replaceAll(text, printedMarker('B', k), replacements[k]);
    return text;
}

std::optional<std::string> FormulaPrinter::externalPrefix(sal_Int32 link, sal_Int32 cacheSheet) const
{
    // `link` indexes m_externalSheets from 0, and the prefix numbers it from 1. For link 0 with
    // the cached sheet "Data" at index 2, cacheSheet 2 gives "[1]Data!". A sheet index outside the
    // list gives "[1]!".
    if (link < 0 || static_cast<std::size_t>(link) >= m_externalSheets.size())
        return std::nullopt;
    const std::vector<std::string>& names = m_externalSheets[static_cast<std::size_t>(link)];
    std::string name = cacheSheet >= 0 && static_cast<std::size_t>(cacheSheet) < names.size()
                           ? names[static_cast<std::size_t>(cacheSheet)]
                           : "";
    std::string prefix = "[" + std::to_string(link + 1) + "]" + name;
    if (!name.empty() && spreadsheet::formula::sheetNameNeedsQuotes(name))
        prefix = spreadsheet::formula::quotedName(prefix);
    return prefix + "!";
}

bool FormulaPrinter::hasBooleanArrayValue(const uno::Sequence<sheet::FormulaToken>& tokens)
{
    // Every token is checked, not only pushes.
    for (const sheet::FormulaToken& token : tokens) {
        uno::Sequence<uno::Sequence<uno::Any>> array;
        if (token.Data >>= array)
            for (const auto& values : array)
                for (const uno::Any& value : values)
                    if (value.getValueTypeClass() == uno::TypeClass_BOOLEAN)
                        return true;
    }
    return false;
}

void FormulaPrinter::setExternalLinks(const std::vector<rtl::OUString>& addresses,
                                      std::vector<std::vector<std::string>> sheetNames)
{
    m_externalSheets = std::move(sheetNames);
    // Entry 0 is the document itself; the address at index i takes entry i+1.
    uno::Sequence<sheet::ExternalLinkInfo> links(static_cast<sal_Int32>(addresses.size()) + 1);
    links.getArray()[0].Type = sheet::ExternalLinkType::SELF;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        links.getArray()[i + 1].Type = sheet::ExternalLinkType::DOCUMENT;
        links.getArray()[i + 1].Data <<= addresses[i];
    }
    uno::Reference<beans::XPropertySet>(m_parser, uno::UNO_QUERY_THROW)
        ->setPropertyValue("ExternalLinks", uno::Any(links));
}

bool FormulaPrinter::hasValuelessConstant(const uno::Sequence<sheet::FormulaToken>& tokens) const
{
    for (const sheet::FormulaToken& token : tokens)
        if (token.OpCode == m_push && !token.Data.hasValue())
            return true;
    return false;
}

// Each valueless push, in order, takes the opcode of the next error text. For errors {"#N/A"} and
// one empty push, that push becomes the #N/A token. The change is all or nothing: the original
// tokens come back if the counts differ or an error text has no recorded opcode.
uno::Sequence<sheet::FormulaToken>
FormulaPrinter::withErrorConstants(const uno::Sequence<sheet::FormulaToken>& tokens,
                                   const std::vector<std::string>& errors) const
{
    uno::Sequence<sheet::FormulaToken> out = tokens;
    std::size_t next = 0;
    for (sal_Int32 i = 0; i < out.getLength(); ++i) {
        if (out[i].OpCode != m_push || out[i].Data.hasValue())
            continue;
        if (next == errors.size())
            return tokens;
        auto code = std::find_if(m_errors.begin(), m_errors.end(),
                                 [&](const auto& entry) { return entry.first == errors[next]; });
        if (code == m_errors.end())
            return tokens;
        out.getArray()[i] = sheet::FormulaToken(code->second, uno::Any());
        ++next;
    }
    return next == errors.size() ? out : tokens;
}

uno::Sequence<sheet::FormulaToken> FormulaPrinter::parse(const std::string& fileForm, sal_Int16 sheet,
                                                         sal_Int32 row, sal_Int32 column) const
{
    uno::Sequence<sheet::FormulaToken> tokens =
        m_parser->parseFormula(fromUtf8(fileForm), table::CellAddress(sheet, column, row));
    // LibreOffice's parser keeps a function it does not know (a macro's) by its name in capitals;
    // it keeps the spelling it is given, as Excel keeps a macro function's.
    std::vector<std::string> called, errors;
    // The tokeniser gives function names and error constants in the order of the text, the same
    // order their tokens have.
    for (const formula::Token& token : formula::tokenize(fileForm)) {
        if (token.kind == formula::TokenKind::Function)
            called.push_back(fileForm.substr(token.begin, token.end - token.begin));
        else if (token.kind == formula::TokenKind::Error)
            errors.push_back(fileForm.substr(token.begin, token.end - token.begin));
    }
    // An error constant comes as a push of nothing, which an export writes as an empty argument.
    if (!errors.empty() && hasValuelessConstant(tokens))
        tokens = withErrorConstants(tokens, errors);
    for (sal_Int32 i = 0; i < tokens.getLength(); ++i) {
        rtl::OUString name;
        // A non-push token with a string as its data is a function kept by name. Its spelling in
        // the text is restored when it matches ignoring case; for example, "MYFUNC" becomes
        // "myFunc" again. The first matching spelling wins.
        if (tokens[i].OpCode == m_push || !(tokens[i].Data >>= name))
            continue;
        const std::string text = toUtf8(name);
        for (const std::string& spelling : called)
            if (spelling != text && formula::equalsIgnoringCase(spelling, text)) {
                tokens.getArray()[i].Data <<= fromUtf8(spelling);
                break;
            }
    }
    // A space between two references is their intersection; LibreOffice's parser keeps it as
    // layout, which its Excel export cannot write.
    auto isReference = [&](const sheet::FormulaToken& token) {
        return token.OpCode == m_push &&
               (token.Data.getValueType() == cppu::UnoType<sheet::SingleReference>::get() ||
                token.Data.getValueType() == cppu::UnoType<sheet::ComplexReference>::get());
    };
    // A spaces token becomes the intersection only between a reference or ')' and a reference or
    // '(', as in "A1:B2 B1:C3". Nothing changes when the intersection opcode was not found.
    for (sal_Int32 i = 1; i + 1 < tokens.getLength() && m_intersect >= 0; ++i)
        if (tokens[i].OpCode == m_spaces && (isReference(tokens[i - 1]) || tokens[i - 1].OpCode == m_close) &&
            (isReference(tokens[i + 1]) || tokens[i + 1].OpCode == m_open))
            tokens.getArray()[i] = sheet::FormulaToken(m_intersect, uno::Any());
    return keptRangesOfTwoReferences(fileForm, std::move(tokens), sheet, row, column);
}

uno::Sequence<sheet::FormulaToken>
FormulaPrinter::keptRangesOfTwoReferences(const std::string& fileForm,
                                          uno::Sequence<sheet::FormulaToken> tokens, sal_Int16 sheet,
                                          sal_Int32 row, sal_Int32 column) const
{
    // A range whose both ends name their sheet (Data!A1:Data!B2) is read as one reference of one
    // sheet (Data!A1:B2); a workbook keeps it as two references and the range between them, and
    // shows it so. Each such range is parsed alone, found among the tokens and put back as two.
    const std::vector<formula::Token> pieces = formula::tokenize(fileForm);
    auto is = [&](std::size_t i, formula::TokenKind kind) {
        return i < pieces.size() && pieces[i].kind == kind;
    };
    for (std::size_t i = 0; i + 4 < pieces.size() && m_range >= 0; ++i) {
        // The pattern is five pieces in a row: sheet, cell, ":", sheet, cell.
        if (!is(i, formula::TokenKind::Sheet) || !is(i + 1, formula::TokenKind::Cell) ||
            !is(i + 3, formula::TokenKind::Sheet) || !is(i + 4, formula::TokenKind::Cell) ||
            fileForm.compare(pieces[i + 2].begin, pieces[i + 2].end - pieces[i + 2].begin, ":") != 0)
            continue;
        auto text = [&](std::size_t at) {
            return std::string_view(fileForm).substr(pieces[at].begin, pieces[at].end - pieces[at].begin);
        };
        // Sheet names are compared ignoring case.
        if (!formula::equalsIgnoringCase(text(i), text(i + 3)))
            continue; // a range across sheets
        const std::string range = fileForm.substr(pieces[i].begin, pieces[i + 4].end - pieces[i].begin);
        // The range is parsed alone to get exactly the ComplexReference that the whole parse
        // produced for it, so the two can be compared with ==.
        const uno::Sequence<sheet::FormulaToken> alone =
            m_parser->parseFormula(fromUtf8(range), table::CellAddress(sheet, column, row));
        sheet::ComplexReference wanted;
        if (alone.getLength() != 1 || alone[0].OpCode != m_push || !(alone[0].Data >>= wanted))
            continue;
        for (sal_Int32 k = 0; k < tokens.getLength(); ++k) {
            sheet::ComplexReference found;
            if (tokens[k].OpCode != m_push || !(tokens[k].Data >>= found) || !(found == wanted))
                continue;
            sheet::SingleReference last = wanted.Reference2;
            // The second end gets SHEET_3D so that it too prints with its sheet; the first end
            // keeps the flags parsing gave it.
            last.Flags |= sheet::ReferenceFlags::SHEET_3D;
            // One token becomes three, hence two more.
            uno::Sequence<sheet::FormulaToken> out(tokens.getLength() + 2);
            auto* to = std::copy(tokens.begin(), tokens.begin() + k, out.getArray());
            *to++ = sheet::FormulaToken(m_push, uno::Any(wanted.Reference1));
            *to++ = sheet::FormulaToken(m_range, uno::Any());
            *to++ = sheet::FormulaToken(m_push, uno::Any(last));
            std::copy(tokens.begin() + k + 1, tokens.end(), to);
            tokens = std::move(out);
            // The token already split no longer matches, so the same range written again is found
            // at its next occurrence on a later pass.
            break;
        }
        // Moves past the five pieces of this range.
        i += 4;
    }
    return tokens;
}

} // namespace platform::libreoffice
