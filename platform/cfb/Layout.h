#pragma once

// The fixed numbers and little-endian fields of the compound file layout, shared by its reader and
// writer.

#include <cstdint>
#include <string>

namespace platform::cfb {

constexpr std::uint32_t MaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t DifatSector = 0xFFFFFFFC;
constexpr std::uint32_t FatSector = 0xFFFFFFFD;
constexpr std::uint32_t EndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t FreeSector = 0xFFFFFFFF;
constexpr std::uint32_t NoStream = 0xFFFFFFFF;
constexpr std::uint64_t WholeChain = ~std::uint64_t(0);

// Callers check the range first.
inline std::uint16_t le16(const std::string& b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

inline std::uint32_t le32(const std::string& b, std::size_t at)
{
    return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

inline std::uint64_t le64(const std::string& b, std::size_t at)
{
    return static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}

inline void put32(std::string& b, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

inline void put64(std::string& b, std::size_t at, std::uint64_t value)
{
    put32(b, at, static_cast<std::uint32_t>(value));
    put32(b, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// A path as a message shows it: in single quotes, control characters (as in "\x05SummaryInformation")
// shown as '?'.
std::string quoted(const std::string& path);

} // namespace platform::cfb
