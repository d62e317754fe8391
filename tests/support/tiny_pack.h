#pragma once
// The short form of pack_fixture.h for tests outside the pack's own: named
// files with a method each, laid out the way builders write packs.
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
