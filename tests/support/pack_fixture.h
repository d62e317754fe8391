#pragma once
// Crafting packs for tests: a well-formed pack laid out the way builders do,
// then any field poked to make it wrong.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <lz4.h>
#include <zstd.h>

#include "pack/pack_format.h"

namespace packfix {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A content of n bytes that compresses but is not trivial.
inline Bytes pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>((i % 7 == 0) ? (x >> 24) : ('A' + i % 13));
    }
    return b;
}

inline Bytes le32(uint32_t v) {
    Bytes b(4);
    MyPack::writeLe32(b.data(), v);
    return b;
}

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes zstdFrame(const Bytes& content, int level = 3) {
    Bytes out(ZSTD_compressBound(content.size()));
    size_t n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), level);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

inline Bytes lz4Block(const Bytes& content) {
    Bytes out(LZ4_compressBound(static_cast<int>(content.size())) + 1);
    int n = LZ4_compress_default(reinterpret_cast<const char*>(content.data()),
                                 reinterpret_cast<char*>(out.data()),
                                 static_cast<int>(content.size()), static_cast<int>(out.size()));
    out.resize(n > 0 ? n : 0);
    return out;
}

// Data regions as builders write them.
inline Bytes storedRegion(const Bytes& content) { return content; }
inline Bytes zstdRegion(const Bytes& content, uint32_t rawSize) { return cat(le32(rawSize), zstdFrame(content)); }
inline Bytes zstdRegion(const Bytes& content) { return zstdRegion(content, static_cast<uint32_t>(content.size())); }
inline Bytes lz4Region(const Bytes& content, uint32_t rawSize) { return cat(le32(rawSize), lz4Block(content)); }
inline Bytes lz4Region(const Bytes& content) { return lz4Region(content, static_cast<uint32_t>(content.size())); }

struct Entry {
    std::string name;
    uint32_t method;
    Bytes region;  // the whole data region, rawSize included
};

// Header, record table, name block, data block; no gaps.
struct Pack {
    Bytes bytes;
    uint32_t count = 0;

    uint32_t recordAt(uint32_t i) const { return MyPack::HEADER_SIZE + MyPack::RECORD_SIZE * i; }
    uint32_t tableEnd() const { return recordAt(count); }
    uint32_t field(uint32_t offset) const { return MyPack::readLe32(bytes.data() + offset); }
    void poke(uint32_t offset, uint32_t value) { MyPack::writeLe32(bytes.data() + offset, value); }

    uint32_t nameOffset(uint32_t i) const { return field(recordAt(i) + MyPack::RECORD_NAME_OFFSET); }
    uint32_t dataOffset(uint32_t i) const { return field(recordAt(i) + MyPack::RECORD_DATA_OFFSET); }
    void setNameOffset(uint32_t i, uint32_t v) { poke(recordAt(i) + MyPack::RECORD_NAME_OFFSET, v); }
    void setMethod(uint32_t i, uint32_t v) { poke(recordAt(i) + MyPack::RECORD_METHOD, v); }
    void setDataOffset(uint32_t i, uint32_t v) { poke(recordAt(i) + MyPack::RECORD_DATA_OFFSET, v); }
};

inline Pack build(const std::vector<Entry>& entries) {
    Pack p;
    p.count = static_cast<uint32_t>(entries.size());
    p.bytes = cat(cat(le32(MyPack::PACK_MAGIC), le32(MyPack::PACK_FORMAT_WORD)), le32(p.count));
    p.bytes.resize(p.tableEnd());
    uint32_t nameAt = p.tableEnd();
    for (auto& e : entries) nameAt += static_cast<uint32_t>(e.name.size() + 1);
    uint32_t dataAt = nameAt;
    nameAt = p.tableEnd();
    for (uint32_t i = 0; i < p.count; ++i) {
        p.setNameOffset(i, nameAt);
        p.setMethod(i, entries[i].method);
        p.setDataOffset(i, dataAt);
        nameAt += static_cast<uint32_t>(entries[i].name.size() + 1);
        dataAt += static_cast<uint32_t>(entries[i].region.size());
    }
    for (auto& e : entries) {
        p.bytes.insert(p.bytes.end(), e.name.begin(), e.name.end());
        p.bytes.push_back(0);
    }
    for (auto& e : entries) p.bytes.insert(p.bytes.end(), e.region.begin(), e.region.end());
    return p;
}

constexpr uint32_t STORED = 1, LZ4 = 2, ZSTD = 3;

// A pack of any size as a sparse file: an entry with `filler` set is a
// stored region of that many zero bytes that is never written, so packs of
// gigabytes cost the disk only their real entries. Laid out as build() does.
struct SparseEntry {
    std::string name;
    uint32_t method;
    Bytes region;
    uint64_t filler = 0;
};

inline bool seekTo(FILE* f, uint64_t at) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(at), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

// Returns the offsets of the regions; empty when the file cannot be written.
inline std::vector<uint64_t> writeSparsePack(const std::string& path, const std::vector<SparseEntry>& entries) {
    const uint32_t count = static_cast<uint32_t>(entries.size());
    Bytes head = cat(cat(le32(MyPack::PACK_MAGIC), le32(MyPack::PACK_FORMAT_WORD)), le32(count));
    uint64_t dataAt = MyPack::HEADER_SIZE + uint64_t(MyPack::RECORD_SIZE) * count;
    for (const auto& e : entries) dataAt += e.name.size() + 1;
    uint64_t nameAt = MyPack::HEADER_SIZE + uint64_t(MyPack::RECORD_SIZE) * count;
    std::vector<uint64_t> offsets;
    Bytes names;
    for (const auto& e : entries) {
        head = cat(cat(cat(head, le32(static_cast<uint32_t>(nameAt))), le32(e.method)), le32(static_cast<uint32_t>(dataAt)));
        names.insert(names.end(), e.name.begin(), e.name.end());
        names.push_back(0);
        nameAt += e.name.size() + 1;
        offsets.push_back(dataAt);
        dataAt += e.filler ? e.filler : e.region.size();
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
              std::fwrite(names.data(), 1, names.size(), f) == names.size();
    for (size_t i = 0; ok && i < entries.size(); ++i)
        if (!entries[i].filler && !entries[i].region.empty())
            ok = seekTo(f, offsets[i]) &&
                 std::fwrite(entries[i].region.data(), 1, entries[i].region.size(), f) == entries[i].region.size();
    // A filler at the end still makes the file that long.
    if (ok && !entries.empty() && entries.back().filler) ok = seekTo(f, dataAt - 1) && std::fputc(0, f) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return {};
    return offsets;
}

// Records all sharing one name of nameLength bytes, each with a one-byte
// region (record i holds the byte i * 7 | 1). An index that copied every record's
// name would need count x nameLength bytes: 65,537 x 65,536 wraps to 65,536
// in a 32-bit size_t.
inline Bytes sharedNamePack(uint32_t count, uint32_t nameLength, bool nul = true) {
    Pack p = build({});
    p.count = count;
    p.poke(8, count);
    p.bytes.resize(p.tableEnd());
    const uint32_t nameAt = p.tableEnd();
    const uint32_t dataAt = nameAt + nameLength + (nul ? 1 : 0);
    for (uint32_t i = 0; i < count; ++i) {
        p.setNameOffset(i, nameAt);
        p.setMethod(i, STORED);
        p.setDataOffset(i, dataAt + i);
    }
    for (uint32_t k = 0; k < nameLength; ++k) p.bytes.push_back(static_cast<uint8_t>('A' + k % 26));
    if (nul) p.bytes.push_back(0);
    for (uint32_t i = 0; i < count; ++i) p.bytes.push_back(static_cast<uint8_t>(i * 7 | 1));
    return p.bytes;
}

}  // namespace packfix
