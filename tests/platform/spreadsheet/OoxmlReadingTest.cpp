// What the built-in engine shows for each kind of formula cell, on small workbooks built here.

#include "TestPackage.h"

#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/CellAddress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace testpackage;
using platform::ooxml::cellAddress;
using platform::spreadsheet::EngineError;
using platform::spreadsheet::FormulaCell;
using testing::ElementsAre;

// Each test builds a small workbook package with the testpackage helpers, writes it into a
// temporary folder and checks what the built-in engine reports for its formula cells. Some tests
// check the `listing` output, which is one "Sheet!Cell=formula" string per formula cell with no
// leading "=". Others open the file with `BuiltInApplication` and query a worksheet directly,
// where `formula` keeps the "=". A sheet is given as name and XML, optionally followed by its
// relationship type, its state and its own relationships. The fixture's `list` covers the common
// case of one workbook named Book.xlsx.
class OoxmlReading : public testing::Test
{
protected:
    // Writes a workbook of `sheets` as Book.xlsx, with `extra` as additional workbook XML and
    // `relationships` as additional workbook relationships ({id, type, target}), then returns its
    // listing.
    std::vector<std::string> list(const std::vector<Sheet>& sheets, const std::string& extra = "",
                                  const std::vector<std::vector<std::string>>& relationships = {})
    {
        return listing(m_folder.write("Book.xlsx", workbook(sheets, extra, relationships)));
    }
    // Holds every file a test writes; `write` and `path` both return paths inside it.
    TempFolder m_folder;
};

TEST_F(OoxmlReading, LegacyArrayShowsTheAnchorFormulaInEveryCellOfItsRangeAlsoAbsentOnes)
{
    // Only A1 and B1 are in the XML; A2 and B2 belong to the array all the same.
    std::string xml = sheetXml(R"(<row r="1"><c r="A1"><f t="array" ref="A1:B2">C1:D2*2</f><v>1</v></c>)"
                               R"(<c r="B1"><v>2</v></c><c r="C1"><f>1+1</f></c></row>)");
    // The listing is in reading order, so C1 comes before A2 and B2 even though those two cells
    // have no XML of their own.
    EXPECT_THAT(list({{"S", xml}}),
                ElementsAre("S!A1=C1:D2*2", "S!B1=C1:D2*2", "S!C1=1+1", "S!A2=C1:D2*2", "S!B2=C1:D2*2"));

    platform::ooxml::BuiltInApplication application;
    // `worksheet` counts from 1, so this is the first sheet, "S".
    auto& sheet = application.open(m_folder.path("Book.xlsx"), false).worksheet(1);
    // Row and column come in that order, so (2, 2) is B2, a cell that appears only inside the
    // array's ref.
    EXPECT_TRUE(sheet.hasFormula(2, 2));
    EXPECT_EQ(sheet.formula(2, 2), "=C1:D2*2");
    // The used range spans the array's ref A1:B2 (row 2) and the plain formula in C1 (column 3).
    EXPECT_EQ(sheet.lastRow(), 2);
    EXPECT_EQ(sheet.lastColumn(), 3);
}

TEST_F(OoxmlReading, DynamicArrayShowsItsFormulaAtTheAnchorOnly)
{
    // A metadata part whose single cell-metadata block marks a cell as a dynamic array; cm="1" on
    // A1 refers to that block.
    std::string metadata =
        std::string(R"(<metadata xmlns=")") + MainNs +
        R"(" xmlns:xda="http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray">)"
        R"(<metadataTypes count="1"><metadataType name="XLDAPR" minSupportedVersion="120000"/></metadataTypes>)"
        R"(<futureMetadata name="XLDAPR" count="1"><bk><extLst><ext uri="{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}">)"
        R"(<xda:dynamicArrayProperties fDynamic="1" fCollapsed="0"/></ext></extLst></bk></futureMetadata>)"
        R"(<cellMetadata count="1"><bk><rc t="1" v="0"/></bk></cellMetadata></metadata>)";
    // A2 and A3 hold only values, as spilled results of the anchor.
    std::string xml =
        sheetXml(R"(<row r="1"><c r="A1" cm="1"><f t="array" ref="A1:A3">_xlfn._xlws.SORT(B1:B3)</f>)"
                 R"(<v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>)"
                 R"(<row r="3"><c r="A3"><v>3</v></c></row>)");
    // The metadata part is linked from the workbook with a sheetMetadata relationship and added as
    // a part of its own.
    auto package = workbook({{"S", xml}}, "", {{"rId9", "sheetMetadata", "metadata.xml"}});
    package.add("xl/metadata.xml", metadata);
    // Only the anchor is listed, and the _xlfn._xlws. prefix is dropped from the shown formula.
    EXPECT_THAT(listing(m_folder.write("Dynamic.xlsx", package)), ElementsAre("S!A1=SORT(B1:B3)"));
}

TEST_F(OoxmlReading, SharedChildrenMoveFromTheirMasterAlsoLeftOfAndAboveIt)
{
    // The master is B2; A1 (above and left) comes before it in the XML.
    std::string xml =
        sheetXml(R"(<row r="1"><c r="A1"><f t="shared" si="4"/><v>0</v></c></row>)"
                 R"(<row r="2"><c r="B2"><f t="shared" ref="A1:C3" si="4">D2+$D$2</f><v>0</v></c></row>)"
                 R"(<row r="3"><c r="C3"><f t="shared" si="4"/><v>0</v></c></row>)");
    // Each child is offset from master B2 by its own row and column distance. A1 is one row up and
    // one column left, so D2 becomes C1, and C3 is one down and one right, so D2 becomes E3. The
    // absolute $D$2 stays the same in every cell.
    EXPECT_THAT(list({{"S", xml}}), ElementsAre("S!A1=C1+$D$2", "S!B2=D2+$D$2", "S!C3=E3+$D$2"));
}

TEST_F(OoxmlReading, OnlyWorksheetsAreListedHiddenOnesIncluded)
{
    // The same worksheet XML serves all three worksheets, so each of them lists A1=1+2.
    std::string formula = sheetXml(R"(<row r="1"><c r="A1"><f>1+2</f></c></row>)");
    std::string chart = std::string("<chartsheet xmlns=\"") + MainNs + "\"/>";
    std::string dialog = std::string("<dialogsheet xmlns=\"") + MainNs + "\"><sheetData>" +
                         R"(<row r="1"><c r="A1"><f>3</f></c></row></sheetData></dialogsheet>)";
    std::string macro =
        std::string("<xm:macrosheet xmlns:xm=\"") + MainNs + "\"><xm:sheetData>" +
        R"(<xm:row r="1"><xm:c r="A1"><xm:f>4</xm:f></xm:c></xm:row></xm:sheetData></xm:macrosheet>)";
    // The third field is the relationship type and the fourth the sheet state. Chart, dialog and
    // macro sheets are left out, while hidden and very hidden worksheets are listed in their
    // workbook order.
    EXPECT_THAT(list({{"Chart", chart, "chartsheet"},
                      {"First", formula},
                      {"Dialog", dialog, "dialogsheet"},
                      {"Macro", macro, "xlMacrosheet"},
                      {"Hidden", formula, "worksheet", "hidden"},
                      {"VeryHidden", formula, "worksheet", "veryHidden"}}),
                ElementsAre("First!A1=1+2", "Hidden!A1=1+2", "VeryHidden!A1=1+2"));
}

// Excel keeps the entries of old module sheets with an empty relationship id; such entries, and
// ones whose relationship leads to no sheet, are not worksheets. The workbook is listed and
// written as any other, with those entries kept.
TEST_F(OoxmlReading, SheetEntriesWithoutAWorksheetRelationshipAreLeftOutAndKeptOnSave)
{
    // The image relationship rId9 leads to an existing part that is not a sheet, which the
    // "Picture" entry below uses.
    TestPackage package =
        workbook({{"First", sheetXml(R"(<row r="1"><c r="A1"><f>1+2</f></c></row>)")},
                  {"Second", sheetXml(R"(<row r="2"><c r="B2"><f>First!A1*2</f></c></row>)")}},
                 "", {{"rId9", "image", "media/image1.png"}});
    package.add("xl/media/image1.png", "png");
    // The three entries that are not worksheets come before, between and after the real ones:
    // Module1 with an empty r:id, "Old macro" with no r:id at all, and "Picture" pointing to the
    // image.
    const std::string book =
        std::string("<workbook xmlns=\"") + MainNs + "\" xmlns:r=\"" + RelNs +
        "\"><sheets><sheet name=\"Module1\" sheetId=\"9\" state=\"veryHidden\" r:id=\"\"/>"
        "<sheet name=\"First\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Old macro\" sheetId=\"7\"/>"
        "<sheet name=\"Picture\" sheetId=\"8\" r:id=\"rId9\"/><sheet name=\"Second\" sheetId=\"2\" "
        "r:id=\"rId2\"/></sheets></workbook>";
    package.set("xl/workbook.xml", book);
    const std::string path = m_folder.write("Macros.xlsm", package);
    // The two worksheets keep their relative order from the workbook part.
    EXPECT_THAT(listing(path), ElementsAre("First!A1=1+2", "Second!B2=First!A1*2"));

    {
        platform::ooxml::BuiltInApplication application;
        auto& opened = application.open(path, false);
        // The count covers only the entries that resolve to worksheets.
        ASSERT_EQ(opened.worksheetCount(), 2);
        // Changes one formula so that the save has something to write.
        opened.sheet("Second").setFormula("B2", "=First!A1*3");
        // The inner scope ends the application before the file is read again.
        opened.save();
    }
    EXPECT_THAT(listing(path), ElementsAre("First!A1=1+2", "Second!B2=First!A1*3"));
    // The entries that are no worksheets stay in the workbook part as they were.
    const std::string saved = platform::ooxml::Package::openFile(path)->read("xl/workbook.xml");
    // Each entry must come back verbatim, attribute order included.
    for (const char* entry :
         {R"(<sheet name="Module1" sheetId="9" state="veryHidden" r:id=""/>)",
          R"(<sheet name="Old macro" sheetId="7"/>)", R"(<sheet name="Picture" sheetId="8" r:id="rId9"/>)"})
        EXPECT_NE(saved.find(entry), std::string::npos) << entry;
}

TEST_F(OoxmlReading, DialogAndMacroSheetsFiledAsWorksheetsAreLeftOutWhateverPrecedesTheirRoot)
{
    // Open looks at the first bytes of a worksheet part for its root element; a comment longer
    // than that look makes the open scan the whole part instead, with the same outcome.
    const std::string longComment = "<!--" + std::string(40000, 'x') + "-->";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    std::string dialog = std::string("<dialogsheet xmlns=\"") + MainNs + "\"><sheetData>" +
                         R"(<row r="1"><c r="A1"><f>3</f></c></row></sheetData></dialogsheet>)";
    std::string macro =
        std::string("<xm:macrosheet xmlns:xm=\"") + MainNs + "\"><xm:sheetData>" +
        R"(<xm:row r="1"><xm:c r="A1"><xm:f>4</xm:f></xm:c></xm:row></xm:sheetData></xm:macrosheet>)";
    std::string formula = sheetXml(R"(<row r="1"><c r="A1"><f>1+2</f></c></row>)");
    // A byte-order mark, a declaration, a comment and a processing instruction come before the
    // worksheet root. The `substr` removes a leading declaration of the same length from
    // sheetXml's output, so the declaration appears only once.
    std::string commented =
        "\xEF\xBB\xBF" + declaration + "<!-- a note --><?pi x?>\n" + formula.substr(declaration.size());
    std::string longCommented = declaration + longComment + formula.substr(declaration.size());
    // No relationship type is given, so every part is filed as a worksheet and only its root
    // element can exclude it. LongDialog has no declaration before its comment.
    EXPECT_THAT(list({{"Dialog", declaration + dialog},
                      {"First", formula},
                      {"Macro", macro},
                      {"Commented", commented},
                      {"LongDialog", longComment + dialog},
                      {"LongCommented", longCommented},
                      {"LongMacro", declaration + longComment + macro}}),
                ElementsAre("First!A1=1+2", "Commented!A1=1+2", "LongCommented!A1=1+2"));
}

TEST_F(OoxmlReading, DataTableCellsShowTable)
{
    // B2 is a one-input table whose ref B2:C3 covers four cells, two of them absent from the XML.
    // B4 is a two-input table, and C4 has dtr="1" without dt2D.
    std::string xml =
        sheetXml(R"(<row r="2"><c r="B2"><f t="dataTable" ref="B2:C3" dt2D="0" dtr="0" r1="A1"/>)"
                 R"(<v>1</v></c><c r="C2"><v>1</v></c></row>)"
                 R"(<row r="4"><c r="B4"><f t="dataTable" ref="B4" dt2D="1" dtr="1" r1="A1" r2="A2"/>)"
                 R"(</c><c r="C4"><f t="dataTable" ref="C4" dtr="1" r1="D1"/></c></row>)");
    // With dtr="0" the single input r1 goes in the second slot, as in TABLE(,A1); with dtr="1" it
    // goes in the first, as in TABLE(D1,). A two-input table shows r1 then r2.
    EXPECT_THAT(list({{"S", xml}}), ElementsAre("S!B2=TABLE(,A1)", "S!C2=TABLE(,A1)", "S!B3=TABLE(,A1)",
                                                "S!C3=TABLE(,A1)", "S!B4=TABLE(A1,A2)", "S!C4=TABLE(D1,)"));
}

TEST_F(OoxmlReading, CellsComeInReadingOrderWhateverTheXmlOrder)
{
    // Row 3 comes before row 1, and within row 3 B3 comes before A3.
    std::string xml = sheetXml(R"(<row r="3"><c r="B3"><f>3</f></c><c r="A3"><f>2</f></c></row>)"
                               R"(<row r="1"><c r="C1"><f>1</f></c></row>)");
    // Sorted by row, then by column within a row.
    EXPECT_THAT(list({{"S", xml}}), ElementsAre("S!C1=1", "S!A3=2", "S!B3=3"));
}

TEST_F(OoxmlReading, FormulaTextIsUnescapedAndLineEndsReadAsXmlReadsThem)
{
    // The formula uses named, decimal and hexadecimal entities and contains a raw CR LF inside a
    // string literal. B1 uses a CDATA section.
    std::string xml =
        sheetXml("<row r=\"1\"><c r=\"A1\"><f>IF(B1&lt;&gt;\"a&amp;b\",\"x\r\ny\",&#34;z&#x22;)</f></c>"
                 "<c r=\"B1\"><f><![CDATA[1<2]]></f></c></row>");
    // Entities are decoded, CR LF becomes a single LF as XML line-end handling requires, and CDATA
    // text is taken literally.
    EXPECT_THAT(list({{"S", xml}}), ElementsAre("S!A1=IF(B1<>\"a&b\",\"x\ny\",\"z\")", "S!B1=1<2"));
}

TEST_F(OoxmlReading, CellsWithoutAddressFollowTheirNeighbours)
{
    // The unaddressed cell after B2 takes the next column, C2. The unaddressed row after row 2
    // becomes row 3, and its first unaddressed cell becomes A3. B2 has no formula, so it is not
    // listed.
    std::string xml = sheetXml(R"(<row r="2"><c r="B2"/><c><f>1</f></c></row><row><c><f>2</f></c></row>)");
    EXPECT_THAT(list({{"S", xml}}), ElementsAre("S!C2=1", "S!A3=2"));
}

TEST_F(OoxmlReading, StrictNamespacesAndPrefixesReadAlike)
{
    // Strict namespaces with non-default prefixes (x, rel), short relationship ids and an absolute
    // workbook target, all of which must read as the transitional forms do.
    const std::string strictMain = "http://purl.oclc.org/ooxml/spreadsheetml/main";
    const std::string strictRel = "http://purl.oclc.org/ooxml/officeDocument/relationships";
    TestPackage package;
    package.add("[Content_Types].xml",
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    package.add("_rels/.rels", std::string("<Relationships xmlns=\"") + PackageRelNs +
                                   "\"><Relationship Id=\"a\" Type=\"" + strictRel +
                                   "/officeDocument\" Target=\"/xl/workbook.xml\"/></Relationships>");
    package.add("xl/workbook.xml", "<x:workbook xmlns:x=\"" + strictMain + "\" xmlns:rel=\"" + strictRel +
                                       "\"><x:sheets><x:sheet name=\"Données &amp; co\" sheetId=\"1\" "
                                       "rel:id=\"s\"/></x:sheets></x:workbook>");
    package.add("xl/_rels/workbook.xml.rels", std::string("<Relationships xmlns=\"") + PackageRelNs +
                                                  "\"><Relationship Id=\"s\" Type=\"" + strictRel +
                                                  "/worksheet\" Target=\"sheets/one.xml\"/></Relationships>");
    package.add("xl/sheets/one.xml",
                "<x:worksheet xmlns:x=\"" + strictMain +
                    "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:f>_xlfn.CONCAT(\"a\")</x:f>"
                    "</x:c></x:row></x:sheetData></x:worksheet>");
    std::string path = m_folder.write("Strict.xlsx", package);
    // The sheet name is unescaped and the _xlfn. prefix is dropped.
    EXPECT_THAT(listing(path), ElementsAre("Données & co!A1=CONCAT(\"a\")"));

    platform::ooxml::BuiltInApplication application;
    auto& book = application.open(path, false);
    // Lookup by name ignores case, including the non-ASCII É, and `name` returns the spelling
    // stored in the workbook.
    EXPECT_EQ(book.sheet("DONNÉES & CO").name(), "Données & co");
    // An unknown name throws an EngineError whose description names the sheet and the file path.
    try {
        book.sheet("Nowhere");
        FAIL() << "no such sheet";
    } catch (const EngineError& error) {
        EXPECT_EQ(std::string(error.description()), "there is no worksheet named 'Nowhere' in " + path);
    }
}

TEST_F(OoxmlReading, UsedRangeComesFromTheCellsNotFromAWrongDimension)
{
    // The dimension element claims A1:B2. C7 carries only a style, and E2 only a value.
    std::string xml = sheetXml(R"(<row r="7"><c r="C7" s="1"/></row><row r="2"><c r="E2"><v>1</v></c></row>)",
                               "", R"(<dimension ref="A1:B2"/>)");
    std::string path = m_folder.write("Range.xlsx", workbook({{"S", xml}, {"Empty", sheetXml("")}}));
    platform::ooxml::BuiltInApplication application;
    auto& book = application.open(path, false);
    // Row 7 comes from the styled but empty C7, and column 5 from E2, so the dimension is ignored.
    EXPECT_EQ(book.worksheet(1).lastRow(), 7);
    EXPECT_EQ(book.worksheet(1).lastColumn(), 5);
    // A sheet with no cells reports 0 for both its last row and its last column.
    EXPECT_EQ(book.worksheet(2).lastRow(), 0);
    EXPECT_EQ(book.worksheet(2).lastColumn(), 0);
}

TEST_F(OoxmlReading, ConstantsReadAsTheirText)
{
    // A1 is shared-string index 1, whose text is split over two runs. C1 is a boolean, D1 an
    // inline string, and E1 a formula with a cached value.
    std::string xml =
        sheetXml(R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1"><v>2.5</v></c>)"
                 R"(<c r="C1" t="b"><v>1</v></c><c r="D1" t="inlineStr"><is><t>in &amp; line</t></is></c>)"
                 R"(<c r="E1"><f>A1</f><v>x</v></c></row>)");
    auto package = workbook({{"S", xml}}, "", {{"rId7", "sharedStrings", "sharedStrings.xml"}});
    package.add("xl/sharedStrings.xml",
                std::string("<sst xmlns=\"") + MainNs +
                    "\"><si><t>zero</t></si><si><r><t>o</t></r><r><t>ne</t></r></si></sst>");
    platform::ooxml::BuiltInApplication application;
    auto& sheet = application.open(m_folder.write("Values.xlsx", package), false).worksheet(1);
    // Index 1 is the second shared string, so "o" and "ne" are joined into "one".
    EXPECT_EQ(sheet.formula(1, 1), "one");
    EXPECT_EQ(sheet.formula(1, 2), "2.5");
    EXPECT_EQ(sheet.formula(1, 3), "TRUE");
    EXPECT_EQ(sheet.formula(1, 4), "in & line");
    // A formula cell shows its formula, not its cached value "x".
    EXPECT_EQ(sheet.formula(1, 5), "=A1");
    // A cell outside anything written reads as an empty string.
    EXPECT_EQ(sheet.formula(9, 9), "");
    EXPECT_FALSE(sheet.hasFormula(1, 1));
    EXPECT_TRUE(sheet.hasFormula(1, 5));
}

TEST_F(OoxmlReading, StructuredReferencesDropTheTableNameOnlyInsideTheirTable)
{
    // Table Sales covers A1:B3, with columns Qty and Total.
    std::string table =
        std::string("<table xmlns=\"") + MainNs +
        R"(" id="1" name="Sales" displayName="Sales" ref="A1:B3"><tableColumns count="2">)"
        R"(<tableColumn id="1" name="Qty"/><tableColumn id="2" name="Total"/></tableColumns></table>)";
    // B2 lies inside the table and D2 outside it, and both hold the same formula text. The second
    // sheetXml argument adds the tableParts element.
    std::string xml = sheetXml(R"(<row r="2"><c r="B2"><f>Sales[[#This Row],[Qty]]*2</f></c>)"
                               R"(<c r="D2"><f>Sales[[#This Row],[Qty]]*2</f></c></row>)",
                               R"(<tableParts count="1"><tablePart r:id="rId1"/></tableParts>)");
    // The fifth field gives the sheet's own relationships as {type, target}, here to the table
    // part.
    auto package = workbook({{"S", xml, "worksheet", "", {{"table", "../tables/table1.xml"}}}});
    package.add("xl/tables/table1.xml", table);
    // "[[#This Row],[Qty]]" is shown as "[@Qty]" in both cells. The table name is dropped only in
    // B2, inside A1:B3.
    EXPECT_THAT(listing(m_folder.write("Table.xlsx", package)),
                ElementsAre("S!B2=[@Qty]*2", "S!D2=Sales[@Qty]*2"));
}

TEST_F(OoxmlReading, ExternalLinksShowTheWorkbookTheyPointTo)
{
    // The external link part refers through rId1 to the external workbook's path.
    std::string link = std::string("<externalLink xmlns=\"") + MainNs + "\" xmlns:r=\"" + RelNs +
                       "\"><externalBook r:id=\"rId1\"/></externalLink>";
    std::string linkRels =
        std::string("<Relationships xmlns=\"") + PackageRelNs + "\"><Relationship Id=\"rId1\" Type=\"" +
        RelNs +
        "/externalLinkPath\" Target=\"file:///C:\\dir\\Book.xlsx\" TargetMode=\"External\"/>"
        "</Relationships>";
    std::string xml = sheetXml(R"(<row r="1"><c r="A1"><f>[1]Sheet1!A1</f></c></row>)");
    // The extra workbook XML lists one external reference, so [1] in the formula refers to this
    // link.
    auto package =
        workbook({{"S", xml}}, R"(<externalReferences><externalReference r:id="rId5"/></externalReferences>)",
                 {{"rId5", "externalLink", "externalLinks/externalLink1.xml"}});
    package.add("xl/externalLinks/externalLink1.xml", link);
    package.add("xl/externalLinks/_rels/externalLink1.xml.rels", linkRels);
    EXPECT_THAT(listing(m_folder.write("Link.xlsx", package)),
                ElementsAre("S!A1='C:\\dir\\[Book.xlsx]Sheet1'!A1"));
}

TEST_F(OoxmlReading, TheWalkStopsWhenTheVisitorSaysSo)
{
    std::string xml = sheetXml(R"(<row r="1"><c r="A1"><f>1</f></c><c r="B1"><f>2</f></c></row>)");
    platform::ooxml::BuiltInApplication application;
    auto& sheet = application.open(m_folder.write("Stop.xlsx", workbook({{"S", xml}})), false).worksheet(1);
    int visits = 0;
    // The visitor returns whether the walk should go on. Here it returns false on the first call,
    // so B1 is never visited.
    sheet.forEachFormulaCell([&](const FormulaCell&) { return ++visits < 1; });
    EXPECT_EQ(visits, 1);
}

} // namespace
