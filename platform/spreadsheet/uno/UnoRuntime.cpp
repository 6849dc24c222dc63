/*
 * Starts this process's UNO runtime from an office installation and connects to a running office
 * over a named pipe, with the UTF-8 conversions and exception text every UNO call needs.
 * localContext builds one component context behind a mutex and every caller shares it.
 * connectToOffice uses that context to create a URL resolver, then polls the office's pipe until
 * it answers, the process ends, or the timeout passes.
 */
#include "platform/spreadsheet/uno/UnoRuntime.h"

#include "platform/spreadsheet/Engine.h"

#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <mutex>
#include <thread>

namespace platform::libreoffice {

using spreadsheet::EngineError;
using namespace css;

// The explicit length keeps every byte of the converted text, embedded NULs included.
std::string toUtf8(const rtl::OUString& text)
{
    rtl::OString bytes = rtl::OUStringToOString(text, RTL_TEXTENCODING_UTF8);
    return std::string(bytes.getStr(), static_cast<std::size_t>(bytes.getLength()));
}

rtl::OUString fromUtf8(std::string_view text)
{
    // The length is passed so the view need not be NUL-terminated.
    return rtl::OUString(text.data(), static_cast<sal_Int32>(text.size()), RTL_TEXTENCODING_UTF8);
}

std::string describe(const uno::Exception& error)
{
    // An exception without a message falls back to a fixed generic phrase.
    if (!error.Message.isEmpty())
        return toUtf8(error.Message);
    return "an error of LibreOffice";
}

uno::Reference<uno::XComponentContext> localContext(const OfficeInstallation& installation)
{
    // Both statics live for the whole process. A failed bootstrap leaves the context empty, so the
    // next call tries again.
    static std::mutex guard;
    static uno::Reference<uno::XComponentContext> context;
    std::lock_guard<std::mutex> lock(guard);
    if (context.is())
        return context;
    rtl::OUString program = fromUtf8(fileUrl(installation.programFolder));
    // Only the runtime's own services: the connection needs nothing else, and the defaults
    // would read extension data from the user's profile.
    rtl::Bootstrap::set("URE_INTERNAL_LIB_DIR", program);
    // UNO_TYPES takes a space-separated list; here it names two type libraries of the program
    // folder.
    rtl::Bootstrap::set("UNO_TYPES", program + "/types.rdb " + program + "/types/offapi.rdb");
    rtl::Bootstrap::set("UNO_SERVICES", program + "/services.rdb");
    try {
        context = cppu::defaultBootstrap_InitialComponentContext();
    } catch (const uno::Exception& error) {
        throw EngineError("cannot start the UNO runtime of LibreOffice in " + installation.programFolder +
                          ": " + describe(error));
    }
    return context;
}

uno::Reference<uno::XComponentContext> connectToOffice(OfficeProcess& process,
                                                       const OfficeInstallation& installation,
                                                       std::chrono::milliseconds timeout)
{
    uno::Reference<uno::XComponentContext> local = localContext(installation);
    uno::Reference<bridge::XUnoUrlResolver> resolver;
    try {
        resolver = bridge::UnoUrlResolver::create(local);
    } catch (const uno::Exception& error) {
        throw EngineError("cannot connect to LibreOffice: " + describe(error));
    }
    // The resolver reaches the office's own component context through the process's pipe, using
    // the urp protocol.
    rtl::OUString url = "uno:pipe,name=" + fromUtf8(process.pipeName()) + ";urp;StarOffice.ComponentContext";
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last = "it did not answer";
    // Each round tries once and records the message of any failure other than "not listening". It
    // then checks that the process still runs, so an office that exits reports how it ended
    // instead of a timeout, and only then checks the deadline before sleeping 25 ms.
    for (;;) {
        try {
            uno::Reference<uno::XComponentContext> remote(resolver->resolve(url), uno::UNO_QUERY_THROW);
            return remote;
        } catch (const connection::NoConnectException&) {
            // not listening yet
        } catch (const uno::Exception& error) {
            last = describe(error);
        }
        if (!process.checkRunning())
            throw EngineError("cannot start LibreOffice (" + installation.sofficeBinary() +
                              "): " + process.endDescription());
        // The seconds in the message are whole: a timeout of 1500 ms prints 1, and one of 500 ms
        // prints 0.
        if (std::chrono::steady_clock::now() >= deadline)
            throw EngineError("cannot connect to LibreOffice (" + installation.sofficeBinary() + "): " +
                              last + " within " + std::to_string(timeout.count() / 1000) + " seconds");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

} // namespace platform::libreoffice
