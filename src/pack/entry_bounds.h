#pragma once
// How much content a compressed payload can possibly decode to, read from its
// own structure rather than from any size it declares: a damaged or hostile
// rawSize is refused before a buffer of that size is asked for.
#include <cstdint>
#include <string>

namespace MyPack {

// The most bytes the payload can decode to under `method` (2: one LZ4 block,
// 3: zstd frames); -1 when it is not a sequence of complete zstd frames, so
// decoding it can only fail.
int64_t contentBound(uint32_t method, const uint8_t* payload, uint32_t payloadSize);

// Why `rawSize` cannot be the content of this payload; empty when it may be.
std::string contentBoundRefusal(uint32_t method, const uint8_t* payload, uint32_t payloadSize, uint32_t rawSize);

}  // namespace MyPack
