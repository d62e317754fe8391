#pragma once
// A process address space for the import-table rewriter: a few regions of
// bytes at fixed addresses, with the faults a real target can show.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "import_table.h"

class FakeProcess : public launcher::TargetMemory {
public:
    struct Region {
        std::vector<uint8_t> bytes;
    };
    std::map<uint32_t, Region> regions;  // by start address

    uint32_t nextAllocation = 0x00800000;  // 0: allocation fails
    uint32_t failWritesFrom = 0, failWritesTo = 0;  // writes touching [from, to) fail
    int writes = 0;
    int allocations = 0;

    void map(uint32_t address, std::vector<uint8_t> bytes) { regions[address] = Region{std::move(bytes)}; }

    uint8_t* at(uint32_t address, uint32_t size)
    {
        for (auto& [start, region] : regions) {
            if (address >= start && uint64_t(address) - start + size <= region.bytes.size())
                return region.bytes.data() + (address - start);
        }
        return nullptr;
    }

    bool read(uint32_t address, void* out, uint32_t size) override
    {
        uint8_t* p = at(address, size);
        if (!p) return false;
        std::memcpy(out, p, size);
        return true;
    }

    bool write(uint32_t address, const void* data, uint32_t size) override
    {
        if (address < failWritesTo && address + size > failWritesFrom) return false;
        uint8_t* p = at(address, size);
        if (!p) return false;
        std::memcpy(p, data, size);
        ++writes;
        return true;
    }

    uint32_t allocate(uint32_t minimum, uint32_t size) override
    {
        (void)minimum;
        if (nextAllocation == 0) return 0;
        ++allocations;
        const uint32_t got = nextAllocation;
        map(got, std::vector<uint8_t>((size + 0xFFF) & ~0xFFFu, 0xCC));
        nextAllocation += 0x10000;
        return got;
    }
};
