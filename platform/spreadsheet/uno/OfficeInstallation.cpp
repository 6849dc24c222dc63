/*
 * Reads two facts about a LibreOffice installation from its files, the build id in versionrc and
 * the setup version in share/registry/main.xcd, and checks that soffice.bin and the Calc library
 * are present. Each value stays empty when its file or the text in it is not found.
 */
#include "platform/spreadsheet/uno/OfficeInstallation.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace platform::libreoffice {

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string iniValue(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only a line that begins with exactly "key=" matches, and the first such line wins:
        // "buildid=abc" gives "abc". Any '\r' was already removed from the line's end.
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    }
    return {};
}

// The value of the product's ooSetupVersion in the installation's configuration data: the
// first <value> after the property's declaration with a value.
std::string setupVersion(const std::string& mainXcd)
{
    const std::string property = "<prop oor:name=\"ooSetupVersion\">";
    std::size_t at = mainXcd.find(property);
    if (at == std::string::npos)
        return {};
    std::size_t open = mainXcd.find("<value>", at);
    std::size_t close = open == std::string::npos ? open : mainXcd.find("</value>", open);
    // No <value>, no closing tag, or more than 40 bytes from tag to tag gives empty; 7 is the
    // length of "<value>".
    if (close == std::string::npos || close - open > 40)
        return {};
    return mainXcd.substr(open + 7, close - open - 7);
}

} // namespace

bool OfficeInstallation::hasCalc() const
{
    // The binary must be executable by this process, and libsclo.so readable.
    return ::access(sofficeBinary().c_str(), X_OK) == 0 &&
           ::access((programFolder + "/libsclo.so").c_str(), R_OK) == 0;
}

OfficeInstallation readOfficeInstallation(const std::string& programFolder)
{
    OfficeInstallation installation;
    installation.programFolder = programFolder;
    installation.buildId = iniValue(fileText(programFolder + "/versionrc"), "buildid");
    installation.setupVersion = setupVersion(fileText(programFolder + "/../share/registry/main.xcd"));
    return installation;
}

OfficeInstallation findOfficeInstallation()
{
    // The folder comes from a macro, so it is fixed when this code is compiled.
    return readOfficeInstallation(QUILLON_LIBREOFFICE_PROGRAM);
}

} // namespace platform::libreoffice
