#pragma once

// Writes a package anew from its source: entries the edit does not concern are copied as their
// stored bytes (local header, compressed data, descriptor and directory record), never
// recompressed; replaced entries are deflated afresh in their old place; removed entries are
// left out. Entry order and the archive comment are kept.

#include "platform/spreadsheet/common/AtomicSave.h"
#include "platform/spreadsheet/ooxml/Package.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ooxml {

struct PackageChanges
{
    std::map<std::string, std::string_view> replaced; // partKey -> new uncompressed bytes
    std::set<std::string> removed;                    // partKeys
    // New parts (part name, uncompressed bytes), written after every other entry, in this order.
    std::vector<std::pair<std::string, std::string_view>> added;
};

// `path` names the file in messages.
void writePackage(const Package& source, const PackageChanges& changes, SaveOutput& out,
                  const std::string& path);

// Raw deflate (no zlib header), as zip entries hold it.
std::string deflateRaw(std::string_view data);

} // namespace platform::ooxml
