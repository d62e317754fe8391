#pragma once
// Ids of the shapes the translation table must spread as evenly as
// sequential ones, for its tests and benchmark.
#include <cstdint>
#include <vector>

// 50 chapters of 2,000 lines, numbered chapter << 16 | line.
inline std::vector<int32_t> chapterIds()
{
    std::vector<int32_t> ids;
    for (int32_t chapter = 1; chapter <= 50; ++chapter)
        for (int32_t line = 0; line < 2000; ++line)
            ids.push_back(chapter << 16 | line);
    return ids;
}

// 100,000 ids that the table's former hash (the bits above the low four
// multiplied by 0x9E3779B1, the top 14 bits of the product picking a group
// of 16 slots in the 2^18 a load of 100,000 reserves) all filed into group 0.
inline std::vector<int32_t> oneGroupIds()
{
    std::vector<int32_t> ids;
    for (uint32_t high = 0; ids.size() < 100000; ++high)
        if (((high * 0x9E3779B1u) >> 18) == 0)
            for (uint32_t low = 0; low < 16; ++low)
                ids.push_back(static_cast<int32_t>(high << 4 | low));
    ids.resize(100000);
    return ids;
}
