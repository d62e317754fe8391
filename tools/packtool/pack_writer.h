#pragma once
// Writing packs the way builders do: header (formatWord 1), record table,
// name block, data block, no gaps. Compression choices are explicit so the
// same input always gives the same bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace packtool {

using Bytes = std::vector<uint8_t>;

// How one entry is stored. level: zstd level, or LZ4 HC level (0 = LZ4's
// fast compressor).
struct MethodChoice {
    uint32_t method = 3;
    int level = 19;
    bool operator==(const MethodChoice& o) const { return method == o.method && level == o.level; }
};

constexpr int DEFAULT_ZSTD_LEVEL = 19;

// "stored", "lz4", "lz4:N" (HC, 1..12), "zstd", "zstd:N"; nullopt when not one of these.
std::optional<MethodChoice> parseMethod(const std::string& text);
std::string methodText(const MethodChoice& m);
// The name a method value is listed under ("stored", "lz4", "zstd", or "unknown(N)").
std::string methodName(uint32_t method);

// The data region of one entry: rawSize + payload for compressed methods.
// Empty on a compressor failure (which the callers report).
Bytes encodeRegion(const Bytes& content, const MethodChoice& m, bool* ok);

struct PackInput {
    std::string name;  // as stored, already validated
    uint32_t method;
    Bytes region;      // the whole data region
};

// Lays the regions out in the given order. False (with a reason) if the
// pack would exceed 32-bit offsets.
bool layoutPack(const std::vector<PackInput>& inputs, Bytes& out, std::string& error);

// Entry names builders store: A-Z, 0-9, underscore and dot, not empty.
bool isValidEntryName(const std::string& name);

}  // namespace packtool
