#include "platform/spreadsheet/uno/UnoEngine.h"

#include "platform/spreadsheet/DesktopEngine.h"
#include "platform/spreadsheet/common/WorkbookFile.h"
#include "platform/spreadsheet/uno/RunningOffice.h"
#include "platform/zip/Package.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::libreoffice {

using spreadsheet::EngineError;
using namespace css;

namespace {

// How long a fresh instance may take to answer: seconds normally, more on a loaded machine.
constexpr std::chrono::seconds StartTimeout(60);
// How long a terminated instance may take to end by itself before it is killed.
constexpr std::chrono::seconds EndGrace(10);

// The reasons the built-in engine gives for the same files, so that both engines read alike.
std::optional<std::string> unreadableReason(const std::string& fullName)
{
    struct stat info
    {
    };
    if (::stat(fullName.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "the file does not exist";
        if (errno == EACCES)
            return "permission denied (the file cannot be read)";
        return std::string("the file cannot be read (") + std::strerror(errno) + ")";
    }
    if (S_ISDIR(info.st_mode))
        return "it is a folder, not a workbook file";
    if (!S_ISREG(info.st_mode))
        return "it is not a regular file";
    int fd = ::open(fullName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES ? std::string("permission denied (the file cannot be read)")
                               : std::string("the file cannot be read (") + std::strerror(errno) + ")";
    ::close(fd);
    if (info.st_size == 0)
        return "it is empty (0 bytes), not a workbook";
    return std::nullopt;
}

std::string lowerExtension(const std::string& fullName)
{
    std::size_t dot = fullName.rfind('.');
    std::size_t slash = fullName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string out = fullName.substr(dot);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Why LibreOffice's reading of the file is not the workbook its name promises (a text import of
// a damaged .xls, say), or nullopt.
std::optional<std::string> wrongKind(const std::string& extension, const std::string& filter)
{
    const bool excel = startsWith(filter, "MS Excel") || startsWith(filter, "Calc MS Excel") ||
                       startsWith(filter, "Calc Office Open XML");
    const bool openDocument = startsWith(filter, "calc8") || startsWith(filter, "OpenDocument Spreadsheet") ||
                              startsWith(filter, "StarOffice XML (Calc)") ||
                              startsWith(filter, "calc_StarOffice");
    bool fits = excel || openDocument;
    if (extension == ".ods" || extension == ".ots" || extension == ".fods")
        fits = openDocument;
    else if (extension.rfind(".xl", 0) == 0)
        fits = excel;
    if (fits)
        return std::nullopt;
    const std::string kind = extension.empty() ? std::string("workbook") : extension + " workbook";
    return "it is damaged or not a real " + kind + " (LibreOffice can read it only through its \"" + filter +
           "\" import)";
}

// Whether the file is a password-protected workbook: an OpenDocument package whose manifest
// names encrypted parts, or an Office Open XML workbook kept encrypted in a compound file.
bool isEncrypted(const std::string& fullName)
{
    if (std::optional<XlsFacts> facts = readXlsFacts(fullName))
        return facts->encrypted;
    try {
        const auto package = zip::Package::openFile(fullName);
        const zip::ZipEntry* manifest = package->find("META-INF/manifest.xml");
        return manifest != nullptr && package->read(*manifest).find("encryption-data") != std::string::npos;
    } catch (const std::exception&) {
        return false; // no package: LibreOffice's own reason stands
    }
}

} // namespace

UnoApplication::UnoApplication(const OfficeInstallation& installation) : m_installation(installation)
{
    m_process = std::make_unique<OfficeProcess>(m_installation);
    try {
        m_context = connectToOffice(*m_process, m_installation, StartTimeout);
        m_desktop = frame::Desktop::create(m_context);
    } catch (const uno::Exception& error) {
        m_process->stop(std::chrono::milliseconds(0));
        throw EngineError("cannot start LibreOffice: " + describe(error));
    } catch (...) {
        m_process->stop(std::chrono::milliseconds(0));
        throw;
    }
}

UnoApplication::~UnoApplication()
{
    try {
        quit();
    } catch (...) {
        // quit() ends the process in every case
    }
}

uno::Reference<lang::XComponent> UnoApplication::load(const std::string& fullName, bool readOnly,
                                                      const rtl::OUString& filter)
{
    uno::Sequence<beans::PropertyValue> arguments(filter.isEmpty() ? 6 : 7);
    auto* argument = arguments.getArray();
    argument[0].Name = "Hidden";
    argument[0].Value <<= true;
    argument[1].Name = "ReadOnly";
    argument[1].Value <<= readOnly;
    // Templates are opened in place, never as a new workbook made from them.
    argument[2].Name = "AsTemplate";
    argument[2].Value <<= false;
    // A workbook's macros never run, and links to other files are not refreshed.
    argument[3].Name = "MacroExecutionMode";
    argument[3].Value <<= document::MacroExecMode::NEVER_EXECUTE;
    argument[4].Name = "UpdateDocMode";
    argument[4].Value <<= document::UpdateDocMode::NO_UPDATE;
    argument[5].Name = "Silent";
    argument[5].Value <<= true;
    if (!filter.isEmpty()) {
        argument[6].Name = "FilterName";
        argument[6].Value <<= filter;
    }
    return m_desktop->loadComponentFromURL(fromUtf8(fileUrl(fullName)), "_blank", 0, arguments);
}

spreadsheet::Workbook& UnoApplication::open(const std::string& path, bool)
{
    std::string fullName = spreadsheet::common::normalisedPath(path);
    const std::string cannot = "cannot open " + fullName + ": ";
    if (m_quit)
        throw EngineError(cannot + "the engine instance has already quit");
    if (auto reason = unreadableReason(fullName))
        throw EngineError(cannot + *reason);
    // An Excel binary workbook is looked at first: LibreOffice would read an encrypted one as
    // nothing at all and a cut-short one as text.
    const std::string extension = lowerExtension(fullName);
    std::optional<XlsFacts> facts;
    if (extension == ".xls" || extension == ".xlt") {
        facts = readXlsFacts(fullName);
        if (facts && facts->encrypted)
            throw EngineError(cannot + "it is encrypted (password-protected)");
        if (facts && facts->compoundFile && facts->truncated)
            throw EngineError(cannot + "it is damaged or cut short (its tables point beyond the end of "
                                       "the file)");
        if (facts && facts->compoundFile && facts->biffVersion == 0)
            throw EngineError(cannot + "it is damaged or not an Excel workbook (its compound file holds "
                                       "no workbook stream)");
        if (facts && facts->biffVersion < 5)
            facts->sheets.clear();
    }
    // A workbook another office holds open is read, never written (see setFormula).
    std::optional<OfficeLock> lock = findOfficeLock(fullName);
    uno::Reference<lang::XComponent> document;
    try {
        document = load(fullName, lock.has_value());
    } catch (const lang::DisposedException& error) {
        throw EngineError(cannot + "LibreOffice stopped while opening it (" + describe(error) + ")");
    } catch (const uno::Exception& error) {
        if (isEncrypted(fullName))
            throw EngineError(cannot + "it is encrypted (password-protected)");
        throw EngineError(cannot + "LibreOffice cannot read it (" + describe(error) + ")");
    }
    if (!document.is() && isEncrypted(fullName))
        throw EngineError(cannot + "it is encrypted (password-protected)");
    if (!document.is())
        throw EngineError(cannot + (facts ? "LibreOffice cannot read it (it is damaged or not a spreadsheet)"
                                          : "LibreOffice cannot read it (it is damaged, password-protected "
                                            "or not a spreadsheet)"));
    if (!uno::Reference<sheet::XSpreadsheetDocument>(document, uno::UNO_QUERY).is()) {
        try {
            uno::Reference<util::XCloseable>(document, uno::UNO_QUERY_THROW)->close(true);
        } catch (...) {
        }
        throw EngineError(cannot +
                          "it is not a spreadsheet (LibreOffice opens it as another kind of document)");
    }
    auto closeDocument = [&document] {
        try {
            uno::Reference<util::XCloseable>(document, uno::UNO_QUERY_THROW)->close(true);
        } catch (...) {
        }
    };
    try {
        DocumentLoader reader = [this](const std::string& copy, const rtl::OUString& filter) {
            return load(copy, true, filter);
        };
        auto workbook = std::make_unique<UnoWorkbook>(fullName, document, std::move(lock), reader, facts);
        // LibreOffice shows an .xlsb's boolean and error constants as formulas: the file says
        // which cells hold them.
        if (extension == ".xlsb")
            if (std::optional<std::vector<XlsbSheet>> sheets = readXlsbSheets(fullName))
                workbook->setFileConstants(*sheets);
        if (auto reason = wrongKind(extension, toUtf8(workbook->filterName()))) {
            workbook->close();
            throw EngineError(cannot + *reason);
        }
        if (facts && !facts->sheets.empty() &&
            static_cast<std::size_t>(workbook->worksheetCount()) < facts->sheets.size()) {
            const std::string found = std::to_string(workbook->worksheetCount());
            workbook->close();
            throw EngineError(cannot + "it is damaged: LibreOffice reads " + found + " of its " +
                              std::to_string(facts->sheets.size()) + " sheets");
        }
        m_workbooks.push_back(std::move(workbook));
    } catch (const uno::Exception& error) {
        closeDocument();
        throw EngineError(cannot + "LibreOffice cannot read its sheets (" + describe(error) + ")");
    }
    return *m_workbooks.back();
}

spreadsheet::Workbook& UnoApplication::workbook(std::int32_t index)
{
    if (index < 1 || index > workbookCount())
        throw EngineError("there is no open workbook number " + std::to_string(index));
    return *m_workbooks[static_cast<std::size_t>(index - 1)];
}

void UnoApplication::quit()
{
    if (m_quit)
        return;
    m_quit = true;
    for (auto& workbook : m_workbooks)
        workbook->close(); // unsaved changes are dropped
    m_workbooks.clear();
    bool terminated = false;
    try {
        if (m_desktop.is())
            terminated = m_desktop->terminate();
    } catch (...) {
        // the connection went down with the office: it has ended or is killed below
    }
    m_desktop.clear();
    m_context.clear();
    if (m_process)
        m_process->stop(terminated ? std::chrono::milliseconds(EndGrace) : std::chrono::milliseconds(0));
}

std::unique_ptr<spreadsheet::Application> UnoEngine::createInstance()
{
    if (!m_installation.hasCalc())
        throw EngineError("LibreOffice Calc is not installed (Debian package libreoffice-calc-nogui)");
    return std::make_unique<UnoApplication>(m_installation);
}

bool UnoEngine::isRunningInstance() noexcept
{
    return isUserOfficeRunning();
}

} // namespace platform::libreoffice

// The module's entry (platform/spreadsheet/DesktopEngine.cpp loads it): the engine, or nullptr
// when LibreOffice Calc is not installed.
extern "C" __attribute__((visibility("default"))) platform::spreadsheet::Engine*
quillon_desktop_engine() noexcept
{
    static platform::libreoffice::UnoEngine engine(platform::libreoffice::findOfficeInstallation());
    static const bool installed = engine.installation().hasCalc();
    return installed ? &engine : nullptr;
}
