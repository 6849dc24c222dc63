// What a copy would lose of the compound file or zip package it replaces: the comparison behind
// every save through LibreOffice, without LibreOffice.

#include "CompoundBuilder.h"
#include "TestPackage.h"

#include "platform/spreadsheet/uno/Containers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using platform::libreoffice::ContainerError;
using platform::libreoffice::lostContents;
using Lost = std::vector<std::string>;

// Builds a compound file from cfbtest items. As the cases below use them, a path with std::nullopt
// is a storage, a path with bytes is a stream, and a slash puts a child under its storage, as in
// "_VBA_PROJECT_CUR/VBA/dir".
std::string compound(const std::vector<cfbtest::Item>& items)
{
    return cfbtest::build(items).bytes;
}

// Builds a zip package with one part per name. A name ending in '/' becomes an empty folder entry
// and every other name gets the small body "<x/>", so the cases differ only in which parts exist.
std::string zipOf(const std::vector<std::string>& parts)
{
    testpackage::TestPackage package;
    for (const std::string& part : parts)
        package.add(part, part.back() == '/' ? "" : "<x/>");
    return package.bytes();
}

const std::string Biff(4200, 'b');

// One comparison: `before` is the workbook's own bytes, `after` the copy that would replace it,
// and `lost` the messages lostContents must return, in the order it gives them.
struct Case
{
    const char* what;
    std::string before, after;
    Lost lost;
};

// Lets gtest print a failing parameter by its description instead of dumping kilobytes of
// container bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.what;
}

class LostContents : public testing::TestWithParam<Case>
{
};

TEST_P(LostContents, NamesWhatTheCopyLacks)
{
    EXPECT_EQ(lostContents(GetParam().before, GetParam().after), GetParam().lost);
}

// The cases pin down the rules lostContents keeps. Names match whatever their case ("WORKBOOK" for
// "Workbook", "XL/workbook.xml", "[content_types].xml"). A lost storage is named once, not once
// for each stream under it. A VBA project missing any one of its streams is reported as a whole.
// Streams that are rewritten, resized or added lose nothing, and folder entries do not count. The
// calculation chain and the relationships of a lost chart sheet go unnamed. A workbook that is no
// container at all has nothing to lose. Test names are Case0 to Case5.
INSTANTIATE_TEST_SUITE_P(
    Containers, LostContents,
    testing::Values(
        Case{"a macro workbook whose copy keeps only the workbook and its summary",
             compound({{"Workbook", Biff},
                       {"\x05SummaryInformation", std::string(200, 's')},
                       {"Ctls", std::string("ctl")},
                       {"MsoDataStore", std::nullopt},
                       {"MsoDataStore/Store1", std::nullopt},
                       {"MsoDataStore/Store1/Item", std::string("<a/>")},
                       {"_VBA_PROJECT_CUR", std::nullopt},
                       {"_VBA_PROJECT_CUR/PROJECT", std::string("ID=1")},
                       {"_VBA_PROJECT_CUR/VBA", std::nullopt},
                       {"_VBA_PROJECT_CUR/VBA/dir", std::string("dir")}}),
             compound({{"WORKBOOK", std::string(5000, 'w')},
                       {"\x05SummaryInformation", std::string(10, 't')}}),
             {"the stream Ctls would be lost", "the storage MsoDataStore would be lost",
              "the VBA project would be lost"}},
        Case{"a macro project that loses one stream is lost",
             compound({{"Workbook", Biff},
                       {"_VBA_PROJECT_CUR", std::nullopt},
                       {"_VBA_PROJECT_CUR/PROJECT", std::string("ID=1")},
                       {"_VBA_PROJECT_CUR/VBA", std::nullopt},
                       {"_VBA_PROJECT_CUR/VBA/dir", std::string("dir")}}),
             compound({{"Workbook", Biff},
                       {"_VBA_PROJECT_CUR", std::nullopt},
                       {"_VBA_PROJECT_CUR/PROJECT", std::string("ID=1")},
                       {"_VBA_PROJECT_CUR/VBA", std::nullopt}}),
             {"the VBA project would be lost"}},
        Case{"streams rewritten and added lose nothing",
             compound({{"Workbook", Biff}, {"\x01CompObj", std::string("c")}}),
             compound({{"Workbook", std::string(9000, 'x')},
                       {"\x01CompObj", std::string("d")},
                       {"\x05DocumentSummaryInformation", std::string("e")}}),
             {}},
        Case{"an .xlsm whose copy drops its macros, a data store, a chart sheet with its relationships, a "
             "sheet's relationships and its calculation chain",
             zipOf({"[Content_Types].xml", "xl/workbook.xml", "xl/calcChain.xml", "xl/vbaProject.bin",
                    "customXml/item1.xml", "xl/printerSettings/printerSettings1.bin",
                    "xl/chartsheets/sheet1.xml", "xl/chartsheets/_rels/sheet1.xml.rels",
                    "xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels"}),
             zipOf({"[content_types].xml", "XL/workbook.xml", "xl/worksheets/sheet1.xml"}),
             {"the VBA project would be lost", "the part customXml/item1.xml would be lost",
              "the part xl/printerSettings/printerSettings1.bin would be lost",
              "the part xl/chartsheets/sheet1.xml would be lost",
              "the part xl/worksheets/_rels/sheet1.xml.rels would be lost"}},
        Case{"an .ods whose copy drops its Basic macros but not its empty folders",
             zipOf({"mimetype", "Configurations2/toolbar/", "content.xml", "Basic/Standard/Module1.xml",
                    "META-INF/manifest.xml"}),
             zipOf({"mimetype", "content.xml", "META-INF/manifest.xml", "Thumbnails/thumbnail.png"}),
             {"the part Basic/Standard/Module1.xml would be lost"}},
        Case{"a bare workbook stream has no container to lose", Biff, compound({{"Workbook", Biff}}), {}}),
    [](const testing::TestParamInfo<Case>& param) { return "Case" + std::to_string(param.index); });

// A copy that is not a container of the workbook's kind, or a workbook that claims to be one and
// is not, leaves nothing to compare: the save must not go on unchecked.
TEST(LostContentsRefusal, AnUnreadableContainerIsNamed)
{
    const std::string xls = compound({{"Workbook", Biff}});
    const std::string ods = zipOf({"mimetype", "content.xml"});
    // Each case offers one side that cannot be read as the container the other side is: an .ods
    // given for an .xls, an .xls cut to 700 or 600 bytes, or bytes that only begin like a zip. The
    // message names which side failed, the workbook or LibreOffice's copy.
    struct Refused
    {
        std::string before, after, reason;
    } cases[] = {
        {xls, ods, "LibreOffice's copy cannot be read as a compound file ("},
        {xls, xls.substr(0, 700), "LibreOffice's copy cannot be read as a compound file ("},
        {ods, xls, "LibreOffice's copy cannot be read as a zip package ("},
        {"PK\x03\x04 and nothing of a zip", ods, "the workbook cannot be read as a zip package ("},
        {xls.substr(0, 600), xls, "the workbook cannot be read as a compound file ("},
    };
    for (const Refused& c : cases) {
        try {
            lostContents(c.before, c.after);
            // Reached only when lostContents returned instead of throwing, which would let a save
            // go on unchecked.
            ADD_FAILURE() << c.reason;
        } catch (const ContainerError& error) {
            // Only the start of the message is fixed, because it goes on with the reader's own
            // detail in parentheses.
            EXPECT_THAT(error.what(), testing::StartsWith(c.reason));
        }
    }
}

} // namespace
