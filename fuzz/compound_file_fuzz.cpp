// Reads a compound file from arbitrary bytes and replaces one of its streams: whatever the bytes,
// the reader either reads them or refuses them with a reason, and never crashes. When the writer
// accepts a replacement, the new file reads back with the new content in that stream and every
// other stream that could be read before unchanged.

#include "platform/cfb/CompoundFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

using platform::cfb::CompoundFile;

namespace {

[[noreturn]] void fail(const char* what, const std::string& path)
{
    std::fprintf(stderr, "%s (stream %s)\n", what, path.c_str());
    std::abort();
}

void replaceAndCheck(const CompoundFile& file, const std::map<std::string, std::string>& streams,
                     const std::string& path, const std::string& content)
{
    std::string written;
    try {
        written = file.withStream(path, content);
    } catch (const platform::cfb::Error&) {
        return; // a file the writer cannot change safely is refused
    }
    std::optional<CompoundFile> back;
    try {
        back.emplace(CompoundFile::parse(written));
    } catch (const platform::cfb::Error& error) {
        std::fprintf(stderr, "the written file is refused: %s\n", error.what());
        fail("the writer broke the file", path);
    }
    try {
        if (back->stream(path) != content)
            fail("the replaced stream reads back different", path);
        for (const auto& [other, bytes] : streams)
            if (other != path && back->stream(other) != bytes)
                fail("another stream changed", other);
    } catch (const platform::cfb::Error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        fail("a stream of the written file cannot be read", path);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<CompoundFile> file;
    try {
        file.emplace(CompoundFile::parse(std::string(reinterpret_cast<const char*>(data), size)));
    } catch (const platform::cfb::Error&) {
        return 0;
    }
    std::map<std::string, std::string> streams;
    for (const auto& entry : file->entries()) {
        if (entry.type != platform::cfb::EntryType::Stream)
            continue;
        try {
            streams[entry.path] = file->stream(entry.path);
        } catch (const platform::cfb::Error&) {
        }
    }
    if (streams.empty())
        return 0;
    // The stream to replace and the new sizes follow from the input, so the fuzzer steers them.
    auto target = streams.begin();
    std::advance(target, size % streams.size());
    const std::string& old = target->second;
    const std::size_t grow = 1 + (size > 0 ? data[size - 1] : 0) * 40;
    for (const std::string& content : {old, old + std::string(grow, 'g'), old.substr(0, old.size() / 3),
                                       std::string(4096 + grow, 'L'), std::string()})
        replaceAndCheck(*file, streams, target->first, content);
    return 0;
}
