// Text in a workbook's XML: what a part may hold, what a cell may be given, and the "_xHHHH_"
// escape that carries control characters, written and read back to exactly what was typed.

#include "TestPackage.h"

#include "platform/spreadsheet/EngineChoice.h"
#include "platform/spreadsheet/ooxml/Xml.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"
#include "platform/spreadsheet/ooxml/XmlText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace testpackage;
using platform::ooxml::describeIllFormedCharacter;
using platform::ooxml::escapeXstring;
using platform::ooxml::findIllFormedCharacter;
using platform::ooxml::unescapeXstring;
using platform::ooxml::unstorableTextReason;
using platform::spreadsheet::EngineError;

constexpr auto None = std::string_view::npos;

struct PartText
{
    const char* name;
    std::string text;
    std::size_t badAt;
    const char* why; // for a bad one
};

class IllFormed : public testing::TestWithParam<PartText>
{
};

TEST_P(IllFormed, FindsTheFirstBadByte)
{
    EXPECT_EQ(findIllFormedCharacter(GetParam().text), GetParam().badAt);
    if (GetParam().badAt != None) {
        EXPECT_EQ(describeIllFormedCharacter(GetParam().text, GetParam().badAt), GetParam().why);
    }
}

const std::string Long(37, 'a'); // past the sixteen bytes looked at together, and not a multiple of them

INSTANTIATE_TEST_SUITE_P(
    Texts, IllFormed,
    testing::Values(PartText{"Ascii", "<f>SUM(A1:B2)&amp;\"x\"</f>\r\n\t", None, ""},
                    PartText{"MultiByte",
                             Long + "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD" + Long, None,
                             ""},
                    PartText{"Nul", Long + std::string(1, '\0'), 37, "the disallowed character U+0000"},
                    PartText{"ControlCharacter", "ab\x01", 2, "the disallowed character U+0001"},
                    PartText{"LoneByte", Long + "\xFF" + Long, 37, "invalid UTF-8"},
                    PartText{"LoneContinuation", "\x80", 0, "invalid UTF-8"},
                    PartText{"Overlong", Long + "\xC0\xAF", 37, "invalid UTF-8"},
                    PartText{"OverlongThreeBytes", "\xE0\x80\xAF", 0, "invalid UTF-8"},
                    PartText{"Surrogate", "x\xED\xA0\x80", 1, "invalid UTF-8"},
                    PartText{"BeyondUnicode", "\xF4\x90\x80\x80", 0, "invalid UTF-8"},
                    PartText{"CutShort", Long + "\xE2\x82", 37, "invalid UTF-8"},
                    PartText{"FFFE", "a\xEF\xBF\xBE", 1, "the disallowed character U+FFFE"},
                    PartText{"FFFF", "a\xEF\xBF\xBF", 1, "the disallowed character U+FFFF"}),
    [](const testing::TestParamInfo<PartText>& param) { return std::string(param.param.name); });

// Character data reads the same in the listing's reader and the editor's scanner, and both refuse
// what a well-formed part cannot hold: a reader of workbooks takes nothing on a guess.
TEST(XmlText, EveryReaderDecodesCharacterDataAlike)
{
    const struct
    {
        const char* raw;
        std::optional<std::string> decoded; // nullopt: refused
    } cases[] = {
        {"a&amp;b&lt;&gt;&quot;&apos;", "a&b<>\"'"},
        {"&#x41;&#66;&#x1F600;&#xe9;", "AB\U0001F600\u00e9"},
        {"one\r\ntwo\rthree", "one\ntwo\nthree"},
        {"&#9;&#13;", "\t\r"},
        {"AT&T", std::nullopt}, // "&" without its ";"
        {"&amp", std::nullopt},
        {"&#0;", std::nullopt},       // no character
        {"&#xD800;", std::nullopt},   // a surrogate
        {"&#x110000;", std::nullopt}, // past the last character
        {"&#X41;", std::nullopt},     // XML writes the x in lower case only
        {"&#;", std::nullopt},
        {"&nbsp;", std::nullopt}, // no entity is defined
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        std::string out;
        std::string what;
        const bool read = platform::ooxml::decodeCharacterData(c.raw, out, what) == None;
        EXPECT_EQ(read, c.decoded.has_value()) << what;
        if (c.decoded) {
            EXPECT_EQ(out, *c.decoded);
            EXPECT_EQ(platform::ooxml::xml::unescape(c.raw), *c.decoded);
        } else {
            EXPECT_FALSE(what.empty());
            EXPECT_THROW(platform::ooxml::xml::unescape(c.raw), platform::ooxml::xml::XmlScanError);
        }
    }
    // A CDATA section is taken as it stands.
    EXPECT_EQ(platform::ooxml::xml::unescape("a&amp;<![CDATA[&x<]]>&lt;"), "a&&x<<");
}

TEST(XmlText, UnstorableTexts)
{
    EXPECT_EQ(unstorableTextReason("=\"a\x01\tb\""), std::nullopt) << "control characters have an escape";
    EXPECT_EQ(unstorableTextReason("=\"\xC3\xA9\""), std::nullopt);
    EXPECT_EQ(unstorableTextReason("=\"\xC0\xAF\""), "the text is not valid UTF-8");
    EXPECT_EQ(unstorableTextReason("=\"\xED\xA0\x80\""), "the text is not valid UTF-8");
    EXPECT_EQ(unstorableTextReason("\xFF"), "the text is not valid UTF-8");
    EXPECT_EQ(unstorableTextReason("=\"\xEF\xBF\xBE\""),
              "the text holds the character U+FFFE, which a workbook cannot store");
    EXPECT_EQ(unstorableTextReason("\xEF\xBF\xBF"),
              "the text holds the character U+FFFF, which a workbook cannot store");
}

TEST(XmlText, EscapesControlCharactersAndLookalikesAndReadsThemBack)
{
    const struct
    {
        std::string typed;
        std::string stored;
    } cases[] = {
        {"a\x01"
         "b",
         "a_x0001_b"},
        {std::string("\0\x1F", 2), "_x0000__x001F_"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {"_x0041_", "_x005F_x0041_"},
        {"_x005F_", "_x005F_x005F_"},
        {"_xlfn.CONCAT(\"_x\",\"_x12_\",\"_xABCD\")", "_xlfn.CONCAT(\"_x\",\"_x12_\",\"_xABCD\")"},
        {"caf\xC3\xA9_", "caf\xC3\xA9_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeXstring(c.typed), c.stored);
        EXPECT_EQ(unescapeXstring(c.stored), c.typed) << c.stored;
    }
    EXPECT_EQ(unescapeXstring("_xD83D__xDE00_"), "\xF0\x9F\x98\x80") << "a surrogate pair is one character";
    EXPECT_EQ(unescapeXstring("_xD83D_"), "_xD83D_") << "a lone surrogate is no character";
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What was typed, formula or constant, is what the listing shows after a save, whatever
// characters it holds.
TEST(XmlText, AFormulaOrConstantWithControlCharactersReadsBackAsTyped)
{
    TempFolder folder;
    const std::string path = folder.write(
        "Book.xlsx", workbook({{"S", sheetXml(R"(<row r="1"><c r="A1"><f>1+1</f></c></row>)")}}));
    const std::string typed[] = {"=\"a\x01"
                                 "b\"",
                                 "=\"_x0041_\"&\"\t\"", "=\"x\x7F\xC3\xA9\"",
                                 // constants: text that looks like an escape, control characters,
                                 // spaces a reader would otherwise fold
                                 "_x0041_", "a_x005F_b", "x\x01y\rz", "  two  spaces\t", "line\nbreak"};
    for (const std::string& text : typed) {
        {
            auto application = platform::spreadsheet::builtInEngine().createInstance();
            auto& book = application->open(path, false);
            book.sheet("S").setFormula("A1", text);
            book.save();
        }
        auto application = platform::spreadsheet::builtInEngine().createInstance();
        auto& book = application->open(path, false);
        EXPECT_EQ(book.sheet("S").formula(1, 1), text);
    }
}

// Refused before anything is written, naming the file, sheet and cell; the cell stays as it was.
TEST(XmlText, TextAWorkbookCannotHoldIsRefused)
{
    TempFolder folder;
    const std::string path = folder.write(
        "Book.xlsx", workbook({{"S", sheetXml(R"(<row r="1"><c r="A1"><f>1+1</f></c></row>)")}}));
    const std::string before = readBytes(path);
    const struct
    {
        std::string text;
        const char* reason;
    } cases[] = {
        {"=\"a\xFF\"", "the text is not valid UTF-8"},
        {"=\"\xC0\xBC\"", "the text is not valid UTF-8"},
        {"=\"\xED\xB0\x80\"", "the text is not valid UTF-8"},
        {"=\"\xEF\xBF\xBE\"", "the text holds the character U+FFFE, which a workbook cannot store"},
        {"plain \xEF\xBF\xBF", "the text holds the character U+FFFF, which a workbook cannot store"},
    };
    for (const auto& c : cases) {
        auto application = platform::spreadsheet::builtInEngine().createInstance();
        auto& book = application->open(path, false);
        try {
            book.sheet("S").setFormula("A1", c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const EngineError& e) {
            EXPECT_EQ(std::string(e.description()),
                      "cannot change cell A1 of sheet 'S' in " + path + ": " + c.reason);
        }
        book.save();
        EXPECT_EQ(book.sheet("S").formula(1, 1), "=1+1");
    }
    EXPECT_TRUE(readBytes(path) == before);
}

} // namespace
