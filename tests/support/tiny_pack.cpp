#include "support/tiny_pack.h"

#include <stdexcept>
#include <zstd.h>

namespace testpack {
namespace {

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string region(const File& f)
{
    if (f.method == Method::Stored)
        return f.content;
    if (f.method != Method::Zstd)
        throw std::invalid_argument("tiny_pack builds stored and zstd entries only");
    std::string out(4 + ZSTD_compressBound(f.content.size()), '\0');
    uint32_t raw = static_cast<uint32_t>(f.content.size());
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(raw >> (8 * i));
    size_t n = ZSTD_compress(&out[4], out.size() - 4, f.content.data(), f.content.size(), 3);
    if (ZSTD_isError(n))
        throw std::runtime_error("zstd failed");
    out.resize(4 + n);
    return out;
}

}  // namespace

std::vector<uint8_t> build(const std::vector<File>& files)
{
    const size_t count = files.size();
    size_t namesAt = 12 + 12 * count;
    size_t dataAt = namesAt;
    for (const File& f : files)
        dataAt += f.name.size() + 1;
    std::vector<std::string> regions;
    size_t total = dataAt;
    for (const File& f : files) {
        regions.push_back(region(f));
        total += regions.back().size();
    }
    std::vector<uint8_t> out(total, 0);
    out[0] = 'R'; out[1] = 'P'; out[2] = 'C'; out[3] = 'K';
    put32(out, 4, 1);
    put32(out, 8, static_cast<uint32_t>(count));
    size_t name = namesAt, data = dataAt;
    for (size_t i = 0; i < count; ++i) {
        put32(out, 12 + 12 * i, static_cast<uint32_t>(name));
        put32(out, 16 + 12 * i, static_cast<uint32_t>(files[i].method));
        put32(out, 20 + 12 * i, static_cast<uint32_t>(data));
        std::copy(files[i].name.begin(), files[i].name.end(), out.begin() + name);
        name += files[i].name.size() + 1;
        std::copy(regions[i].begin(), regions[i].end(), out.begin() + data);
        data += regions[i].size();
    }
    return out;
}

}  // namespace testpack
