#include "platform/cfb/CompoundFile.h"

#include "platform/cfb/CorpusFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using platform::cfb::CompoundFile;
using platform::cfb::EntryType;

namespace {

// The workbook stream of a BIFF8 file is "Workbook", of an Excel 5/95 file "Book".
std::string workbookStream(const CompoundFile& file)
{
    return file.hasStream("Workbook") ? "Workbook" : file.hasStream("Book") ? "Book" : "";
}

std::map<std::string, std::string> streamsOf(const CompoundFile& file)
{
    std::map<std::string, std::string> streams;
    for (const auto& entry : file.entries())
        if (entry.type == EntryType::Stream)
            streams[entry.path] = file.stream(entry.path);
    return streams;
}

// Replaces the workbook stream of every compound file of the corpus with the same bytes, with
// 10,000 bytes more and with a shorter content: the stream reads back as written, every other
// stream and the listing of storages and streams stay as they were.
TEST(CompoundFileCorpus, ReplacingTheWorkbookStreamKeepsEveryOtherStream)
{
    const auto files = cfbtest::corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "no binary corpus at " << cfbtest::corpusBinaryDir();
    int compound = 0;
    for (const auto& path : files) {
        const std::string bytes = cfbtest::readFile(path);
        if (!CompoundFile::looksLikeCompoundFile(bytes))
            continue;
        SCOPED_TRACE(path.string());
        ++compound;
        const CompoundFile original = CompoundFile::parse(bytes);
        const std::string name = workbookStream(original);
        ASSERT_FALSE(name.empty());
        const auto streams = streamsOf(original);
        const std::string old = streams.at(name);
        for (const std::string& content :
             {old, old + std::string(10000, '\x5A'), old.substr(0, old.size() / 2), old.substr(0, 100)}) {
            const std::string written = original.withStream(name, content);
            if (content == old) {
                EXPECT_EQ(written, bytes);
            }
            const CompoundFile back = CompoundFile::parse(written);
            auto expected = streams;
            expected[name] = content;
            EXPECT_EQ(streamsOf(back), expected);
            ASSERT_EQ(back.entries().size(), original.entries().size());
            for (std::size_t i = 0; i < back.entries().size(); ++i)
                EXPECT_EQ(back.entries()[i].path, original.entries()[i].path);
        }
    }
    EXPECT_GT(compound, 0);
}

} // namespace
