#pragma once
// Builds small packs in memory for tests, in the layout the pack tool
// writes: header, record table, name block, data block, no gaps.
#include <cstdint>
#include <string>
#include <vector>

namespace testpack {

enum class Method : uint32_t { Stored = 1, Lz4 = 2, Zstd = 3 };

struct File {
    std::string name;
    std::string content;
    Method method = Method::Stored;
};

std::vector<uint8_t> build(const std::vector<File>& files);

}  // namespace testpack
