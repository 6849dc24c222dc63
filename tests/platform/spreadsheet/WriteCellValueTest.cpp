// Text without "=" taken as the spreadsheet application takes typed constants.

#include "platform/spreadsheet/ooxml/CellValue.h"

#include <gtest/gtest.h>

namespace {

using platform::ooxml::CellContent;
using Kind = CellContent::Kind;

// One typed text, the kind it must be taken as, and the exact text the resulting content must
// store.
struct ConstantCase
{
    const char* typed;
    Kind kind;
    const char* stored;
};

class Constant : public testing::TestWithParam<ConstantCase>
{
};

TEST_P(Constant, IsTakenAsTheApplicationTakesIt)
{
    // Both kind and stored text are checked, so normalisation counts: "-1.50" must store "-1.5",
    // "1E3" "1000", and "0.1234567890123456789" is cut to 15 significant digits. "1e999" stays a
    // String, and a leading "'" forces a String and is dropped.
    const auto content = platform::ooxml::constantFromText(GetParam().typed);
    EXPECT_EQ(content.kind, GetParam().kind) << GetParam().typed;
    EXPECT_EQ(content.text, GetParam().stored) << GetParam().typed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Constant,
    testing::Values(ConstantCase{"", Kind::Empty, ""}, ConstantCase{"12", Kind::Number, "12"},
                    ConstantCase{" 12 ", Kind::Number, "12"}, ConstantCase{"-1.50", Kind::Number, "-1.5"},
                    ConstantCase{"+.5", Kind::Number, "0.5"}, ConstantCase{"1E3", Kind::Number, "1000"},
                    ConstantCase{"0.1234567890123456789", Kind::Number, "0.123456789012346"},
                    ConstantCase{"-0", Kind::Number, "0"}, ConstantCase{"1e999", Kind::String, "1e999"},
                    ConstantCase{"TRUE", Kind::Boolean, "1"}, ConstantCase{"false", Kind::Boolean, "0"},
                    ConstantCase{"#n/a", Kind::Error, "#N/A"},
                    ConstantCase{"#DIV/0!", Kind::Error, "#DIV/0!"},
                    ConstantCase{"  lead", Kind::String, "  lead"},
                    ConstantCase{"1,000", Kind::String, "1,000"}, ConstantCase{"inf", Kind::String, "inf"},
                    ConstantCase{"0x10", Kind::String, "0x10"}, ConstantCase{"'123", Kind::String, "123"},
                    ConstantCase{" =1", Kind::String, " =1"}));

TEST(ConstantElement, EscapesCharactersXmlCannotHold)
{
    // A String becomes an inline string: the control character 0x01 is written as _x0001_ and '<'
    // as &lt;, because neither may appear raw in the XML text.
    EXPECT_EQ(platform::ooxml::cellElement("", "A1", "", {Kind::String, "a\x01<b"}),
              "<c r=\"A1\" t=\"inlineStr\"><is><t>a_x0001_&lt;b</t></is></c>");
}

} // namespace
