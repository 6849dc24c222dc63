// A large worksheet part is scanned as it is inflated, a chunk at a time on a thread of its own,
// rather than inflated whole first. That path must give what reading the part whole gives: the
// same model and listing, and for a damaged part the same refusal (it gives up, and the part is
// read whole). Here the chunks are cut at every size that matters, and workbooks are listed
// both ways, good and damaged.

#include "SheetModelText.h"
#include "TestPackage.h"

#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"
#include "platform/spreadsheet/ooxml/WorksheetPart.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <sstream>

namespace {

using namespace platform::ooxml;
using namespace testpackage;

const std::string PartName = "xl/worksheets/sheet1.xml";
const std::vector<bool> Dynamic{true, false};

// A part's bytes handed over in chunks of a given size, each with its own buffer and headroom,
// as PartInflater hands them over.
class StringChunks final : public PartChunks
{
public:
    StringChunks(std::string_view bytes, std::size_t chunkSize, std::size_t headroom, bool intact = true)
        : m_headroom(headroom), m_intact(intact)
    {
        for (std::size_t at = 0; at < bytes.size(); at += chunkSize) {
            const std::string_view piece = bytes.substr(at, chunkSize);
            m_buffers.emplace_back(std::string(headroom, '#') + std::string(piece));
        }
    }

    std::size_t headroom() const override { return m_headroom; }
    Chunk take() override
    {
        if (m_taken == m_buffers.size())
            return {};
        std::string& buffer = m_buffers[m_taken++];
        return {buffer.data() + m_headroom, buffer.size() - m_headroom};
    }
    void give(Chunk chunk) override
    {
        // In the order taken, and never one not yet taken.
        EXPECT_LT(m_given, m_taken);
        EXPECT_EQ(chunk.data, m_buffers[m_given].data() + m_headroom);
        ++m_given;
    }
    bool intact() const override { return m_intact; }

private:
    std::vector<std::string> m_buffers;
    std::size_t m_headroom;
    bool m_intact;
    std::size_t m_taken = 0;
    std::size_t m_given = 0;
};

// What a scan gives: the model's description, "refused: " and the refusal, or (chunks only)
// "unsettled", when the part is to be read whole.
std::string whole(std::string_view xml)
{
    try {
        return describe(scanWorksheet(xml, PartName, Dynamic));
    } catch (const Refusal& refusal) {
        return std::string("refused: ") + refusal.what();
    }
}

std::string chunked(std::string_view xml, std::size_t chunkSize, std::size_t headroom, bool intact = true)
{
    StringChunks chunks(xml, chunkSize, headroom, intact);
    try {
        const std::optional<SheetModel> model = scanWorksheetChunks(chunks, xml.size(), PartName, Dynamic);
        return model ? describe(*model) : "unsettled";
    } catch (const Refusal& refusal) {
        return std::string("refused: ") + refusal.what();
    }
}

std::string sheet(const std::string& sheetData)
{
    return sheetXml(sheetData, "<mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells>",
                    R"(<dimension ref="A1:C3"/>)");
}

// Each cell, row and tag of these is shorter than 200 bytes, the least headroom used below (the
// chunks are at least that long, as PartInflater's are).
const char* const Sheets[] = {
    // As spreadsheet applications write them, with text that is not ASCII.
    R"(<row r="1" spans="1:3"><c r="A1" s="1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f><v>2</v></c>)"
    R"(<c r="C1" t="str"><f>"é€𝄞"&amp;"b"</f><v>ab</v></c></row><row r="2"><c r="A2"/><c r="B2"><f t="shared" si="0"/>)"
    R"(<v>4</v></c><c r="C2" t="inlineStr"><is><t>x &lt; y ü</t></is></c></row><row r="3"><c r="B3"><f t="shared" si="0"/></c></row>)",
    // Arrays, dynamic arrays, data tables.
    R"(<row r="1"><c r="A1"><f t="array" ref="A1:B2">{1,2;3,4}</f></c><c r="C1" cm="1"><f t="array" ref="C1:C4">)"
    R"(SEQUENCE(4)</f></c></row><row r="3"><c r="A3" cm="2"><f t="array" ref="A3">1</f></c><c r="B3">)"
    R"(<f t="dataTable" ref="B3:C4" dt2D="1" dtr="1" r1="A&amp;1" r2="B1"/></c><c r="D3"><f t="dataTable" )"
    R"(ref="D3:D4" dtr="true" r1="E1"/></c></row>)",
    // What the quick path leaves to the general path: a cell's <f> attributes are used at its
    // end tag, which may come in a later chunk than they did.
    R"(<row r="1"><x:c r="A1" xmlns:x="urn:x"><x:f>1</x:f></x:c><c r="B1"><!-- note --><f>2</f></c>)"
    R"(<c r="C1"><f><![CDATA[3<4]]></f></c><c r = "E1" ><f >7</f ></c ><c r='F1'><f t='shared' si='1' )"
    R"(ref='F1:F2'>8</f><!-- a comment that is long enough to come after a chunk's end --></c>)"
    R"(<c r="G1"><extLst><ext/></extLst><f t="array" ref="G1:G2">9</f><!-- and so on --></c></row>)"
    R"(<row r="2"><c r="F2"><f t="shared" si="1"/></c></row><x:row r="3" xmlns:x="urn:x"><c r="A3"><f>12</f></c></x:row>)"
    R"(<row><c><f>&#x41;&#66;</f></c><c/></row>)",
};

TEST(WorksheetChunks, GiveTheModelOfTheWholePartWhereverTheChunksEnd)
{
    for (const char* data : Sheets) {
        for (const std::string& xml : {sheet(data), "\xEF\xBB\xBF" + sheet(data)}) {
            const std::string expected = whole(xml);
            ASSERT_EQ(expected.rfind("refused", 0), std::string::npos) << expected;
            for (std::size_t headroom : {std::size_t{200}, std::size_t{300}, std::size_t{1000}})
                for (std::size_t size = headroom; size < xml.size() + 2; ++size)
                    ASSERT_EQ(chunked(xml, size, headroom), expected) << size << ' ' << headroom << '\n'
                                                                      << xml;
        }
    }
}

// A damaged part gives no model of its own: the refusal the whole part gives, or none (read it
// whole).
TEST(WorksheetChunks, NeverSettleADamagedPartOtherwiseThanTheWholePart)
{
    auto expectAlike = [](const std::string& xml, std::size_t size) {
        const std::string expected = whole(xml);
        const std::string got = chunked(xml, size, 200);
        if (got != "unsettled") {
            ASSERT_EQ(got, expected) << size << '\n' << xml;
        }
    };
    for (const char* data : Sheets) {
        const std::string xml = sheet(data);
        for (std::size_t cut = 3; cut < xml.size(); cut += 3)
            expectAlike(xml.substr(0, cut), 200 + cut % 7);
        for (std::size_t at = xml.find("<sheetData>"); at < xml.size(); at += 2)
            for (char c : std::string("<>&/\"\xFF\x01"))
                expectAlike(xml.substr(0, at) + c + xml.substr(at + 1), 200 + at % 50);
    }
    // A shared child without its master is refused from the whole model, alike.
    const std::string orphan = sheet(R"(<row r="1"><c r="A1"><f t="shared" si="4"/></c></row>)");
    EXPECT_EQ(chunked(orphan, 210, 200), whole(orphan));
    EXPECT_NE(whole(orphan).find("uses a shared formula that the sheet never defines"), std::string::npos);
    // A character XML does not allow anywhere, even after the first fault: the whole part's
    // refusal names the character, so the chunks do not settle it.
    const std::string late = sheet(R"(<row r="1"><c r="A1"><f>1</f></row><row r="2"><c r="A2"><f>)"
                                   "\x01</f></c></row>");
    EXPECT_EQ(chunked(late, 210, 200), "unsettled");
    EXPECT_NE(whole(late).find("the disallowed character U+0001"), std::string::npos) << whole(late);
}

TEST(WorksheetChunks, DoNotSettleAPartThatDidNotInflateWhole)
{
    const std::string xml = sheet(Sheets[0]);
    EXPECT_EQ(chunked(xml, 250, 200, false), "unsettled");
    // The chunks end before the stated size, or run past it.
    StringChunks shorter(xml, 250, 200);
    EXPECT_FALSE(scanWorksheetChunks(shorter, xml.size() + 1, PartName, Dynamic));
    StringChunks longer(xml, 250, 200);
    EXPECT_FALSE(scanWorksheetChunks(longer, xml.size() - 1, PartName, Dynamic));
    // A tag longer than the headroom is left to the whole read.
    EXPECT_EQ(
        chunked(sheet("<row r=\"1\"><c r=\"A1\"><f>" + std::string(300, '1') + "</f></c></row>"), 500, 200),
        "unsettled");
}

// A scan for the formulas leaves out the records of the cells that hold none, except those an
// array formula or a data table covers, which show its formula; everything else is what the
// full scan gives, on every path.
TEST(WorksheetChunks, AScanForTheFormulasLeavesOutOnlyTheConstants)
{
    // Rows out of order around an array, as well as the usual sheets.
    const std::string outOfOrder =
        R"(<row r="3"><c r="A3"><f t="array" ref="A3:B4">1</f></c><c r="C3"><v>5</v></c>)"
        R"(</row><row r="1"><c r="A1"><v>1</v></c></row><row r="4"><c r="B4"><v>2</v></c>)"
        R"(<c r="C4"/></row><row r="2"><c r="B2"><f>A1</f></c><c r="C2"><v>3</v></c></row>)"
        R"(<row r="9"><c r="Z9"><v>7</v></c></row>)";
    std::vector<std::string> parts;
    for (const char* data : Sheets)
        parts.push_back(sheet(data));
    parts.push_back(sheet(outOfOrder));
    for (const std::string& xml : parts) {
        const std::string want = describe(formulaView(scanWorksheet(xml, PartName, Dynamic)));
        EXPECT_EQ(describe(scanWorksheet(xml, PartName, Dynamic, false)), want) << xml;
        EXPECT_EQ(describe(scanWorksheetGeneral(xml, PartName, Dynamic, false)), want) << xml;
        // Cells out of order are left to the full scan, which finds an address held twice.
        const bool inOrder = &xml != &parts.back();
        for (std::size_t size : {std::size_t{200}, std::size_t{257}, xml.size()}) {
            StringChunks chunks(xml, size, 200);
            const std::optional<SheetModel> model =
                scanWorksheetChunks(chunks, xml.size(), PartName, Dynamic, false);
            ASSERT_EQ(model.has_value(), inOrder) << size;
            if (model) {
                EXPECT_EQ(describe(*model), want) << size;
            }
        }
    }
    // A constant held twice is refused as the full scan refuses it, never listed.
    const std::string twice = sheet(R"(<row r="1"><c r="A1"><f>1</f></c><c r="B1"><v>1</v></c></row>)"
                                    R"(<row r="1"><c r="B1"><v>2</v></c></row>)");
    EXPECT_NE(whole(twice).find("holds the cell B1 twice"), std::string::npos) << whole(twice);
    try {
        scanWorksheet(twice, PartName, Dynamic, false);
        ADD_FAILURE() << "not refused";
    } catch (const Refusal& refusal) {
        EXPECT_EQ(std::string("refused: ") + refusal.what(), whole(twice));
    }
    StringChunks chunks(twice, 200, 200);
    EXPECT_FALSE(scanWorksheetChunks(chunks, twice.size(), PartName, Dynamic, false));
    // The cells of the out-of-order array stay, with their own spans; those of no range go.
    const SheetModel model = scanWorksheet(parts.back(), PartName, Dynamic, false);
    std::string kept;
    for (const CellRecord& c : model.cells)
        kept += cellAddress(c.row, c.column) + (c.begin < c.end ? " " : "- ");
    EXPECT_EQ(kept, "B2 A3 B3- A4- B4 ");
    EXPECT_EQ(model.lastRow, 9);
    EXPECT_EQ(model.lastColumn, 26);
}

// A sheet of `rows` rows of three cells: a shared group, a normal formula, a value.
std::string bigSheet(int rows, const std::string& tail = "")
{
    std::string data;
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        data += "<row r=\"" + n + "\"><c r=\"A" + n + "\">" +
                (r == 1 ? "<f t=\"shared\" ref=\"A1:A" + std::to_string(rows) + "\" si=\"0\">B1*2</f>"
                        : "<f t=\"shared\" si=\"0\"/>") +
                "<v>1</v></c><c r=\"B" + n + "\"><f>SUM(C1:C" + n + ")</f></c><c r=\"C" + n + "\"><v>" + n +
                "</v></c></row>";
    }
    return sheetXml(data + tail);
}

TEST(PartInflater, HandsOverThePartAsReadGivesIt)
{
    const std::string xml = bigSheet(3000);
    std::unique_ptr<Package> package = Package::fromBytes(workbook({{"S", xml}}).bytes());
    const ZipEntry& entry = *package->find(PartName);
    ASSERT_TRUE(PartInflater::suits(*package, entry));
    for (std::size_t size : {std::size_t{1000}, std::size_t{4096}, std::size_t{1} << 20}) {
        PartInflater inflater(*package, entry, size);
        std::string got;
        for (PartChunks::Chunk chunk = inflater.take(); chunk.size != 0; chunk = inflater.take()) {
            EXPECT_LE(chunk.size, size);
            got.append(chunk.data, chunk.size);
            inflater.give(chunk);
        }
        EXPECT_TRUE(inflater.intact());
        EXPECT_TRUE(got == xml);
    }
    // Left half-way (a fault in the scan): the thread ends with the object.
    PartInflater abandoned(*package, entry, 1000);
    EXPECT_EQ(abandoned.take().size, 1000u);
}

TEST(PartInflater, EndsEarlyAndNotIntactOnDamage)
{
    const std::string good = workbook({{"S", bigSheet(2000)}}).bytes();
    const ZipRecord record = zipRecord(good, PartName);
    const std::size_t data = record.local + 30 + PartName.size() + (zipU32(good, record.local + 28) & 0xFFFF);
    std::string badCrc = good;
    zipSet32(badCrc, record.central + 16, zipU32(good, record.central + 16) ^ 1);
    std::string badData = good;
    for (std::size_t i = data + 2000; i < data + 2100; ++i)
        badData[i] = static_cast<char>(badData[i] ^ 0x5A);
    std::string shorter = good; // the entry states one byte more than the part inflates to
    zipSet32(shorter, record.central + 24, zipU32(good, record.central + 24) + 1);
    std::string longer = good;
    zipSet32(longer, record.central + 24, zipU32(good, record.central + 24) - 1);
    for (const std::string* bytes : {&badCrc, &badData, &shorter, &longer}) {
        std::unique_ptr<Package> package = Package::fromBytes(*bytes);
        const ZipEntry& entry = *package->find(PartName);
        PartInflater inflater(*package, entry, 4096);
        std::size_t total = 0;
        for (PartChunks::Chunk chunk = inflater.take(); chunk.size != 0; chunk = inflater.take()) {
            total += chunk.size;
            inflater.give(chunk);
        }
        EXPECT_FALSE(inflater.intact()) << total;
        EXPECT_LE(total, entry.size);
    }
}

// The listing of a workbook, read through the built-in engine: every formula cell of every
// sheet, or the description of the first failure.
std::string listing(const std::string& path)
{
    std::string out;
    try {
        BuiltInApplication application;
        platform::spreadsheet::Workbook& book = application.open(path, false);
        for (std::int32_t i = 1; i <= book.worksheetCount(); ++i) {
            platform::spreadsheet::Worksheet& sheet = book.worksheet(i);
            out += sheet.name() + " last " + std::to_string(sheet.lastRow()) + "\n";
            sheet.forEachFormulaCell([&](const platform::spreadsheet::FormulaCell& cell) {
                out +=
                    std::to_string(cell.row) + "," + std::to_string(cell.column) + " " + cell.formula + "\n";
                return true;
            });
            out += "constant " + sheet.formula(7, 3) + "\n";
        }
    } catch (const platform::spreadsheet::EngineError& error) {
        out += std::string("failed: ") + error.description();
    }
    return out;
}

// Lists the workbook with every worksheet part read whole, then with each scanned as it is
// inflated; both must be the same.
void expectListedAlike(const std::string& path, const std::string& expectedFailure = "")
{
    setStreamedPartSize(std::numeric_limits<std::uint64_t>::max());
    const std::string expected = listing(path);
    setStreamedPartSize(1);
    const std::string got = listing(path);
    setStreamedPartSize(2u << 20);
    EXPECT_TRUE(got == expected) << got.substr(0, 2000) << "\n----\n" << expected.substr(0, 2000);
    if (expectedFailure.empty())
        EXPECT_EQ(expected.find("failed: "), std::string::npos) << expected.substr(expected.find("failed: "));
    else
        EXPECT_NE(expected.find("failed: cannot open " + path + ": " + expectedFailure), std::string::npos)
            << expected.substr(std::min(expected.size(), expected.find("failed: ")));
}

TEST(WorksheetChunks, ListTheWorkbookAsTheWholeReadDoes)
{
    TempFolder folder;
    expectListedAlike(folder.write("Good.xlsx", workbook({{"Big", bigSheet(4000)},
                                                          {"General", sheetXml(Sheets[2])},
                                                          {"Arrays", sheetXml(Sheets[1])},
                                                          {"Small", sheet(Sheets[0])},
                                                          {"Bom", "\xEF\xBB\xBF" + bigSheet(50)}})));
}

TEST(WorksheetChunks, RefuseADamagedPartAsTheWholeReadDoes)
{
    TempFolder folder;
    const std::string part = "xl/worksheets/sheet2.xml";
    auto damaged = [&](const std::string& name, const std::string& xml) {
        return folder.write(name, workbook({{"First", bigSheet(10)}, {"Second", xml}}));
    };
    // The XML: cut off, a fault early and a disallowed character late, a shared child without
    // its master.
    std::string cut = bigSheet(3000);
    cut.resize(cut.size() * 2 / 3);
    expectListedAlike(damaged("Cut.xlsx", cut),
                      "it is damaged: the part " + part + " is not well-formed XML");
    expectListedAlike(
        damaged(
            "Late.xlsx",
            bigSheet(3000, "<row r=\"9000\"><c r=\"A9000\"><f>\x01</f></c></row>").replace(600, 4, "<c/>")),
        "it is damaged: the part " + part + " is not well-formed XML (the disallowed character U+0001");
    expectListedAlike(damaged("Orphan.xlsx", bigSheet(3000, "<row r=\"9000\"><c r=\"A9000\"><f t=\"shared\" "
                                                            "si=\"7\"/></c></row>")),
                      "it is damaged: in the part " + part +
                          ", the cell A9000 uses a shared formula that the sheet never defines");

    // The zip: a CRC that does not match, damaged deflate data.
    const std::string good = workbook({{"First", bigSheet(10)}, {"Second", bigSheet(3000)}}).bytes();
    const ZipRecord record = zipRecord(good, part);
    std::string badCrc = good;
    zipSet32(badCrc, record.central + 16, zipU32(good, record.central + 16) ^ 1);
    expectListedAlike(folder.writeBytes("Crc.xlsx", badCrc),
                      "it is damaged: the part " + part + " fails its checksum (CRC error)");
    std::string badData = good;
    const std::size_t data = record.local + 30 + part.size() + (zipU32(good, record.local + 28) & 0xFFFF);
    for (std::size_t i = data + 3000; i < data + 3100; ++i)
        badData[i] = static_cast<char>(badData[i] ^ 0x5A);
    expectListedAlike(folder.writeBytes("Data.xlsx", badData), "it is damaged: the part " + part);
}

// A large sheet listed through the scan as it is inflated keeps no record of its constants. The
// same workbook then edits constants and saves: the edit finds the cells the listing left out
// (one that nothing reads, checked against the reading side's record of it, and one whose
// dependents lose their cached values).
TEST(WorksheetChunks, AnEditAfterTheListingFindsTheConstantsTheListingLeftOut)
{
    TempFolder folder;
    const std::string path = folder.write(
        "Listed.xlsx", workbook({{"Big", bigSheet(3000, R"(<row r="3001"><c r="D3001"><v>5</v></c></row>)")},
                                 {"Other", bigSheet(3000)}}));
    setStreamedPartSize(1);
    {
        BuiltInApplication application;
        platform::spreadsheet::Workbook& book = application.open(path, false);
        for (std::int32_t i = 1; i <= 2; ++i) {
            platform::spreadsheet::Worksheet& sheet = book.worksheet(i);
            std::size_t formulas = 0;
            sheet.forEachFormulaCell(
                [&](const platform::spreadsheet::FormulaCell&) { return ++formulas, true; });
            EXPECT_EQ(formulas, 6000u);
            EXPECT_FALSE(dynamic_cast<OoxmlWorksheet&>(sheet).model().valueCells);
            EXPECT_FALSE(sheet.hasFormula(7, 3));
            EXPECT_EQ(sheet.formula(7, 3), "7");
        }
        book.worksheet(1).setFormula("D3001", "6");
        book.worksheet(2).setFormula("C7", "70");
        book.save();
    }
    setStreamedPartSize(2u << 20);
    const std::unique_ptr<Package> saved = Package::openFile(path);
    EXPECT_NE(saved->read(PartName).find(R"(<c r="D3001"><v>6</v></c>)"), std::string::npos);
    const std::string other = saved->read("xl/worksheets/sheet2.xml");
    EXPECT_NE(other.find(R"(<c r="C7"><v>70</v></c>)"), std::string::npos);
    // A7 = B7*2 and B7 = SUM(C1:C7): A7 loses its value, A6 (from B6, C1:C6) keeps it.
    EXPECT_NE(other.find(R"(<c r="A7"><f t="shared" si="0"/></c>)"), std::string::npos);
    EXPECT_NE(other.find(R"(<c r="A6"><f t="shared" si="0"/><v>1</v></c>)"), std::string::npos);
    BuiltInApplication application;
    EXPECT_EQ(application.open(path, false).worksheet(1).formula(3001, 4), "6");
}

// A sheet of many cells is converted to display forms on two threads: the rows come in order,
// each as formula() gives it, and a visitor that stops the walk stops it.
TEST(WorksheetChunks, ManyCellsAreHandedOnInOrderWhileASecondThreadConverts)
{
    TempFolder folder;
    // 90,000 cells, 60,000 formulas.
    const std::string good = folder.write("Many.xlsx", workbook({{"S", bigSheet(30000)}}));

    BuiltInApplication application;
    platform::spreadsheet::Worksheet& sheet = application.open(good, false).worksheet(1);
    std::int32_t row = 1, column = 1;
    std::size_t count = 0;
    std::vector<std::string> shown;
    // A slow visitor: the second thread converts nearly every block.
    sheet.forEachFormulaCell([&](const platform::spreadsheet::FormulaCell& cell) {
        EXPECT_TRUE(cell.row == row && cell.column == column) << cell.row << ',' << cell.column;
        EXPECT_EQ(cell.formula, sheet.formula(cell.row, cell.column));
        shown.push_back(cell.formula);
        column = column == 1 ? 2 : 1;
        row += column == 1 ? 1 : 0;
        ++count;
        return true;
    });
    EXPECT_EQ(count, 60000u);
    // A quick one: the caller converts blocks too while it waits for the thread's.
    std::vector<std::string> again;
    sheet.forEachFormulaCell([&](const platform::spreadsheet::FormulaCell& cell) {
        again.push_back(cell.formula);
        return true;
    });
    EXPECT_TRUE(again == shown);
    // A walk stopped by its visitor stops.
    count = 0;
    sheet.forEachFormulaCell([&](const platform::spreadsheet::FormulaCell&) { return ++count < 30000; });
    EXPECT_EQ(count, 30000u);
}

} // namespace
