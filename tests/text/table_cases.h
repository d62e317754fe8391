#pragma once
// Table-load cases shared by the native test (over the portable core) and the
// Windows test (through a pack and the system's converters). Every text is
// ASCII, so the expected bytes are the same in every code page.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace textcases {

struct TableCase {
    const char* label;
    bool entryPresent;           // false: the pack holds no STRINGS.JSON
    std::string json;            // the entry's exact bytes
    std::map<int32_t, std::string> expected;  // the whole table after the load
};

const std::vector<TableCase>& tableCases();

}  // namespace textcases
