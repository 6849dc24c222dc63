// Reads a package from arbitrary bytes and writes it anew, its first readable part replaced by
// its own content: whatever the bytes, a package the reader accepts is written into one the
// reader accepts again, with every part holding what it held.

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/ooxml/Package.h"
#include "platform/spreadsheet/ooxml/PackageWriter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The save's output kept in memory.
class MemorySystem : public platform::spreadsheet::common::SaveSystem
{
public:
    ssize_t write(int, const void* data, std::size_t size) override
    {
        bytes.append(static_cast<const char*>(data), size);
        return static_cast<ssize_t>(size);
    }
    std::string bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::ooxml;
    std::unique_ptr<Package> source;
    try {
        source = Package::fromBytes(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const Refusal&) {
        return 0;
    }
    PackageChanges changes;
    std::string replaced;
    for (const ZipEntry& entry : source->entries()) {
        try {
            replaced = source->read(entry);
            changes.replaced[partKey(entry.partName)] = replaced;
            break;
        } catch (const Refusal&) {
        }
    }
    MemorySystem system;
    try {
        SaveOutput out(system, -1);
        writePackage(*source, changes, out, "/fuzz/Book.xlsx");
        out.flush();
    } catch (const platform::spreadsheet::EngineError&) {
        return 0; // beyond what the writer writes (zip64)
    }
    std::unique_ptr<Package> written;
    try {
        written = Package::fromBytes(system.bytes);
    } catch (const Refusal&) {
        std::abort(); // the writer made a package the reader refuses
    }
    if (written->entries().size() != source->entries().size())
        std::abort();
    for (const ZipEntry& entry : source->entries()) {
        std::string before;
        try {
            before = source->read(entry);
        } catch (const Refusal&) {
            continue;
        }
        const ZipEntry* copy = written->find(entry.partName);
        if (copy == nullptr || written->read(*copy) != before)
            std::abort();
    }
    return 0;
}
