// The worksheet scanner reads the usual rows and cells by a quick path and everything else by its
// general path. Both must give the same model, or the same refusal (text and byte offset), for
// every input: each sheet below is scanned both ways, whole, cut off at every byte, and with each
// byte replaced by the characters that break XML.

#include "SheetModelText.h"
#include "TestPackage.h"

#include "platform/spreadsheet/ooxml/WorksheetPart.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace platform::ooxml;

const std::string PartName = "xl/worksheets/sheet1.xml";
const std::vector<bool> Dynamic{true, false}; // cm="1" is a dynamic array, cm="2" is not

using testpackage::describe;

// The model's description, or "refused: " and the refusal's text.
std::string outcome(std::string_view xml, bool quick)
{
    try {
        return describe(quick ? scanWorksheet(xml, PartName, Dynamic)
                              : scanWorksheetGeneral(xml, PartName, Dynamic));
    } catch (const Refusal& refusal) {
        return std::string("refused: ") + refusal.what();
    }
}

std::string sheet(const std::string& sheetData)
{
    return testpackage::sheetXml(sheetData, "", R"(<dimension ref="A1:C3"/>)");
}

// Sheets whose cells take the quick path, leave it half-way, or never enter it.
const char* const Sheets[] = {
    // As spreadsheet applications write them.
    R"(<row r="1" spans="1:3"><c r="A1" s="1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f><v>2</v></c>)"
    R"(<c r="C1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c></row><row r="2"><c r="A2"/><c r="B2"><f t="shared" si="0"/>)"
    R"(<v>4</v></c><c r="C2" t="inlineStr"><is><t>x &lt; y</t></is></c></row>)",
    // Arrays, dynamic arrays, data tables.
    R"(<row r="1"><c r="A1"><f t="array" ref="A1:B2">{1,2;3,4}</f></c><c r="C1" cm="1"><f t="array" ref="C1:C4">)"
    R"(SEQUENCE(4)</f></c></row><row r="3"><c r="A3" cm="2"><f t="array" ref="A3">1</f></c><c r="B3">)"
    R"(<f t="dataTable" ref="B3:C4" dt2D="1" dtr="1" r1="A&amp;1" r2="B1"/></c><c r="D3"><f t="dataTable" )"
    R"(ref="D3:D4" dtr="true" r1="E1"/></c><c r="E3"><f t="dataTable" r1="F1"/></c></row>)",
    // Rows and cells without r, out of order; rows with nothing.
    R"(<row><c><f>1</f></c><c/><c r="E1"><v>2</v></c><c><f>3</f></c></row><row/><row r="5"/><row r="4"><c r="B4"/>)"
    R"(<c r="A4"><f>4</f></c><c r="D4"><f>5</f></c></row><row><c r="A2"><f>6</f></c></row>)",
    // Everything the quick path leaves to the general path.
    R"(<row r="1"><x:c r="A1" xmlns:x="urn:x"><x:f>1</x:f></x:c><c r="B1"><!-- note --><f>2</f></c>)"
    R"(<c r="C1"><f><![CDATA[3<4]]></f></c><c r="D1"><f>5<!-- -->6</f></c><c r = "E1" ><f >7</f ></c >)"
    R"(<c r='F1'><f t='shared' si='1' ref='F1:F2'>8</f></c><c r="G1"><extLst><ext/></extLst><f>9</f></c>)"
    R"(<c r="H1"><f x:t="shared" t="array" si="2">10</f><f>11</f></c><c r="I1"><?pi x?><v>1</v></c>)"
    R"(<c r="J1" r="K1" cm="x"><f>&#x41;&#66;&quot;&apos;</f></c><c r="L1"><is><r><t>a</t></r></is></c>)"
    R"(<c r="M1"><f>a&#13;b)"
    "\r\n"
    R"(c</f></c><c r="N1"><v xml:space="preserve"> 1 </v><f/></c></row>)"
    R"(<row r="2"><c r="F2"><f t="shared" si="1"/></c></row>)"
    R"(<x:row r="3" xmlns:x="urn:x"><c r="A3"><f>12</f></c></x:row><row r="4"><cell/><c r="A4"><f>13</f></c></row>)",
    // Shared children and addresses near the forms the quick path reads directly.
    R"(<row r="7"><c r="A7"><f t="shared" ref="A7:A9" si="3">1</f></c></row><row r="8"><c r="A8">)"
    R"(<f t="shared" si="3" /></c><c r="B8"><f t="shared" si=""/></c><c r="c8"><f t="shared" si="03"/></c>)"
    R"(<c r="D8" r="E8"><f si="3" t="shared"/></c></row><row r="9"><c r="A$9"><f t="shared" si="3"></f></c>)"
    R"(<c r="B9" s="2"><f t="shared" si="3" ref="B9"/></c><c r=""><f t='shared' si='3'/></c></row>)",
    // White space of every kind between the tags.
    "<row r=\"1\">\n  <c r=\"A1\">\n\t<f>1+1</f>\r\n    <v>2</v>\n  </c>\n  <c\tr=\"B1\"\n/>\n</row>\n",
};

TEST(WorksheetScan, BothPathsGiveTheSameModel)
{
    for (const char* data : Sheets) {
        const std::string xml = sheet(data);
        const std::string quick = outcome(xml, true);
        EXPECT_EQ(quick, outcome(xml, false)) << data;
        EXPECT_EQ(quick.rfind("refused", 0), std::string::npos) << quick;
    }
}

TEST(WorksheetScan, BothPathsRefuseACellTheReaderAndAnEditCouldFindApart)
{
    // One address held twice, or a cell that names another row than the one it sits in: the
    // reader would show one cell and an edit could land on another.
    const struct
    {
        const char* data;
        const char* refusal;
    } cases[] = {
        {R"(<row r="1"><c r="A1"><f>1</f></c><c r="A1"><f>2</f></c></row>)", "holds the cell A1 twice"},
        {R"(<row r="2"><c r="B2"><f>1</f></c></row><row r="1"/><row r="2"><c r="B2"><v>3</v></c></row>)",
         "holds the cell B2 twice"},
        {R"(<row r="1"><c r="B1"><f t="shared" ref="B1:B2" si="0">A1</f></c></row>)"
         R"(<row r="2"><c r="B1"><f t="shared" si="0"/></c></row>)",
         "holds a cell outside its row ('B1' in row 2) (at byte"},
    };
    for (const auto& c : cases) {
        const std::string xml = sheet(c.data);
        const std::string quick = outcome(xml, true);
        EXPECT_EQ(quick, outcome(xml, false)) << c.data;
        EXPECT_NE(quick.find(c.refusal), std::string::npos) << quick;
    }
    // A row without a number is the row its first cell names.
    const std::string unnumbered =
        outcome(sheet(R"(<row r="1"/><row><c r="C5"><f>1</f></c><c><f>2</f></c></row>)"), true);
    EXPECT_NE(unnumbered.find("\ncell 5,3 "), std::string::npos) << unnumbered;
    EXPECT_NE(unnumbered.find("\ncell 5,4 "), std::string::npos) << unnumbered;
}

TEST(WorksheetScan, BothPathsRefuseTheSameCutOffAndBrokenSheets)
{
    for (const char* data : Sheets) {
        const std::string xml = sheet(data);
        for (std::size_t cut = 0; cut < xml.size(); ++cut)
            ASSERT_EQ(outcome(xml.substr(0, cut), true), outcome(xml.substr(0, cut), false))
                << cut << ' ' << data;
        const std::size_t from = xml.find("<sheetData>");
        for (std::size_t at = from; at < xml.size(); ++at) {
            for (char c : std::string("<>&/\"= x")) {
                std::string broken = xml;
                broken[at] = c;
                ASSERT_EQ(outcome(broken, true), outcome(broken, false)) << broken;
            }
        }
    }
}

struct Damage
{
    const char* sheetData;
    const char* at; // the fault's offset is where this text starts in sheetData
    const char* what;
};

// Faults inside cells, each where the quick path sees it first.
const Damage Damages[] = {
    {R"(<row r="1"><c r="1A"><f>1</f></c></row>)", "<c",
     "a cell reference that is not a cell address ('1A')"},
    {R"(<row r="1"><c r="XFE1"/></row>)", "<c", "a cell reference that is not a cell address ('XFE1')"},
    {R"(<row r="0"><c r="A1"/></row>)", "<row", "a row number out of range ('0')"},
    {R"(<row r="1048576"/><row><c><f>1</f></c></row>)", "<row>", "a row beyond the sheet's last row"},
    {R"(<row r="1"><c r="B1"><f t="shared" si="x"/></c></row>)", "<c",
     "a shared formula with a malformed index"},
    {R"(<row r="1"><c r="A1"><f>&amp</f></c></row>)", "&amp", "a '&' that starts no entity reference"},
    {R"(<row r="1"><c r="A1"><v>&#xD800;</v></c></row>)", "&#", "a malformed character reference"},
    {R"(<row r="1"><c r="A1" t="a&b;"/></row>)", "&b", "a reference to the undefined entity '&b;'"},
    {R"(<row r="1"><c r="A1"s="1"/></row>)", "s=", "attributes not separated by white space"},
    {R"(<row r="1"><c r="A1" s=1/></row>)", "1/", "the value of attribute 's' is not quoted"},
    {R"(<row r="1"><c r="A<1"/></row>)", "<1", "a '<' inside an attribute value"},
    {R"(<row r="1"><c r="A1"><f>1</c></row>)", "</c>", "the end tag </c> does not match <f>"},
    {R"(<row r="1"><c r="A1"><v>1</v></row>)", "</row>", "the end tag </row> does not match <c>"},
    {R"(<row r="1"><c r="A1"><v>1</v/></c></row>)", "</v/>", "the end tag </v/> does not match <v>"},
};

TEST(WorksheetScan, FaultsInCellsAreRefusedWithTheirPlace)
{
    for (const Damage& damage : Damages) {
        const std::string xml = sheet(damage.sheetData);
        const std::size_t at =
            xml.find("<sheetData>") + 11 + std::string_view(damage.sheetData).find(damage.at);
        const std::string expected = "refused: it is damaged: the part " + PartName +
                                     " is not well-formed XML (" + damage.what + " at byte " +
                                     std::to_string(at) + ")";
        EXPECT_EQ(outcome(xml, true), expected) << damage.sheetData;
        EXPECT_EQ(outcome(xml, false), expected) << damage.sheetData;
    }
}

} // namespace
