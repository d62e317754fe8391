/*
 * Turns entry content into stored data regions and lays a whole pack out in memory. A caller gets
 * a MethodChoice from parseMethod and passes each file's bytes through encodeRegion. It collects
 * the results as PackInput values and hands them to layoutPack, which writes the header, record
 * table, name block and data block back to back. For every choice parseMethod returns, methodText
 * gives text that parses back to the same choice.
 */
#include "pack_writer.h"

#include <cstdlib>
#include <cstring>

#include <lz4.h>
#include <lz4hc.h>
#include <zstd.h>

#include "pack/pack_format.h"

namespace packtool {

// Splits at the first colon into a kind and a decimal level. The level text may be at most four
// characters, so strtol's value always fits an int, and trailing junk fails. A level on stored,
// lz4:0 and zstd:0 all give nullopt, as do an unknown kind and an out-of-range level. Example:
// "lz4:9" gives {2, 9}.
std::optional<MethodChoice> parseMethod(const std::string& text) {
    const auto colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    std::optional<int> level;
    if (colon != std::string::npos) {
        const std::string num = text.substr(colon + 1);
        if (num.empty() || num.size() > 4) return std::nullopt;
        char* end = nullptr;
        const long v = std::strtol(num.c_str(), &end, 10);
        if (*end != '\0') return std::nullopt;
        level = static_cast<int>(v);
    }
    if (kind == "stored" && !level) return MethodChoice{1, 0};
    if (kind == "lz4") {
        if (!level) return MethodChoice{2, 0};
        if (*level >= 1 && *level <= LZ4HC_CLEVEL_MAX) return MethodChoice{2, *level};
        return std::nullopt;
    }
    if (kind == "zstd") {
        if (!level) return MethodChoice{3, DEFAULT_ZSTD_LEVEL};
        if (*level != 0 && *level >= ZSTD_minCLevel() && *level <= ZSTD_maxCLevel()) return MethodChoice{3, *level};
    }
    return std::nullopt;
}

// lz4 at level 0 prints as bare "lz4" and zstd always prints with its level, so the default prints
// as "zstd:19".
std::string methodText(const MethodChoice& m) {
    switch (m.method) {
    case 1: return "stored";
    case 2: return m.level ? "lz4:" + std::to_string(m.level) : "lz4";
    case 3: return "zstd:" + std::to_string(m.level);
    default: return methodName(m.method);
    }
}

std::string methodName(uint32_t method) {
    switch (method) {
    case 1: return "stored";
    case 2: return "lz4";
    case 3: return "zstd";
    default: return "unknown(" + std::to_string(method) + ")";
    }
}

// *ok starts false, so every early return reports failure. It is *ok, not emptiness, that marks
// success, since a stored empty file also returns empty. Stored returns the content as is. lz4 and
// zstd return a RAW_SIZE_FIELD prefix holding the content length, then the compressed bytes.
// Content over 0x7FFFFFFF bytes is refused because LZ4 takes int sizes.
Bytes encodeRegion(const Bytes& content, const MethodChoice& m, bool* ok) {
    *ok = false;
    if (m.method == 1) {
        *ok = true;
        return content;
    }
    if (content.size() > 0x7FFFFFFFu) return {};
    Bytes region(MyPack::RAW_SIZE_FIELD);
    MyPack::writeLe32(region.data(), static_cast<uint32_t>(content.size()));
    const char* src = reinterpret_cast<const char*>(content.data());
    if (m.method == 2) {
        const int bound = LZ4_compressBound(static_cast<int>(content.size()));
        // The region is grown to the worst case so the compressor cannot run short, then cut back
        // to the bytes it produced.
        region.resize(MyPack::RAW_SIZE_FIELD + static_cast<size_t>(bound));
        char* dst = reinterpret_cast<char*>(region.data() + MyPack::RAW_SIZE_FIELD);
        const int n = m.level ? LZ4_compress_HC(src, dst, static_cast<int>(content.size()), bound, m.level)
                              : LZ4_compress_default(src, dst, static_cast<int>(content.size()), bound);
        // An empty input compresses to one token byte; 0 is a failure.
        if (n <= 0) return {};
        region.resize(MyPack::RAW_SIZE_FIELD + static_cast<size_t>(n));
    } else if (m.method == 3) {
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        if (!cctx) return {};
        // One frame with its content size, no checksum, no dictionary id.
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, m.level);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_dictIDFlag, 0);
        const size_t bound = ZSTD_compressBound(content.size());
        region.resize(MyPack::RAW_SIZE_FIELD + bound);
        const size_t n = ZSTD_compress2(cctx, region.data() + MyPack::RAW_SIZE_FIELD, bound, content.data(), content.size());
        // The context is freed before the error check, so neither outcome keeps it.
        ZSTD_freeCCtx(cctx);
        if (ZSTD_isError(n)) return {};
        region.resize(MyPack::RAW_SIZE_FIELD + n);
    } else {
        return {};
    }
    *ok = true;
    return region;
}

// Sizes are added in 64 bits, so nothing wraps before the 4 GiB check. The zero-filled buffer
// supplies each name's terminating zero: memcpy writes only the name, and nameAt steps one byte
// further. Example: "A" with a 5-byte region, then "BC" with a 3-byte region. The names land at
// tableEnd and tableEnd + 2, the data at tableEnd + 5 and tableEnd + 10, and the total is tableEnd
// + 13.
bool layoutPack(const std::vector<PackInput>& inputs, Bytes& out, std::string& error) {
    const uint64_t count = inputs.size();
    uint64_t tableEnd = MyPack::HEADER_SIZE + MyPack::RECORD_SIZE * count;
    uint64_t total = tableEnd;
    for (const auto& in : inputs) total += in.name.size() + 1 + in.region.size();
    // The last region must start inside the pack too, so total may reach but
    // not pass 2^32 - 1 (offsets are unsigned 32-bit, the pack size is not stored).
    if (total > 0xFFFFFFFFull) {
        error = "the pack would be larger than 4 GiB - 1 bytes, which 32-bit offsets cannot address";
        return false;
    }
    out.assign(static_cast<size_t>(total), 0);
    uint8_t* p = out.data();
    MyPack::writeLe32(p, MyPack::PACK_MAGIC);
    MyPack::writeLe32(p + 4, MyPack::PACK_FORMAT_WORD);
    MyPack::writeLe32(p + 8, static_cast<uint32_t>(count));
    uint64_t nameAt = tableEnd, dataAt = tableEnd;
    // The data block starts after the whole name block, terminators included.
    for (const auto& in : inputs) dataAt += in.name.size() + 1;
    for (size_t i = 0; i < inputs.size(); ++i) {
        uint8_t* rec = p + MyPack::HEADER_SIZE + MyPack::RECORD_SIZE * i;
        MyPack::writeLe32(rec + MyPack::RECORD_NAME_OFFSET, static_cast<uint32_t>(nameAt));
        MyPack::writeLe32(rec + MyPack::RECORD_METHOD, inputs[i].method);
        MyPack::writeLe32(rec + MyPack::RECORD_DATA_OFFSET, static_cast<uint32_t>(dataAt));
        std::memcpy(p + nameAt, inputs[i].name.data(), inputs[i].name.size());
        nameAt += inputs[i].name.size() + 1;
        // An empty region copies nothing, and its record gets the offset where the next region
        // starts.
        if (!inputs[i].region.empty()) std::memcpy(p + dataAt, inputs[i].region.data(), inputs[i].region.size());
        dataAt += inputs[i].region.size();
    }
    return true;
}

bool isValidEntryName(const std::string& name) {
    // "." and ".." pass the character rule but name no file of a folder.
    if (name.empty() || name == "." || name == "..") return false;
    // Only upper-case letters pass, so "A.TXT" is accepted and "a.txt" is not.
    for (unsigned char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace packtool
