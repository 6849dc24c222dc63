#pragma once

// Where LibreOffice is installed and the facts about it that a fresh instance needs. No UNO here.

#include <string>

namespace platform::libreoffice {

struct OfficeInstallation
{
    std::string programFolder; // holds soffice.bin, the UNO runtime and the type libraries
    std::string buildId;       // "buildid" of versionrc, or empty when unknown
    std::string setupVersion;  // the product's ooSetupVersion ("7.4"), or empty when unknown

    std::string sofficeBinary() const { return programFolder + "/soffice.bin"; }
    // Whether soffice.bin and the spreadsheet component (Calc) are both present.
    bool hasCalc() const;
};

// The installation whose UNO runtime this program was built against (Debian's
// /usr/lib/libreoffice/program), or the one in `programFolder`.
OfficeInstallation findOfficeInstallation();
OfficeInstallation readOfficeInstallation(const std::string& programFolder);

} // namespace platform::libreoffice
