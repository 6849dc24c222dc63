/*
 * Turns typed text into a cell's content and writes that content back as a worksheet <c> element,
 * so an edit goes from text to CellContent to element.
 */
#include "platform/spreadsheet/ooxml/CellValue.h"

#include "platform/spreadsheet/common/TypedConstant.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"
#include "platform/spreadsheet/ooxml/XmlText.h"

namespace platform::ooxml {

CellContent constantFromText(std::string_view text)
{
    using spreadsheet::common::TypedConstant;
    // Classification is done by typedConstant; this only maps its kinds onto CellContent kinds,
    // moving the text across.
    TypedConstant typed = spreadsheet::common::typedConstant(text);
    switch (typed.kind) {
    case TypedConstant::Kind::Empty:
        // A default CellContent is Empty with no text, which cellElement writes as a self-closing
        // element.
        return {};
    case TypedConstant::Kind::Number:
        return {CellContent::Kind::Number, std::move(typed.text)};
    case TypedConstant::Kind::Boolean:
        return {CellContent::Kind::Boolean, std::move(typed.text)};
    case TypedConstant::Kind::Error:
        return {CellContent::Kind::Error, std::move(typed.text)};
    case TypedConstant::Kind::String:
        break;
    }
    return {CellContent::Kind::String, std::move(typed.text)};
}

std::string cellElement(std::string_view prefix, std::string_view address, std::string_view keptAttributes,
                        const CellContent& content)
{
    // A prefix "x" puts "x:" before every element name; an empty prefix gives bare names.
    const std::string p = prefix.empty() ? std::string() : std::string(prefix) + ":";
    // keptAttributes are appended raw, so each must carry its own leading space. For prefix "x",
    // address "B2" and a Number "3" the result is <x:c r="B2"><x:v>3</x:v></x:c>.
    std::string out = "<" + p + "c r=\"" + std::string(address) + "\"" + std::string(keptAttributes);
    switch (content.kind) {
    case CellContent::Kind::Empty:
        return out + "/>";
    case CellContent::Kind::Formula:
        // A formula gets no t attribute and no cached <v>, only its escaped text.
        out += "><" + p + "f>" + xml::escapeText(content.text) + "</" + p + "f>";
        break;
    case CellContent::Kind::Number:
        // Number and Boolean text is written as is; error and string text is escaped.
        out += "><" + p + "v>" + content.text + "</" + p + "v>";
        break;
    case CellContent::Kind::Boolean:
        out += " t=\"b\"><" + p + "v>" + content.text + "</" + p + "v>";
        break;
    case CellContent::Kind::Error:
        out += " t=\"e\"><" + p + "v>" + xml::escapeText(content.text) + "</" + p + "v>";
        break;
    case CellContent::Kind::String:
        // An inline string leaves the shared string table as it was.
        out += " t=\"inlineStr\"><" + p + "is><" + p + "t" +
               (needsPreservedSpace(content.text) ? " xml:space=\"preserve\"" : "") + ">" +
               xml::escapeText(content.text) + "</" + p + "t></" + p + "is>";
        break;
    }
    return out + "</" + p + "c>";
}

} // namespace platform::ooxml
