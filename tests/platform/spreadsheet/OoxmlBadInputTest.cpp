// Every kind of bad input fails with its own description naming the file, and never stops the
// next workbook. A bad package fails Open; a damaged worksheet part fails the first read of that
// sheet's cells (and every later one) with the same description, since Open does not scan it.

#include "TestPackage.h"

#include "platform/spreadsheet/EngineChoice.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

using namespace testpackage;
using platform::spreadsheet::EngineError;

// One formula cell, A1 = 1+1, which reads back as "=1+1"; a valid sheet for the damaged and the
// good packages.
std::string simpleSheet()
{
    return sheetXml(R"(<row r="1"><c r="A1"><f>1+1</f></c></row>)");
}

// Writes the given 8-byte signature, pads it with zeros to 1024 bytes and pads again to 4096. The
// encrypted form also writes "EncryptedPackage" with each character followed by a zero byte.
// Without that name the same file stands for the binary .xls case.
std::string compoundFile(bool encrypted)
{
    std::string bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    bytes.resize(1024, '\0');
    if (encrypted)
        for (char c : std::string("EncryptedPackage"))
            bytes += std::string(1, c) + '\0';
    bytes.resize(4096, '\0');
    return bytes;
}

enum class FailsAt { Open, FirstRead };

struct BadInput
{
    const char* name;
    // Writes the bad file into the folder and returns its path.
    std::function<std::string(TempFolder&)> make;
    std::string reason; // what follows "cannot open PATH: "
    // FirstRead: the damage is in the part of the workbook's one worksheet, "S".
    FailsAt when = FailsAt::Open;
};

// Puts a DTD declaring nested entities before a sheet whose formula uses them. The substr drops as
// many leading characters of sheetXml's output as the standard XML declaration has, plus one, so
// that the only prolog left is this declaration and DTD.
std::string entityBomb()
{
    return R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">]>)" +
           sheetXml(R"(<row r="1"><c r="A1"><f>&lol2;</f></c></row>)")
               .substr(std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)").size() + 1);
}

// A worksheet whose cells could be looked for in two places: a reader and an edit could take
// different ones.
const std::string TwoSheetData =
    std::string("<worksheet xmlns=\"") + MainNs +
    "\"><sheetData ref=\"A1:C1\"/><sheetData><row r=\"2\"><c r=\"A2\"><f>1</f></c>"
    "</row></sheetData></worksheet>";
// The sheetData sits inside sheetViews instead of directly under worksheet.
const std::string NestedSheetData = std::string("<worksheet xmlns=\"") + MainNs +
                                    "\"><sheetViews><sheetData><row r=\"1\"><c r=\"A1\"><f>1</f></c></row>"
                                    "</sheetData></sheetViews></worksheet>";

// Each entry makes one kind of bad file. Its reason is the exact text expected after "cannot open
// PATH: ", and when says whether Open or the first read of sheet S must fail.
const BadInput BadInputs[] = {
    {"Missing", [](TempFolder& f) { return f.path("Nowhere.xlsx").string(); }, "the file does not exist"},
    {"Folder",
     [](TempFolder& f) {
         std::filesystem::create_directory(f.path("Folder.xlsx"));
         return f.path("Folder.xlsx").string();
     },
     "it is a folder, not a workbook file"},
    {"NamedPipe",
     [](TempFolder& f) {
         // mkfifo creates a named pipe at the path, so the engine meets a file that is neither
         // regular nor a folder.
         const std::string path = f.path("Pipe.xlsx").string();
         ::mkfifo(path.c_str(), 0644);
         return path;
     },
     "it is a named pipe (FIFO), not a workbook file"},
    {"Device", [](TempFolder&) { return std::string("/dev/null"); }, "it is a device, not a workbook file"},
    {"Empty", [](TempFolder& f) { return f.writeBytes("Empty.xlsx", ""); },
     "it is empty (0 bytes), not a workbook"},
    {"NotZip", [](TempFolder& f) { return f.writeBytes("Text.xlsx", "just some text"); },
     "it is not a workbook (not a zip package)"},
    {"SelfExtractorPrefix",
     [](TempFolder& f) {
         // The text before the bytes of a valid package leaves the zip's end record intact but
         // puts data ahead of the first entry.
         return f.writeBytes("Sfx.xlsx", "MZ\x90 program" + workbook({{"S", simpleSheet()}}).bytes());
     },
     "it holds data before the zip package (a self-extracting archive?), which the engine does not read"},
    {"TextEndingInAnEndRecord",
     [](TempFolder& f) {
         // An end record alone, its directory size pointing at no directory record.
         std::string end("PK\x05\x06", 4);
         // Signature, eight zero bytes, a four-byte directory size and six zero bytes make 4 + 8 +
         // 4 + 6 = 22 bytes, the size of a zip end record with no comment. Only the directory size
         // is nonzero.
         end += std::string(8, '\0') + std::string("\x2E\0\0\0", 4) + std::string(6, '\0');
         return f.writeBytes("Tail.xlsx", std::string(100, 'x') + end);
     },
     "it is not a workbook (not a zip package)"},
    {"Encrypted", [](TempFolder& f) { return f.writeBytes("Secret.xlsx", compoundFile(true)); },
     "it is encrypted (password-protected)"},
    {"BinaryXls", [](TempFolder& f) { return f.writeBytes("Old.xlsx", compoundFile(false)); },
     "it is a binary Excel 97-2003 workbook (.xls), which the built-in engine does not read; the desktop "
     "engine, LibreOffice (Debian package libreoffice-calc-nogui), opens it"},
    {"BinaryXlsb",
     [](TempFolder& f) {
         // Drops the XML workbook part and points the root relationship at a binary workbook part,
         // the layout of an .xlsb package.
         TestPackage p = workbook({{"S", simpleSheet()}});
         p.remove("xl/workbook.xml");
         p.set("_rels/.rels", std::string("<Relationships xmlns=\"") + PackageRelNs +
                                  "\"><Relationship Id=\"rId1\" Type=\"" + RelNs +
                                  "/officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>");
         p.add("xl/workbook.bin", "\x83\x01\x00");
         return f.write("Binary.xlsb", p);
     },
     "it is an Excel binary workbook (.xlsb), which the built-in engine does not read; the desktop engine, "
     "LibreOffice (Debian package libreoffice-calc-nogui), opens it"},
    {"Truncated",
     [](TempFolder& f) {
         std::string bytes = workbook({{"S", simpleSheet()}}).bytes();
         // The second half holds the zip's central directory and end record, so cutting the file
         // in half removes both.
         return f.writeBytes("Cut.xlsx", bytes.substr(0, bytes.size() / 2));
     },
     "it is damaged: the zip package is truncated (its directory is missing)"},
    {"CrcDamaged",
     [](TempFolder& f) {
         TestPackage p = workbook({{"S", simpleSheet()}});
         p.remove("xl/worksheets/sheet1.xml");
         p.add("xl/worksheets/sheet1.xml", simpleSheet(), true);
         std::string bytes = p.bytes();
         // One byte of the sheet's stored formula text is changed without updating the entry's
         // checksum. Open does not read sheet parts, so the error comes at the first read.
         std::size_t at = bytes.find("1+1");
         bytes[at] = '2';
         return f.writeBytes("Crc.xlsx", bytes);
     },
     "it is damaged: the part xl/worksheets/sheet1.xml fails its checksum (CRC error)", FailsAt::FirstRead},
    {"NoWorkbookPart",
     [](TempFolder& f) {
         TestPackage p;
         // A valid zip whose only part is a properties part, with no workbook part or
         // relationships.
         p.add("docProps/app.xml", "<Properties/>");
         return f.write("Hollow.xlsx", p);
     },
     "it is damaged or not a workbook: the package has no workbook part"},
    {"BrokenSheetXml",
     [](TempFolder& f) {
         // The </row> end tag comes while <c> is still open.
         return f.write("Broken.xlsx", workbook({{"S", sheetXml(R"(<row r="1"><c r="A1"><f>1</f></row>)")}}));
     },
     "it is damaged: the part xl/worksheets/sheet1.xml is not well-formed XML (the end tag </row> does not "
     "match <c> at byte 251)",
     FailsAt::FirstRead},
    {"InvalidUtf8InSheet",
     [](TempFolder& f) {
         // The byte 0xFF never occurs in valid UTF-8.
         return f.write("Bytes.xlsx",
                        workbook({{"S", sheetXml("<row r=\"1\"><c r=\"A1\"><f>\"a\xFF\"</f></c></row>")}}));
     },
     "it is damaged: the part xl/worksheets/sheet1.xml is not well-formed XML (invalid UTF-8 at byte 248)",
     FailsAt::FirstRead},
    {"NulInSheet",
     [](TempFolder& f) {
         // The length 26 takes the literal up to and including the "a" after the quote. The NUL is
         // appended as its own string, because a NUL inside the literal would end the const char*
         // there.
         return f.write("Nul.xlsx",
                        workbook({{"S", sheetXml(std::string("<row r=\"1\"><c r=\"A1\"><f>\"a", 26) +
                                                 std::string(1, '\0') + "\"</f></c></row>")}}));
     },
     "it is damaged: the part xl/worksheets/sheet1.xml is not well-formed XML (the disallowed character "
     "U+0000 at byte 248)",
     FailsAt::FirstRead},
    {"InvalidUtf8InSheetName",
     [](TempFolder& f) {
         // The sheet name is stored in xl/workbook.xml, so this damage fails Open rather than a
         // sheet read.
         return f.write("Name.xlsx", workbook({{"S\xC0\xAF", simpleSheet()}}));
     },
     "it is damaged: the part xl/workbook.xml is not well-formed XML (invalid UTF-8 at byte 214)"},
    {"BrokenWorkbookXml",
     [](TempFolder& f) {
         TestPackage p = workbook({{"S", simpleSheet()}});
         p.set("xl/workbook.xml", "<workbook><sheets>");
         return f.write("BrokenBook.xlsx", p);
     },
     "it is damaged: the part xl/workbook.xml is not well-formed XML (Start-end tags mismatch at byte 17)"},
    {"ZipBomb",
     [](TempFolder& f) {
         TestPackage p = workbook({{"S", simpleSheet()}});
         // The 24 MiB (24u << 20 = 25,165,824 bytes) of spaces after the sheet XML make the part
         // inflate far beyond its compressed size.
         p.add("xl/media/zeros.bin", "");
         p.set("xl/worksheets/sheet1.xml", simpleSheet() + std::string(24u << 20, ' '));
         return f.write("Bomb.xlsx", p);
     },
     "the part xl/worksheets/sheet1.xml inflates to an absurd size (a zip bomb?); it is not read",
     FailsAt::FirstRead},
    {"EntityBombInSheet",
     [](TempFolder& f) {
         // The expected byte 21 is where "<!DOCTYPE" starts, right after the 21-character
         // declaration <?xml version="1.0"?>.
         return f.write("Lol.xlsx", workbook({{"S", entityBomb()}}));
     },
     "it is damaged: the part xl/worksheets/sheet1.xml is not well-formed XML (a document type declaration "
     "(DTD, which workbooks never have) at byte 21)",
     FailsAt::FirstRead},
    {"EntityBombInWorkbook",
     [](TempFolder& f) {
         TestPackage p = workbook({{"S", simpleSheet()}});
         // A DTD in the workbook part is found while opening, so it fails Open with a description
         // of its own.
         p.set("xl/workbook.xml", R"(<!DOCTYPE w [<!ENTITY a "aaaa">]><workbook><sheets/></workbook>)");
         return f.write("LolBook.xlsx", p);
     },
     "the part xl/workbook.xml holds a document type declaration (DTD), which workbooks never have; it is "
     "not "
     "read"},
    {"UndefinedEntity",
     [](TempFolder& f) {
         return f.write("Entity.xlsx",
                        workbook({{"S", sheetXml(R"(<row r="1"><c r="A1"><f>&x;</f></c></row>)")}}));
     },
     "it is damaged: the part xl/worksheets/sheet1.xml is not well-formed XML (a reference to the undefined "
     "entity '&x;' at byte 246)",
     FailsAt::FirstRead},
    {"SecondSheetData",
     [](TempFolder& f) {
         return f.write("Two.xlsx", workbook({{"S", TwoSheetData}}));
     },
     "it is damaged: the part xl/worksheets/sheet1.xml holds a second sheetData element (at byte " +
         std::to_string(TwoSheetData.find("<sheetData>")) + ")",
     FailsAt::FirstRead},
    {"SheetDataOutOfPlace",
     [](TempFolder& f) {
         return f.write("Nested.xlsx", workbook({{"S", NestedSheetData}}));
     },
     "it is damaged: the part xl/worksheets/sheet1.xml holds a sheetData element outside its place (at "
     "byte " +
         std::to_string(NestedSheetData.find("<sheetData>")) + ")",
     FailsAt::FirstRead},
    {"BackslashNames",
     [](TempFolder& f) {
         TestPackage p;
         // An entry name with a backslash, where package part names use forward slashes.
         p.add("xl\\workbook.xml", "<workbook/>");
         return f.write("Backslash.xlsx", p);
     },
     "it is damaged: its zip entry names use backslashes (such as xl\\workbook.xml), which the package "
     "format "
     "does not allow"},
    {"HugeArrayRange",
     [](TempFolder& f) {
         // A1:XFD1000 spans 16,384 columns by 1000 rows, 16,384,000 cells, which is more than the
         // 4,000,000 the expected description allows.
         return f.write(
             "Huge.xlsx",
             workbook(
                 {{"S", sheetXml(R"(<row r="1"><c r="A1"><f t="array" ref="A1:XFD1000">1</f></c></row>)")}}));
     },
     "its array formulas or data tables cover more than 4,000,000 cells, more than the engine holds",
     FailsAt::FirstRead},
    {"MissingSheetPart",
     [](TempFolder& f) {
         TestPackage p = workbook({{"Gone", simpleSheet()}});
         // The workbook still lists the sheet Gone, but its part is gone, which fails Open even
         // though other sheet damage waits for a read.
         p.remove("xl/worksheets/sheet1.xml");
         return f.write("Gone.xlsx", p);
     },
     "it is damaged: the part of the sheet 'Gone' is missing"},
    {"SheetOfAMissingRelationship",
     [](TempFolder& f) {
         TestPackage p = workbook({{"S", simpleSheet()}});
         // The second sheet's relationship id rId42 has no entry in the workbook part's
         // relationships.
         p.set("xl/workbook.xml",
               std::string("<workbook xmlns=\"") + MainNs + "\" xmlns:r=\"" + RelNs +
                   "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                   "<sheet name=\"Lost\" sheetId=\"2\" r:id=\"rId42\"/></sheets></workbook>");
         return f.write("Lost.xlsx", p);
     },
     "it is damaged: the sheet 'Lost' refers to the relationship rId42, which the workbook part does not "
     "have"},
    {"DuplicateEntries",
     [](TempFolder& f) {
         TestPackage p = workbook({{"S", simpleSheet()}});
         // Part names are compared without regard to case, so this name collides with
         // xl/worksheets/sheet1.xml, and the two copies hold different formulas.
         p.add("XL/Worksheets/Sheet1.xml", sheetXml(R"(<row r="1"><c r="A1"><f>2+2</f></c></row>)"));
         return f.write("Twice.xlsx", p);
     },
     "it is damaged: its zip package holds the part XL/Worksheets/Sheet1.xml twice, and which copy counts "
     "cannot be known"},
    {"OverlappingEntries",
     [](TempFolder& f) {
         // A second directory entry for the sheet's very bytes under another name.
         TestPackage p = workbook({{"S", simpleSheet()}});
         p.add("xl/worksheets/shadow1.xml", simpleSheet());
         std::string bytes = p.bytes();
         const ZipRecord sheet = zipRecord(bytes, "xl/worksheets/sheet1.xml");
         const ZipRecord shadow = zipRecord(bytes, "xl/worksheets/shadow1.xml");
         // In the zip format, offset 42 of a central directory record holds the local header's
         // offset. The shadow entry is pointed at the sheet's local header, so both entries claim
         // the same bytes.
         zipSet32(bytes, shadow.central + 42, static_cast<std::uint32_t>(sheet.local));
         return f.writeBytes("Overlap.xlsx", bytes);
     },
     "it is damaged: its zip entries xl/worksheets/sheet1.xml and xl/worksheets/shadow1.xml overlap"},
    {"PartLargerThanItsEntryStates",
     [](TempFolder& f) {
         std::string bytes = workbook({{"S", simpleSheet() + std::string(200000, ' ')}}).bytes();
         const ZipRecord sheet = zipRecord(bytes, "xl/worksheets/sheet1.xml");
         // Offset 24 of the central record and offset 22 of the local header hold the uncompressed
         // size. Both are set to 100000, so they agree with each other while the part really
         // inflates to over 200000 bytes.
         zipSet32(bytes, sheet.central + 24, 100000);
         zipSet32(bytes, sheet.local + 22, 100000);
         return f.writeBytes("Understated.xlsx", bytes);
     },
     "it is damaged: the part xl/worksheets/sheet1.xml inflates to more than its zip entry states; it is not "
     "read",
     FailsAt::FirstRead},
    {"PartsAddingUpToTooMuch",
     [](TempFolder& f) {
         TestPackage p = workbook({{"S", simpleSheet()}});
         p.add("xl/media/a.bin", "a", true);
         p.add("xl/media/b.bin", "b", true);
         std::string bytes = p.bytes();
         for (const char* name : {"xl/media/a.bin", "xl/media/b.bin"})
             zipSet32(bytes, zipRecord(bytes, name).central + 24, 0xF0000000u);
         return f.writeBytes("Huge.xlsx", bytes);
     },
     "its parts would inflate to more than 4 GiB in all, an absurd size (a zip bomb?); it is not read"},
};

class OoxmlBadInput : public testing::TestWithParam<BadInput>
{
};

// Runs `read` and checks that it throws EngineError with `description`.
void expectFails(const std::function<void()>& read, const std::string& description, const char* what)
{
    try {
        read();
        ADD_FAILURE() << what << " did not fail";
    } catch (const EngineError& error) {
        EXPECT_EQ(std::string(error.description()), description) << what;
    }
}

TEST_P(OoxmlBadInput, FailsWithItsOwnDescription)
{
    TempFolder folder;
    std::string path = GetParam().make(folder);
    // The expected full text: the path the maker returned, then the entry's reason.
    const std::string description = "cannot open " + path + ": " + GetParam().reason;
    platform::ooxml::BuiltInApplication application;
    if (GetParam().when == FailsAt::FirstRead) {
        auto& book = application.open(path, false);
        ASSERT_EQ(book.worksheetCount(), 1);
        auto& sheet = book.worksheet(1);
        EXPECT_EQ(sheet.name(), "S");
        // The sheet is also found as "s", so sheet lookup ignores case even in a workbook whose
        // part is damaged.
        EXPECT_EQ(&book.sheet("s"), &sheet);
        // Every read of the sheet's cells fails alike, the first and each later one.
        expectFails([&] { sheet.forEachFormulaCell([](const auto&) { return true; }); }, description,
                    "forEachFormulaCell");
        expectFails([&] { (void)sheet.lastRow(); }, description, "lastRow");
        expectFails([&] { (void)sheet.lastColumn(); }, description, "lastColumn");
        expectFails([&] { (void)sheet.hasFormula(1, 1); }, description, "hasFormula");
        expectFails([&] { (void)sheet.formula(1, 1); }, description, "formula");
        expectFails([&] { sheet.forEachFormulaCell([](const auto&) { return true; }); }, description,
                    "forEachFormulaCell again");
        // A workbook whose sheet fails to read stays open; a failure at Open leaves no workbook
        // behind.
        EXPECT_EQ(application.workbookCount(), 1);
    } else {
        expectFails([&] { application.open(path, false); }, description, "open");
        EXPECT_EQ(application.workbookCount(), 0);
    }

    // The same instance still opens the next, good workbook.
    std::string good = folder.write("Good.xlsx", workbook({{"S", simpleSheet()}}));
    auto& next = application.open(good, false);
    EXPECT_EQ(next.fullName(), good);
    EXPECT_TRUE(next.worksheet(1).hasFormula(1, 1));
}

// A damaged sheet spoils neither the sheets before it nor those after it.
TEST(OoxmlBadInputFile, DamagedSheetFailsAloneAtItsFirstRead)
{
    TempFolder folder;
    std::string path = folder.write(
        "Mixed.xlsx", workbook({{"Good", simpleSheet()},
                                {"Bad", sheetXml(R"(<row r="1"><c r="A1"><f>1</f></row>)")},
                                {"Later", sheetXml(R"(<row r="2"><c r="B2"><f>2*3</f></c></row>)")}}));
    platform::ooxml::BuiltInApplication application;
    auto& book = application.open(path, false);
    ASSERT_EQ(book.worksheetCount(), 3);
    EXPECT_EQ(book.worksheet(2).name(), "Bad");
    EXPECT_EQ(book.worksheet(1).formula(1, 1), "=1+1");
    // Only the sheet in the middle fails, and its description names its own part, sheet2.xml. The
    // sheets before and after it read normally.
    expectFails([&] { (void)book.worksheet(2).lastRow(); },
                "cannot open " + path +
                    ": it is damaged: the part xl/worksheets/sheet2.xml is not well-formed XML (the end tag "
                    "</row> does not match <c> at byte 251)",
                "lastRow");
    EXPECT_EQ(book.worksheet(3).formula(2, 2), "=2*3");
    EXPECT_EQ(book.worksheet(3).lastRow(), 2);
}

// Each case's name field becomes its test name, so names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Each, OoxmlBadInput, testing::ValuesIn(BadInputs),
                         [](const testing::TestParamInfo<BadInput>& param) { return param.param.name; });

TEST(OoxmlBadInputFile, UnreadableFileSaysPermissionDenied)
{
    // The root user can read a file whatever its permissions, so the check would not fail there.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TempFolder folder;
    std::string path = folder.write("Locked.xlsx", workbook({{"S", simpleSheet()}}));
    std::filesystem::permissions(path, std::filesystem::perms::none);
    platform::ooxml::BuiltInApplication application;
    // Rethrowing after checking the description lets EXPECT_THROW confirm the type as well.
    EXPECT_THROW(
        {
            try {
                application.open(path, false);
            } catch (const EngineError& error) {
                EXPECT_EQ(std::string(error.description()),
                          "cannot open " + path + ": permission denied (the file cannot be read)");
                throw;
            }
        },
        EngineError);
}

// The corpus's bad inputs, where the corpus is at hand: each fails with a description.
TEST(OoxmlBadInputFile, CorpusBadInputsFailCleanly)
{
    // The corpus folder comes from the environment; without it, or without its files/bad folder,
    // the test is skipped.
    const char* corpus = std::getenv("QUILLON_CORPUS_DIR");
    if (corpus == nullptr || !std::filesystem::is_directory(std::filesystem::path(corpus) / "files" / "bad"))
        GTEST_SKIP() << "no corpus";
    int seen = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(corpus) / "files" / "bad")) {
        // A fresh application for each file, so one file's failure cannot affect the next.
        platform::ooxml::BuiltInApplication application;
        std::string path = entry.path().string();
        try {
            // A damaged worksheet part fails at its sheet's first read rather than at Open.
            auto& book = application.open(path, false);
            for (std::int32_t i = 1; i <= book.worksheetCount(); ++i)
                book.worksheet(i).forEachFormulaCell([](const auto&) { return true; });
            ADD_FAILURE() << "opened and listed " << path;
        } catch (const EngineError& error) {
            // rfind with position 0 can only match at the start, so this checks that the
            // description begins with "cannot open PATH: ".
            EXPECT_EQ(std::string(error.description()).rfind("cannot open " + path + ": ", 0), 0u)
                << error.description();
        }
        ++seen;
    }
    // An empty bad folder would otherwise pass without checking anything.
    EXPECT_GT(seen, 0);
}

} // namespace
