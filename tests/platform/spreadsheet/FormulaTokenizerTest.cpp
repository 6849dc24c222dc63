// How formula text splits into tokens: one line a case, the tokens written kind:text.

#include "platform/spreadsheet/formula/Tokenizer.h"

#include <gtest/gtest.h>

#include <random>

namespace formula = platform::spreadsheet::formula;
using formula::TokenKind;

namespace {

// Gives each kind its short label. Punctuation kinds are labelled with their own text, so describe
// prints them bare.
const char* kindName(TokenKind kind)
{
    switch (kind) {
    case TokenKind::Space:
        return "sp";
    case TokenKind::String:
        return "str";
    case TokenKind::Number:
        return "num";
    case TokenKind::Bool:
        return "bool";
    case TokenKind::Error:
        return "err";
    case TokenKind::Operator:
        return "op";
    case TokenKind::Comma:
        return ",";
    case TokenKind::Semicolon:
        return ";";
    case TokenKind::OpenParen:
        return "(";
    case TokenKind::CloseParen:
        return ")";
    case TokenKind::OpenBrace:
        return "{";
    case TokenKind::CloseBrace:
        return "}";
    case TokenKind::Function:
        return "fn";
    case TokenKind::Name:
        return "name";
    case TokenKind::Cell:
        return "cell";
    case TokenKind::Column:
        return "col";
    case TokenKind::Row:
        return "row";
    case TokenKind::Sheet:
        return "sheet";
    case TokenKind::Table:
        return "table";
    case TokenKind::Field:
        return "field";
    case TokenKind::Unknown:
        return "?";
    }
    // Reached only for a value outside the listed enumerators, which then prints with an empty
    // label.
    return "";
}

// Writes each token as "label:text", space-separated, and drops ":text" when the text equals the
// label. "(" therefore prints as "(", and a one-space Space token prints as "sp:" followed by two
// spaces.
std::string describe(std::string_view text)
{
    std::string out;
    for (const formula::Token& token : formula::tokenize(text)) {
        if (!out.empty())
            out += " ";
        out += kindName(token.kind);
        // begin and end are offsets into text, with end one past the token's last character.
        const std::string_view piece = text.substr(token.begin, token.end - token.begin);
        if (piece != kindName(token.kind))
            out += ":" + std::string(piece);
    }
    return out;
}

struct TokenCase
{
    const char* text;
    const char* tokens;
};

class FormulaTokenizerTest : public testing::TestWithParam<TokenCase>
{
};

TEST_P(FormulaTokenizerTest, SplitsAsExcelReads)
{
    EXPECT_EQ(describe(GetParam().text), GetParam().tokens);
}

// The tokenizer decides from what follows, not from the word alone: "1E" is a number and then a
// name; TRUE before "(" is a function; LOG10 without "(" is a cell; XFE1 and A1048577 lie beyond
// the grid, so they are names. Unclosed strings and table brackets end as single tokens. A sheet
// token includes its "!", and a field token includes its leading dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormulaTokenizerTest,
    testing::Values(
        TokenCase{"A1+$B$2", "cell:A1 op:+ cell:$B$2"},
        TokenCase{"\"a \"\"b\"\"\"&c1", "str:\"a \"\"b\"\"\" op:& cell:c1"},
        TokenCase{"\"open", "str:\"open"}, TokenCase{"1.5E+3%-.5", "num:1.5E+3 op:% op:- num:.5"},
        TokenCase{"1E", "num:1 name:E"}, TokenCase{"TRUE()+false", "fn:TRUE ( ) op:+ bool:false"},
        TokenCase{"#N/A+#DIV/0!+#ref!", "err:#N/A op:+ err:#DIV/0! op:+ err:#ref!"},
        TokenCase{"A1<>B1<=C1>=D1", "cell:A1 op:<> cell:B1 op:<= cell:C1 op:>= cell:D1"},
        TokenCase{"SUM(A1:B2 B1:C3)", "fn:SUM ( cell:A1 op:: cell:B2 sp:  cell:B1 op:: cell:C3 )"},
        TokenCase{"SUM((A1,B1))", "fn:SUM ( ( cell:A1 , cell:B1 ) )"},
        TokenCase{"1:1+$2:$5", "row:1 op:: row:1 op:+ row:$2 op:: row:$5"},
        TokenCase{"A:C+$XFD:$XFD", "col:A op:: col:C op:+ col:$XFD op:: col:$XFD"},
        TokenCase{"A:XFE", "name:A op:: name:XFE"}, TokenCase{"Sheet1!A1", "sheet:Sheet1! cell:A1"},
        TokenCase{"'Q1 ''23'!A1", "sheet:'Q1 ''23'! cell:A1"},
        TokenCase{"Sheet1:Sheet3!A1", "sheet:Sheet1:Sheet3! cell:A1"},
        TokenCase{"2019!A1", "sheet:2019! cell:A1"},
        TokenCase{"[1]Sheet1!A1+[1]!Name+[0]!x",
                  "sheet:[1]Sheet1! cell:A1 op:+ sheet:[1]! name:Name op:+ sheet:[0]! name:x"},
        TokenCase{"'[1]Sheet name'!A1", "sheet:'[1]Sheet name'! cell:A1"},
        TokenCase{"['file:///C:/a b/x.xlsx']S!A1", "sheet:['file:///C:/a b/x.xlsx']S! cell:A1"},
        TokenCase{"[Book.xlsx]Sheet1!A1", "sheet:[Book.xlsx]Sheet1! cell:A1"},
        TokenCase{"'C:\\d\\[B.xlsx]S'!A1", "sheet:'C:\\d\\[B.xlsx]S'! cell:A1"},
        TokenCase{"Table1[[#This Row],[Col]]*2", "table:Table1[[#This Row],[Col]] op:* num:2"},
        TokenCase{"[@Col]+[@[Col 1]]", "table:[@Col] op:+ table:[@[Col 1]]"},
        TokenCase{"T[[a'[b''],[c'#d]]+1", "table:T[[a'[b''],[c'#d]] op:+ num:1"},
        TokenCase{"T[[a]", "table:T[[a]"}, TokenCase{"{1,2;3,-4}", "{ num:1 , num:2 ; num:3 , op:- num:4 }"},
        TokenCase{"LOG10(1)+LOG10", "fn:LOG10 ( num:1 ) op:+ cell:LOG10"},
        TokenCase{"TAX2023+ABCD1+A0+XFE1+A1048577",
                  "cell:TAX2023 op:+ name:ABCD1 op:+ name:A0 op:+ name:XFE1 op:+ name:A1048577"},
        TokenCase{"_xlfn.XLOOKUP(_xlpm.x)", "fn:_xlfn.XLOOKUP ( name:_xlpm.x )"},
        TokenCase{"A1#", "cell:A1 op:#"}, TokenCase{"@A1:A2", "op:@ cell:A1 op:: cell:A2"},
        TokenCase{"IF(A1,\r\n1)", "fn:IF ( cell:A1 , sp:\r\n num:1 )"},
        TokenCase{"R1C1+名前", "name:R1C1 op:+ name:名前"}, TokenCase{"~'x", "?:~ ?:'x"},
        TokenCase{"'x'y", "?:'x' name:y"},
        TokenCase{"A2.Price+Sheet2!$B$3.[Field name]",
                  "cell:A2 field:.Price op:+ sheet:Sheet2! cell:$B$3 field:.[Field name]"},
        TokenCase{"A2.Location.Country", "cell:A2 field:.Location field:.Country"},
        TokenCase{"[@Company].Price&T[@C].[a']b]",
                  "table:[@Company] field:.Price op:& table:T[@C] field:.[a']b]"},
        TokenCase{"A2.[open", "cell:A2 field:.[open"},
        TokenCase{"Sales.Total+A1.5+XFE1.Price+Cwt.!A1",
                  "name:Sales.Total op:+ name:A1.5 op:+ name:XFE1.Price op:+ sheet:Cwt.! cell:A1"}));

// Whatever the input, the tokens cover it exactly, in order, and nothing crashes.
TEST(FormulaTokenizerRobustness, TokensCoverAnyInput)
{
    // A fixed seed makes the 2000 random inputs the same on every run, so a failure can be
    // reproduced from the printed text.
    std::mt19937 random(7);
    // The alphabet favours characters that open or close quotes, brackets, sheets and fields. It
    // also includes two non-ASCII bytes, which random picks can leave split or alone.
    const std::string alphabet = "A1$:!'\"[]#@(){},;. +-E0_\\\n\xC3\xA9";
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Lengths run from 0 to 23, so the empty input, which must yield no tokens, also occurs.
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i)
            text.push_back(alphabet[random() % alphabet.size()]);
        std::uint32_t position = 0;
        for (const formula::Token& token : formula::tokenize(text)) {
            // Each token must start where the last one ended, which allows no gaps or overlaps.
            // ASSERT ends the round on the first break.
            ASSERT_EQ(token.begin, position) << text;
            // A token of zero length would leave position unchanged, and a scanner producing one
            // could loop forever.
            ASSERT_GT(token.end, token.begin) << text;
            position = token.end;
        }
        // The last token must end at the text's end, so every byte is covered.
        ASSERT_EQ(position, text.size()) << text;
    }
}

} // namespace
