/*
 * Reports what LibreOffice's copy of a workbook would lack, compared with the file it replaces.
 * lostContents chooses the kind of container from `before`: a compound file goes to lostStreams, a
 * zip package to lostParts, and anything else yields an empty list. Both comparisons fold names to
 * ASCII upper case, collect the copy's names in a set, and walk the original's listing in order.
 * Kept entries are skipped, and a macro project is reported once as LostProject. Failures to read
 * either container become a ContainerError naming which side failed.
 */
#include "platform/spreadsheet/uno/Containers.h"

#include "platform/cfb/CompoundFile.h"
#include "platform/zip/Package.h"

#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace platform::libreoffice {

namespace {

// Only ASCII a–z are upper-cased; bytes of other characters stay as they are, so such names must
// match byte for byte.
std::string folded(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Stream names such as "\x05SummaryInformation" begin with a control character that no message
// should carry.
std::string printable(std::string_view path)
{
    std::string out;
    for (char c : path)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            out += c;
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size is checked first because the substr offset would wrap below zero for a shorter
    // text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

constexpr const char* LostProject = "the VBA project would be lost";

// `which` names the side in the message, "the workbook" or "LibreOffice's copy".
cfb::CompoundFile readCompound(const std::string& bytes, const char* which)
{
    try {
        return cfb::CompoundFile::parse(bytes);
    } catch (const cfb::Error& error) {
        throw ContainerError(std::string(which) + " cannot be read as a compound file (" +
                             error.description() + ")");
    }
}

std::vector<std::string> lostStreams(const std::string& before, const std::string& after)
{
    const cfb::CompoundFile original = readCompound(before, "the workbook");
    const cfb::CompoundFile copy = readCompound(after, "LibreOffice's copy");
    std::set<std::string> kept;
    for (const cfb::Entry& entry : copy.entries())
        kept.insert(folded(entry.path));

    std::vector<std::string> lost;
    std::string lostStorage; // folded, with a final '/': what lies below it is not named again
    bool projectLost = false;
    for (const cfb::Entry& entry : original.entries()) {
        const std::string key = folded(entry.path);
        // Only the most recently lost storage is remembered, so its contents are skipped as long
        // as they follow it in the listing before another lost storage.
        if (kept.count(key) != 0 || (!lostStorage.empty() && startsWith(key, lostStorage)))
            continue;
        // This is set before the macro check, so the entries below a lost _VBA_PROJECT_CUR are
        // skipped too rather than reported as streams.
        if (entry.type == cfb::EntryType::Storage)
            lostStorage = key + "/";
        // A workbook's macros live in the storage _VBA_PROJECT_CUR; a part of it gone is the
        // project gone.
        if (key == "_VBA_PROJECT_CUR" || startsWith(key, "_VBA_PROJECT_CUR/")) {
            if (!projectLost)
                lost.push_back(LostProject);
            projectLost = true;
            continue;
        }
        lost.push_back(std::string(entry.type == cfb::EntryType::Storage ? "the storage " : "the stream ") +
                       printable(entry.path) + " would be lost");
    }
    return lost;
}

std::unique_ptr<zip::Package> readPackage(const std::string& bytes, const char* which)
{
    try {
        return zip::Package::fromBytes(bytes);
    } catch (const zip::Refusal& refusal) {
        throw ContainerError(std::string(which) + " cannot be read as a zip package (" + refusal.what() +
                             ")");
    }
}

// The part whose relationships a part holds ("xl/_rels/workbook.xml.rels" holds those of
// "xl/workbook.xml"), or nothing.
std::optional<std::string> relationshipsSource(const std::string& key)
{
    // Keys are already folded, hence the upper-case suffixes. "XL/_RELS/WORKBOOK.XML.RELS" splits
    // into parent "XL/_RELS/" and name "WORKBOOK.XML.RELS". Dropping "_RELS/" (6 characters) and
    // ".RELS" (5) gives "XL/WORKBOOK.XML". "_RELS/.RELS" gives the empty name.
    const std::size_t slash = key.rfind('/');
    const std::size_t folder = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name = std::string_view(key).substr(folder);
    const std::string_view parent = std::string_view(key).substr(0, folder);
    if (!endsWith(name, ".RELS") || !endsWith(parent, "_RELS/"))
        return std::nullopt;
    return std::string(parent.substr(0, parent.size() - 6)) + std::string(name.substr(0, name.size() - 5));
}

// Parts that no save keeps as they were: Excel and LibreOffice rebuild the calculation chain.
bool rebuiltBySave(const std::string& key)
{
    return key == "XL/CALCCHAIN.XML";
}

std::vector<std::string> lostParts(const zip::Package& original, const std::string& after)
{
    const std::unique_ptr<zip::Package> copy = readPackage(after, "LibreOffice's copy");
    std::set<std::string> kept;
    for (const zip::ZipEntry& entry : copy->entries())
        kept.insert(folded(entry.partName));

    // Every missing part is gathered before the report loop, so a relationships part listed ahead
    // of its source part is still recognised as belonging to a lost part.
    std::set<std::string> gone;
    for (const zip::ZipEntry& entry : original.entries())
        if (kept.count(folded(entry.partName)) == 0)
            gone.insert(folded(entry.partName));

    std::vector<std::string> lost;
    bool projectLost = false;
    for (const zip::ZipEntry& entry : original.entries()) {
        const std::string key = folded(entry.partName);
        // Names ending in '/' are zip folder entries, not parts.
        if (kept.count(key) != 0 || endsWith(key, "/") || rebuiltBySave(key))
            continue;
        // The relationships of a lost part go with it; they are not named again.
        if (const auto source = relationshipsSource(key); source && gone.count(*source) != 0)
            continue;
        // A project part is recognised by its file name in any folder.
        if (endsWith(key, "/VBAPROJECT.BIN") || key == "VBAPROJECT.BIN") {
            if (!projectLost)
                lost.push_back(LostProject);
            projectLost = true;
            continue;
        }
        lost.push_back("the part " + printable(entry.partName) + " would be lost");
    }
    return lost;
}

} // namespace

std::vector<std::string> lostContents(const std::string& before, const std::string& after)
{
    // The compound-file check comes first; anything else is tried as a zip package.
    if (cfb::CompoundFile::looksLikeCompoundFile(before))
        return lostStreams(before, after);
    std::unique_ptr<zip::Package> original;
    try {
        original = zip::Package::fromBytes(before);
    } catch (const zip::Refusal& refusal) {
        // Bytes that start like a zip but do not read as one are an error; any other bytes are a
        // bare workbook stream with nothing to compare.
        if (startsWith(before, "PK"))
            throw ContainerError(std::string("the workbook cannot be read as a zip package (") +
                                 refusal.what() + ")");
        return {}; // no container: a bare workbook stream holds nothing beside the workbook
    }
    return lostParts(*original, after);
}

} // namespace platform::libreoffice
