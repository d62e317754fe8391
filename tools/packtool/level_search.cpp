#include "level_search.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <lz4hc.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_c_stableInBuffer
#include <zstd.h>

#include "pack/pack_format.h"

namespace packtool {

namespace {

// How much of the frame a zstd level must reproduce before it earns a whole
// compression. The streaming compressor is not guaranteed to emit exactly
// what encodeRegion's one-shot call emits (at fast levels they part after
// the first block), so a level that passes is always confirmed by
// encodeRegion itself; the prefix only has to be short enough to sit inside
// the first block.
constexpr size_t ZSTD_PREFIX = 4096;

struct CctxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// Where the first block of the frame at `frame` ends, or `size` when that is
// not inside these bytes.
size_t firstBlockEnd(const uint8_t* frame, size_t size)
{
    const size_t header = ZSTD_frameHeaderSize(frame, size);
    if (ZSTD_isError(header) || header + 3 > size)
        return size;
    const uint32_t block = frame[header] | (frame[header + 1] << 8) | (uint32_t(frame[header + 2]) << 16);
    const uint32_t type = (block >> 1) & 3;
    const size_t body = type == 1 ? 1 : (block >> 3);  // an RLE block stores one byte
    return std::min(size, header + 3 + body);
}

// False as soon as the frame this level starts writing departs from `payload`.
bool zstdPrefixMatches(const Bytes& content, int level, const uint8_t* payload, size_t payloadSize)
{
    const std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
    if (!cctx)
        return true;  // let the full compression decide
    ZSTD_CCtx* c = cctx.get();
    // The same frame parameters as encodeRegion.
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0);
    ZSTD_CCtx_setParameter(c, ZSTD_c_stableInBuffer, 1);
    ZSTD_CCtx_setPledgedSrcSize(c, content.size());
    ZSTD_inBuffer in{content.data(), content.size(), 0};
    uint8_t out[ZSTD_PREFIX];
    ZSTD_outBuffer ob{out, sizeof out, 0};
    // One call fills the small output buffer or ends the frame.
    const size_t left = ZSTD_compressStream2(c, &ob, &in, ZSTD_e_end);
    if (ZSTD_isError(left))
        return true;
    // Only the frame header and the first block are compared: after the
    // first block the streaming compressor may part from the one-call one
    // that encodeRegion uses, and a well-compressed entry fits many blocks
    // into the prefix.
    const size_t n = std::min({ob.pos, payloadSize, firstBlockEnd(out, ob.pos)});
    // Even a frame that ended within the buffer says nothing past its first
    // block: the whole compression decides.
    return std::memcmp(out, payload, n) == 0;
}

// Every frame encodeRegion writes is one frame with the content size, no
// checksum and no dictionary id; a payload of any other shape (the zstd
// command line's checksummed frames, a streamed frame without its size,
// several frames) is made by no setting at all, and is known at once.
bool zstdFrameThisToolWrites(const Bytes& content, const uint8_t* payload, size_t payloadSize)
{
    ZSTD_frameHeader h;
    if (ZSTD_getFrameHeader(&h, payload, payloadSize) != 0 || h.frameType != ZSTD_frame)
        return false;
    return h.checksumFlag == 0 && h.dictID == 0 && h.frameContentSize == content.size() &&
           ZSTD_findFrameCompressedSize(payload, payloadSize) == payloadSize;
}

}  // namespace

namespace {

std::vector<int> likelyLevels(uint32_t method)
{
    // zstd: this tool's default, the library's and command line's default
    // (3), the fastest, a middle one and the strongest. LZ4: the fast
    // compressor and the HC default.
    if (method == 3)
        return {DEFAULT_ZSTD_LEVEL, 3, 1, 9, ZSTD_maxCLevel()};
    if (method == 2)
        return {0, LZ4HC_CLEVEL_DEFAULT};
    return {0};
}

}  // namespace

std::vector<int> levelsToTry(uint32_t method, LevelSearch search)
{
    std::vector<int> levels = likelyLevels(method);
    if (search == LevelSearch::Likely)
        return levels;
    if (method == 3) {
        for (int l = 1; l <= ZSTD_maxCLevel(); ++l)
            levels.push_back(l);
        for (int l = -1; l >= -5; --l)
            levels.push_back(l);
    } else if (method == 2) {
        for (int l = 1; l <= LZ4HC_CLEVEL_MAX; ++l)
            levels.push_back(l);
    }
    std::vector<int> unique;
    for (int l : levels)
        if (std::find(unique.begin(), unique.end(), l) == unique.end())
            unique.push_back(l);
    return unique;
}

std::optional<MethodChoice> reproducingChoice(const Bytes& content, const uint8_t* region, uint32_t regionSize,
                                              uint32_t method, LevelSearch search)
{
    if (method == 1)
        return MethodChoice{1, 0};
    if (method != 2 && method != 3)
        return std::nullopt;
    if (method == 3 && (regionSize <= MyPack::RAW_SIZE_FIELD ||
                        !zstdFrameThisToolWrites(content, region + MyPack::RAW_SIZE_FIELD,
                                                 regionSize - MyPack::RAW_SIZE_FIELD)))
        return std::nullopt;
    // Content of one block costs as much to compress whole as to start.
    const bool quick = search == LevelSearch::Likely && method == 3 && content.size() > ZSTD_BLOCKSIZE_MAX;
    for (int level : levelsToTry(method, search)) {
        if (method == 3 && level == 0)
            continue;
        if (quick && !zstdPrefixMatches(content, level, region + MyPack::RAW_SIZE_FIELD,
                                         regionSize - MyPack::RAW_SIZE_FIELD))
            continue;
        bool ok = false;
        const MethodChoice choice{method, level};
        const Bytes again = encodeRegion(content, choice, &ok);
        if (ok && again.size() == regionSize && std::equal(again.begin(), again.end(), region))
            return choice;
    }
    return std::nullopt;
}

}  // namespace packtool
