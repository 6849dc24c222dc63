#pragma once

// The built-in engine reads a workbook's parts through the zip layer (platform/zip/Package.h) and
// saves through the one atomic save (platform/spreadsheet/common/AtomicSave.h), under the names
// it has always used for them.

#include "platform/spreadsheet/common/AtomicSave.h"
#include "platform/spreadsheet/common/WorkbookFile.h"
#include "platform/zip/Package.h"

namespace platform::ooxml {

using spreadsheet::common::atomicSave;
using spreadsheet::common::changedSinceOpenedMessage;
using spreadsheet::common::Refusal;
using spreadsheet::common::SaveOutput;
using spreadsheet::common::SaveSystem;
using zip::Package;
using zip::PartChunks;
using zip::PartInflater;
using zip::partKey;
using zip::ZipEntry;

} // namespace platform::ooxml
