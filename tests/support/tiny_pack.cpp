/*
 * Turns each File into a packfix::Entry and lays the entries out with packfix::build, returning
 * the pack's bytes. Stored content goes in as is; LZ4 and Zstandard content is compressed, with
 * its raw size in front. A Method value outside the three throws std::invalid_argument.
 */
#include "support/tiny_pack.h"

#include <stdexcept>

#include "support/pack_fixture.h"

namespace testpack {

std::vector<uint8_t> build(const std::vector<File>& files)
{
    std::vector<packfix::Entry> entries;
    for (const File& f : files) {
        const packfix::Bytes content = packfix::bytesOf(f.content);
        switch (f.method) {
        case Method::Stored:
            entries.push_back({f.name, packfix::STORED, packfix::storedRegion(content)});
            break;
        case Method::Lz4:
            entries.push_back({f.name, packfix::LZ4, packfix::lz4Region(content)});
            break;
        case Method::Zstd:
            entries.push_back({f.name, packfix::ZSTD, packfix::zstdRegion(content)});
            break;
        default:
            throw std::invalid_argument("unknown method");
        }
    }
    return packfix::build(entries).bytes;
}

}  // namespace testpack
