#pragma once

// The UNO runtime of this process, the connection to an office process, and the conversions every
// UNO call needs.

#include "platform/spreadsheet/uno/OfficeInstallation.h"
#include "platform/spreadsheet/uno/OfficeProcess.h"

#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <rtl/ustring.hxx>

#include <chrono>
#include <string>
#include <string_view>

namespace platform::libreoffice {

namespace css = ::com::sun::star;

// The component context of this process, made once, from the installation's type libraries and
// the runtime's own services (never from a user profile). Throws spreadsheet::EngineError.
css::uno::Reference<css::uno::XComponentContext> localContext(const OfficeInstallation& installation);

// The component context of the office in `process`, connected over its pipe. Retries while the
// office starts (and restarts, on a first start); throws spreadsheet::EngineError when it ends or
// does not answer within `timeout`.
css::uno::Reference<css::uno::XComponentContext> connectToOffice(OfficeProcess& process,
                                                                 const OfficeInstallation& installation,
                                                                 std::chrono::milliseconds timeout);

std::string toUtf8(const rtl::OUString& text);
rtl::OUString fromUtf8(std::string_view text);

// The exception's message, or its type name when it has none.
std::string describe(const css::uno::Exception& error);

} // namespace platform::libreoffice
