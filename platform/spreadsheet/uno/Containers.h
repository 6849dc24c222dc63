#pragma once

// What LibreOffice's copy of a workbook would lose of the file it replaces, told from the two
// containers alone: the streams and storages of a compound file (.xls, .xlt), the parts of a zip
// package (.ods, .xlsx and the other Office Open XML formats). LibreOffice writes only what it
// understood when it read the file; a macro project, a form, a custom data store or a revision
// log it did not read is silently left out of its copy. Contents may change (LibreOffice writes
// every stream anew); only what is there before and missing after counts. No UNO here.

#include <stdexcept>
#include <string>
#include <vector>

namespace platform::libreoffice {

// Why a container cannot be looked into, in words that follow "cannot save FILE: ".
class ContainerError : public std::runtime_error
{
public:
    explicit ContainerError(const std::string& reason) : std::runtime_error(reason) {}
};

// One sentence per thing `before` holds and `after` lacks, in the order of `before`'s listing:
// "the VBA project would be lost" (once, for a macro project in any form), "the storage
// MsoDataStore would be lost", "the stream Ctls would be lost", "the part customXml/item1.xml
// would be lost". A lost storage stands for everything in it. Names are compared without regard
// to case, as both formats do; parts every save drops and rebuilds (the calculation chain) and
// the folder entries of a zip are left out. Nothing when `before` is neither a compound file nor
// a zip package (a bare BIFF stream). Throws ContainerError when `before` claims to be one of them
// and cannot be read, or when `after` is not a readable container of the same kind.
std::vector<std::string> lostContents(const std::string& before, const std::string& after);

} // namespace platform::libreoffice
