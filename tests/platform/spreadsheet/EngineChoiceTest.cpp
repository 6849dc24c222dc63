// Which engine opens which file, and the running-instance probe.

#include "TestPackage.h"
#include "platform/xls/XlsFixture.h"

#include "platform/spreadsheet/DesktopEngine.h"
#include "platform/spreadsheet/EngineChoice.h"
#include "platform/spreadsheet/RunningInstance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace testpackage;
using platform::spreadsheet::builtInEngine;
using platform::spreadsheet::EngineChoice;
using platform::spreadsheet::EngineError;
using platform::spreadsheet::engineFor;

// Returns the description of the EngineError that engineFor throws for this path and choice, or
// "(no error)" when an engine is returned, so tests can compare the whole message as text.
// Exceptions of any other type pass straight through.
std::string errorOf(const std::string& path, EngineChoice choice)
{
    try {
        engineFor(path, choice);
    } catch (const EngineError& error) {
        return error.description();
    }
    return "(no error)";
}

// Under Auto, an .xlsm package goes to the built-in engine, and so does a package named .xls,
// because the content is read, not the name. A missing file and the compound file below go there
// too, and so does any file once BuiltIn is forced.
TEST(EngineChoice, AutoSendsPackagesAndUnreadableFilesToTheBuiltInEngine)
{
    TempFolder folder;
    std::string package = folder.write("Book.xlsm", workbook({}));
    std::string misnamed = folder.write("Book.xls", workbook({}));
    EXPECT_EQ(&engineFor(package, EngineChoice::Auto), &builtInEngine());
    EXPECT_EQ(&engineFor(misnamed, EngineChoice::Auto), &builtInEngine()) << "the content decides";
    EXPECT_EQ(&engineFor(folder.path("Missing.xlsx").string(), EngineChoice::Auto), &builtInEngine());
    std::string encrypted(8, '\0');
    // The same eight header bytes the other tests use, then zeros and a name of two bytes per
    // character; Auto must still pick the built-in engine for this file.
    encrypted = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(500, '\0') +
                std::string("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
    EXPECT_EQ(&engineFor(folder.writeBytes("Secret.xls", encrypted), EngineChoice::Auto), &builtInEngine());
    // With BuiltIn forced, neither the ".ods" name nor the one byte of content is looked at.
    EXPECT_EQ(&engineFor(folder.writeBytes("Other.ods", "x"), EngineChoice::BuiltIn), &builtInEngine());
}

// Opening a named pipe for reading waits for a writer: not one of these may be opened, whichever
// engine is asked for.
TEST(EngineChoice, RefusesWhatIsNotARegularFileWithoutOpeningIt)
{
    TempFolder folder;
    const std::string pipe = folder.path("Pipe.xlsx").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string socketPath = folder.path("Socket.xls").string();
    // The listener stays bound until every case has run; only then is it closed, so the socket
    // file exists while engineFor looks at it.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size, and the zeroed address must keep room for a terminating zero
    // after the copied path.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const struct
    {
        std::string path;
        const char* reason;
    } cases[] = {{pipe, "it is a named pipe (FIFO), not a workbook file"},
                 {socketPath, "it is a socket, not a workbook file"},
                 {"/dev/zero", "it is a device, not a workbook file"}};
    // Every kind of file is tried with all three choices and must give the same message, so the
    // refusal comes before any engine is chosen and nothing is opened.
    for (const auto& c : cases)
        for (const EngineChoice choice : {EngineChoice::Auto, EngineChoice::BuiltIn, EngineChoice::Desktop})
            EXPECT_EQ(errorOf(c.path, choice), "cannot open " + c.path + ": " + c.reason) << c.path;
    ::close(listener);
}

// Whatever a wide pattern takes in besides workbooks is refused as what it is, whether or not
// the desktop engine is installed.
TEST(EngineChoice, FilesOfNoWorkbookFormatAreRefusedAsSuch)
{
    TempFolder folder;
    const char* const reads =
        "; it reads .xlsx, .xlsm, .xltx, .xltm, .xls, .xlt, .xlsb, .ods, .ots and .fods files";
    const struct
    {
        const char* name;
        const char* bytes;
        const char* format;
    } cases[] = {{"notes.txt", "shopping list\n", "(.txt)"},
                 {"Data.CSV", "1,2,3\n", "(.csv)"},
                 {"README", "read me\n", "(it has no extension)"},
                 {"page.html", "<table><tr><td>1</td></tr></table>", "(.html)"}};
    // The format in parentheses is the file's extension in lower case ("Data.CSV" gives "(.csv)");
    // a name without a dot is described as having no extension. The list of readable extensions
    // always follows.
    for (const auto& c : cases) {
        const std::string path = folder.writeBytes(c.name, c.bytes);
        EXPECT_EQ(errorOf(path, EngineChoice::Auto), "cannot open " + path +
                                                         ": it is not a workbook format this program reads " +
                                                         c.format + reads);
    }
}

// Runs only where desktopEngine() returns null. A compound header followed by "rest" is named as a
// binary .xls. An .ods that is not a zip is still named by its extension. Forcing Desktop for a
// valid .xlsx gives the message with "with the desktop engine" and no format name.
TEST(EngineChoice, OtherFormatsNeedTheDesktopEngineAndSaySo)
{
    if (platform::spreadsheet::desktopEngine() != nullptr)
        GTEST_SKIP() << "the desktop engine is installed";
    TempFolder folder;
    std::string xls =
        folder.writeBytes("Old.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest");
    EXPECT_EQ(
        errorOf(xls, EngineChoice::Auto),
        "cannot open " + xls +
            ": it is a binary Excel 97-2003 workbook (.xls), which the built-in engine does not read; a "
            "desktop spreadsheet application opens it: LibreOffice (Debian package "
            "libreoffice-calc-nogui), which is not installed or which this build of the program cannot "
            "drive");
    std::string ods = folder.writeBytes("Sheet.ods", "not a zip");
    EXPECT_NE(errorOf(ods, EngineChoice::Auto).find("an OpenDocument spreadsheet (.ods)"), std::string::npos);
    std::string xlsx = folder.write("Book.xlsx", workbook({}));
    EXPECT_EQ(errorOf(xlsx, EngineChoice::Desktop),
              "cannot open " + xlsx +
                  " with the desktop engine: a desktop spreadsheet application opens it: LibreOffice (Debian "
                  "package libreoffice-calc-nogui), which is not installed or which this build of the "
                  "program cannot drive");
}

// Where the desktop engine exists, compound content goes to it whatever the name, even "Odd.name".
// .ods, .xlsb, .ots and .fods go to it by extension even when they hold an .xlsx package or a
// short XML line. A package named .xls still goes to the built-in engine, because for that name
// the content decides.
TEST(EngineChoice, OtherFormatsGoToTheDesktopEngineWhereItIsInstalled)
{
    platform::spreadsheet::Engine* desktop = platform::spreadsheet::desktopEngine();
    if (desktop == nullptr)
        GTEST_SKIP() << "the desktop engine is not installed";
    TempFolder folder;
    std::string compound = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest";
    EXPECT_EQ(&engineFor(folder.writeBytes("Old.xls", compound), EngineChoice::Auto), desktop);
    EXPECT_EQ(&engineFor(folder.writeBytes("Odd.name", compound), EngineChoice::Auto), desktop);
    EXPECT_EQ(&engineFor(folder.write("Sheet.ods", workbook({})), EngineChoice::Auto), desktop);
    EXPECT_EQ(&engineFor(folder.write("Book.xlsb", workbook({})), EngineChoice::Auto), desktop);
    EXPECT_EQ(&engineFor(folder.write("Template.ots", workbook({})), EngineChoice::Auto), desktop);
    EXPECT_EQ(&engineFor(folder.writeBytes("Flat.fods", "<?xml version=\"1.0\"?>"), EngineChoice::Auto),
              desktop);
    EXPECT_EQ(&engineFor(folder.write("Book.xlsx", workbook({})), EngineChoice::Desktop), desktop);
    EXPECT_EQ(&engineFor(folder.write("Book.xls", workbook({})), EngineChoice::Auto), &builtInEngine())
        << "the content decides";
}

// Under Auto the presence check always uses the built-in engine, whose instance must start. With
// Desktop forced and no desktop engine, presenceEngine still returns an engine, and it is that
// engine's createInstance that throws.
TEST(EngineChoice, PresenceCheckUsesTheBuiltInEngineUnlessTheDesktopOneIsForced)
{
    EXPECT_EQ(&platform::spreadsheet::presenceEngine(EngineChoice::Auto), &builtInEngine());
    EXPECT_NO_THROW(builtInEngine().createInstance());
    if (platform::spreadsheet::Engine* desktop = platform::spreadsheet::desktopEngine())
        EXPECT_EQ(&platform::spreadsheet::presenceEngine(EngineChoice::Desktop), desktop);
    else
        EXPECT_THROW(platform::spreadsheet::presenceEngine(EngineChoice::Desktop).createInstance(),
                     EngineError);
}

// A temporary folder stands in for the process table: one folder per process, each with a comm
// file. Since the test makes the folders, they belong to the current user; asking for the next
// user id must find nothing.
TEST(RunningInstance, FindsSofficeOfTheSameUserOnly)
{
    TempFolder proc;
    auto process = [&](const std::string& pid, const std::string& command) {
        std::filesystem::create_directories(proc.path(pid));
        std::ofstream(proc.path(pid) / "comm") << command << "\n";
    };
    process("12", "bash");
    // "self" is not a number, so it is skipped even though its command matches.
    process("self", "soffice.bin"); // not a process folder
    // This program's own hidden instances (throw-away profile) hold nothing of the user's.
    process("77", "soffice.bin");
    // The length 77 covers every byte, embedded zeros included; built from the literal alone, the
    // string would stop at the first zero. This command line points at a throw-away profile, so
    // process 77 does not count.
    std::ofstream(proc.path("77") / "cmdline", std::ios::binary) << std::string(
        "soffice.bin\0--headless\0-env:UserInstallation=file:///tmp/quillon-office-x1/u\0", 77);
    std::string folder = proc.path("").string();
    unsigned me = ::getuid();
    EXPECT_FALSE(platform::spreadsheet::isDesktopSpreadsheetRunning(folder.c_str(), me));
    // Only this plain process, with no cmdline file, makes the answer true.
    process("345", "soffice.bin");
    EXPECT_TRUE(platform::spreadsheet::isDesktopSpreadsheetRunning(folder.c_str(), me));
    EXPECT_FALSE(platform::spreadsheet::isDesktopSpreadsheetRunning(folder.c_str(), me + 1));
    // A missing process folder gives false rather than an error.
    EXPECT_FALSE(platform::spreadsheet::isDesktopSpreadsheetRunning("/no/such/proc", me));
}

// Excel 97-2003 workbooks go to the program's own engine of that format, whatever their name says;
// Excel 5.0/95 ones and other compound files do not, and the desktop engine stays one flag away.
TEST(EngineChoice, ExcelNinetySevenWorkbooksGoToTheirOwnEngine)
{
    using namespace xlsfixture;
    TempFolder folder;
    // biff8 holds one formula cell. biff5 is built with a different version argument and a stream
    // named "Book".
    const std::string biff8 = compoundFile(workbookStream({{"Sheet1", 0, formula(0, 0, integer(1))}}));
    const std::string biff5 = compoundFile(workbookStream({{"Sheet1", 0, {}}}, {}, 0x0500), "Book");
    auto& xls = platform::spreadsheet::xlsEngine();
    EXPECT_EQ(&engineFor(folder.writeBytes("Book.xls", biff8), EngineChoice::Auto), &xls);
    EXPECT_EQ(&engineFor(folder.writeBytes("Template.xlt", biff8), EngineChoice::Auto), &xls);
    // The content picks the .xls engine whatever the name, but forcing BuiltIn never does.
    EXPECT_EQ(&engineFor(folder.writeBytes("Misnamed.dat", biff8), EngineChoice::Auto), &xls);
    EXPECT_NE(&engineFor(folder.writeBytes("Book.xls", biff8), EngineChoice::BuiltIn), &xls);
    if (platform::spreadsheet::Engine* desktop = platform::spreadsheet::desktopEngine()) {
        EXPECT_EQ(&engineFor(folder.writeBytes("Book.xls", biff8), EngineChoice::Desktop), desktop);
        // Without the desktop engine, the biff5 file has no engine at all under Auto, so engineFor
        // throws.
        EXPECT_EQ(&engineFor(folder.writeBytes("Old.xls", biff5), EngineChoice::Auto), desktop);
    } else {
        EXPECT_THROW(engineFor(folder.writeBytes("Old.xls", biff5), EngineChoice::Auto), EngineError);
    }
}

} // namespace
