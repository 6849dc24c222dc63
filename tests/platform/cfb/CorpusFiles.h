#pragma once

// The real binary workbooks beside the checkout (../shared/corpus-binary, or the folder
// QUILLON_CORPUS_BINARY_DIR names), read-only: tests work on copies in memory.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cfbtest {

inline std::filesystem::path corpusBinaryDir()
{
    if (const char* dir = std::getenv("QUILLON_CORPUS_BINARY_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    return QUILLON_CORPUS_BINARY_DIR;
}

// Every file of the corpus, in name order; empty where the corpus is absent.
inline std::vector<std::filesystem::path> corpusFiles()
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    const auto dir = corpusBinaryDir() / "files";
    if (!std::filesystem::is_directory(dir, error))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace cfbtest
