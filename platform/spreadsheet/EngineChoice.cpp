#include "platform/spreadsheet/EngineChoice.h"

#include "platform/spreadsheet/DesktopEngine.h"
#include "platform/spreadsheet/RunningInstance.h"
#include "platform/spreadsheet/TableWorkbook.h"
#include "platform/spreadsheet/common/WorkbookFile.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/ListWorkbookWriter.h"
#include "platform/spreadsheet/xls/XlsEngine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace platform::spreadsheet {

std::optional<EngineChoice> parseEngineChoice(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "auto")
        return EngineChoice::Auto;
    if (lower == "builtin" || lower == "built-in")
        return EngineChoice::BuiltIn;
    if (lower == "libreoffice" || lower == "desktop")
        return EngineChoice::Desktop;
    return std::nullopt;
}

EngineChoice engineChoiceFromEnvironment()
{
    const char* value = std::getenv("QUILLON_ENGINE");
    if (value == nullptr || *value == '\0')
        return EngineChoice::Auto;
    if (auto choice = parseEngineChoice(value))
        return *choice;
    throw EngineError(std::string("QUILLON_ENGINE is set to '") + value +
                      "', which is not an engine: use auto, builtin or libreoffice");
}

} // namespace platform::spreadsheet

namespace platform::spreadsheet {

namespace {

const char* const DesktopAdvice =
    "a desktop spreadsheet application opens it: LibreOffice (Debian package libreoffice-calc-nogui), "
    "which is not installed or which this build of the program cannot drive";

// What stands in for the desktop engine until it exists: present in name, never creating an
// instance, and still answering the running-instance probe.
class MissingDesktopEngine : public Engine
{
public:
    std::string name() const override { return "libreoffice"; }
    std::unique_ptr<Application> createInstance() override
    {
        throw EngineError(std::string("the desktop spreadsheet engine cannot be started: ") + DesktopAdvice);
    }
    bool isRunningInstance() noexcept override { return isDesktopSpreadsheetRunning(); }
};

std::string lowerExtension(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The first bytes of the file, or "" when it cannot be read (the engine that opens it then says
// why).
std::string leadingBytes(const std::string& path, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t done = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        while (done < count) {
            ssize_t n = ::read(fd, bytes.data() + done, count - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    bytes.resize(done);
    return bytes;
}

// The workbook formats this program reads, by the built-in engine and by the desktop one.
constexpr const char* ReadFormats = ".xlsx, .xlsm, .xltx, .xltm, .xls, .xlt, .xlsb, .ods, .ots and .fods";

std::string formatName(const std::string& extension)
{
    if (extension == ".xlsb")
        return "an Excel binary workbook (.xlsb)";
    if (extension == ".ods")
        return "an OpenDocument spreadsheet (.ods)";
    if (extension == ".ots")
        return "an OpenDocument spreadsheet template (.ots)";
    if (extension == ".fods")
        return "a flat OpenDocument spreadsheet (.fods)";
    if (extension == ".xlt")
        return "a binary Excel 97-2003 template (.xlt)";
    return "a binary Excel 97-2003 workbook (.xls)"; // by its name or by its content
}

} // namespace

Engine& xlsEngine()
{
    static xls::XlsEngine engine;
    return engine;
}

Engine& builtInEngine()
{
    static ooxml::BuiltInEngine engine;
    return engine;
}

Engine& presenceEngine(EngineChoice choice)
{
    static MissingDesktopEngine desktop;
    if (choice == EngineChoice::Desktop)
        return desktopEngine() != nullptr ? *desktopEngine() : desktop;
    return builtInEngine();
}

Engine& engineFor(const std::string& path, EngineChoice choice)
{
    // Whatever the engine, a named pipe, device or socket is never opened: reading one could wait
    // for ever.
    std::string fullName = spreadsheet::common::normalisedPath(path);
    if (auto refusal = spreadsheet::common::fileTypeRefusal(fullName))
        throw EngineError("cannot open " + fullName + ": " + *refusal);
    if (choice == EngineChoice::BuiltIn)
        return builtInEngine();
    if (choice == EngineChoice::Desktop && desktopEngine() != nullptr)
        return *desktopEngine();
    if (choice == EngineChoice::Desktop)
        throw EngineError("cannot open " + fullName + " with the desktop engine: " + DesktopAdvice);

    // Auto: the content decides where it can, the extension where it cannot.
    std::string extension = lowerExtension(fullName);
    bool ooxmlName =
        extension == ".xlsx" || extension == ".xlsm" || extension == ".xltx" || extension == ".xltm";
    // Whatever the content of a file under a built-in name, the built-in engine reads it or says
    // what it is (the rules below give it every time): no need to look.
    if (ooxmlName)
        return builtInEngine();
    std::string head = leadingBytes(fullName, 8);
    bool zip = head.rfind("PK", 0) == 0;
    bool compoundFile = head == std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // OpenDocument and Excel binary workbooks are zip packages too; other files under the
    // desktop formats' names may be anything LibreOffice reads (HTML or XML saved as .xls).
    bool desktopZip = extension == ".ods" || extension == ".ots" || extension == ".xlsb";
    bool desktopName = desktopZip || extension == ".xls" || extension == ".xlt" || extension == ".fods";
    // (The desktop engine is looked for only when the file is one of its own: finding it reads
    // the office installation's configuration.)
    if (!head.empty() && (zip ? desktopZip : desktopName && !compoundFile) && desktopEngine() != nullptr)
        return *desktopEngine();
    if (head.empty() || zip)
        return builtInEngine(); // it reads packages, and says what is wrong with anything else
    if (compoundFile) {
        // An encrypted workbook of any extension is a compound file too; the built-in engine
        // tells that apart and says so.
        std::ifstream in(fullName, std::ios::binary | std::ios::ate);
        std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        std::string marker;
        for (char c : std::string_view("EncryptedPackage")) {
            marker += c;
            marker += '\0';
        }
        if (bytes.find(marker) != std::string::npos)
            return builtInEngine();
        // An Excel 97-2003 workbook (any extension, as the content decides) is read and written
        // by the program itself; Excel 5.0/95 and other compound files go to the desktop engine.
        if (xls::isExcel97Workbook(std::move(bytes)))
            return xlsEngine();
        if (desktopEngine() != nullptr)
            return *desktopEngine();
    }
    // A text file, a picture, anything a wide pattern took in: no engine would read it, installed
    // or not.
    if (!compoundFile && !desktopName)
        throw EngineError("cannot open " + fullName + ": it is not a workbook format this program reads (" +
                          (extension.empty() ? std::string("it has no extension") : extension) +
                          "); it reads " + ReadFormats + " files");
    throw EngineError("cannot open " + fullName + ": it is " + formatName(extension) +
                      ", which the built-in engine does not read; " + DesktopAdvice);
}

std::unique_ptr<TableWorkbookWriter> newTableWorkbook(const std::string& path, const std::string& sheetName,
                                                      const std::vector<std::string>& headers)
{
    return std::make_unique<ooxml::ListWorkbookWriter>(path, sheetName, headers);
}

} // namespace platform::spreadsheet
