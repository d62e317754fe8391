#include "pack/entry_bounds.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_decompressBound, ZSTD_getFrameHeader
#include <zstd.h>

#include "pack/pack_format.h"

namespace MyPack {

namespace {

// One LZ4 sequence turns at most one input byte into 255 output bytes (a
// run of match-length bytes of 255 each); the last literals and the token
// add a few more.
int64_t lz4Bound(uint32_t payloadSize) { return 255 * static_cast<int64_t>(payloadSize) + 16; }

// Walks the blocks of one modern frame of `frameSize` bytes (as zstd found
// its extent): a raw or RLE block yields exactly the size it states, a
// compressed one at most a full block. The frame's own content size is
// believed only as far as its blocks can reach it.
int64_t zstdFrameBound(const uint8_t* frame, size_t frameSize) {
    ZSTD_FrameHeader h;
    if (ZSTD_getFrameHeader(&h, frame, frameSize) != 0) return -1;
    if (h.frameType == ZSTD_skippableFrame) return 0;
    size_t at = h.headerSize;
    int64_t reach = 0;
    for (;;) {
        if (frameSize - at < 3) return -1;
        const uint32_t header = frame[at] | frame[at + 1] << 8 | static_cast<uint32_t>(frame[at + 2]) << 16;
        at += 3;
        const uint32_t type = (header >> 1) & 3, size = header >> 3;
        if (type == 3) return -1;  // reserved
        reach += type == 2 ? static_cast<int64_t>(ZSTD_BLOCKSIZE_MAX) : size;
        const size_t stored = type == 1 ? 1 : size;
        if (frameSize - at < stored) return -1;
        at += stored;
        if (header & 1) break;
    }
    if (h.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && h.frameContentSize < static_cast<uint64_t>(reach))
        reach = static_cast<int64_t>(h.frameContentSize);
    return reach;
}

int64_t zstdBound(const uint8_t* payload, size_t size) {
    int64_t total = 0;
    while (size > 0) {
        // zstd's own view of the frame's extent (legacy and skippable frames
        // included): a payload it cannot cut into frames fails to decode.
        const size_t frameSize = ZSTD_findFrameCompressedSize(payload, size);
        if (ZSTD_isError(frameSize) || frameSize == 0 || frameSize > size) return -1;
        int64_t bound;
        if (size >= 4 && readLe32(payload) == ZSTD_MAGICNUMBER) {
            bound = zstdFrameBound(payload, frameSize);
        } else {
            // Legacy frames: zstd bounds them by their block count, never by
            // a declared size; skippable frames hold nothing.
            const unsigned long long b = ZSTD_decompressBound(payload, frameSize);
            bound = b == ZSTD_CONTENTSIZE_ERROR || b > (1ull << 62) ? -1 : static_cast<int64_t>(b);
        }
        if (bound < 0) return -1;
        total += bound;
        if (total > (1ll << 40)) total = 1ll << 40;  // far past any rawSize; keeps the sum from growing
        payload += frameSize;
        size -= frameSize;
    }
    return total;
}

}  // namespace

int64_t contentBound(uint32_t method, const uint8_t* payload, uint32_t payloadSize) {
    if (method == static_cast<uint32_t>(PackMethod::Lz4Block)) return lz4Bound(payloadSize);
    return zstdBound(payload, payloadSize);
}

std::string contentBoundRefusal(uint32_t method, const uint8_t* payload, uint32_t payloadSize, uint32_t rawSize) {
    const int64_t bound = contentBound(method, payload, payloadSize);
    const bool lz4 = method == static_cast<uint32_t>(PackMethod::Lz4Block);
    if (bound < 0) return "zstd: the payload is not a sequence of complete frames (rawSize " + std::to_string(rawSize) + ")";
    if (rawSize <= bound) return {};
    return std::string(lz4 ? "an LZ4 block of " : "zstd frames of ") + std::to_string(payloadSize) +
           " bytes decode to at most " + std::to_string(bound) + " bytes, rawSize says " + std::to_string(rawSize);
}

}  // namespace MyPack
