#pragma once
// On-disk layout of a pack: constants shared by the reader, the pack tool and
// the tests, and the one little-endian read every field goes through.
#include <cstdint>
#include <cstring>

namespace MyPack {

constexpr uint32_t PACK_MAGIC = 0x4B435052;  // "RPCK" read little-endian
constexpr uint32_t PACK_FORMAT_WORD = 1;     // written by builders, never read
constexpr uint32_t HEADER_SIZE = 12;
constexpr uint32_t RECORD_SIZE = 12;
constexpr uint32_t RAW_SIZE_FIELD = 4;       // rawSize before a compressed payload

// Offsets of the fields inside a record.
constexpr uint32_t RECORD_NAME_OFFSET = 0;
constexpr uint32_t RECORD_METHOD = 4;
constexpr uint32_t RECORD_DATA_OFFSET = 8;

enum class PackMethod : uint32_t {
    Stored = 1,
    Lz4Block = 2,
    Zstd = 3,
};

// Callers check the bounds first; fields sit at any byte, never aligned.
inline uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void writeLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace MyPack
