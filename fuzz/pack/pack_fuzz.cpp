// Any bytes as a pack: construction either throws or gives a reader whose
// every entry opens or fails cleanly, within the pack's bytes, leaving
// nothing in the open-entry table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/pack_reader.h"

namespace {
void require(bool ok) {
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // Copied so that a read past the input's end is caught exactly at the end.
    std::vector<uint8_t> pack(data, data + size);
    const uint8_t* base = pack.empty() ? nullptr : pack.data();
    try {
        MyPack::PackReader r(base, static_cast<uint32_t>(pack.size()));
        const auto& es = r.Entries();
        MyPack::EntryBuffer held{};
        unsigned sum = 0;
        for (uint32_t i = 0; i < es.size() && i < 64; ++i) {
            require(static_cast<uint64_t>(es[i].dataOffset) + es[i].size <= pack.size());
            const std::string name(r.EntryName(i));
            require(r.HasEntry(name.c_str()));
            MyPack::EntryBuffer b;
            if (r.OpenEntry(name.c_str(), &b)) {
                for (uint32_t k = 0; k < b.size; ++k) sum += b.data[k];
                // Keep one open across the next open to exercise two tickets.
                if (held.ticket == 0 && b.ticket != 0) {
                    held = b;
                    continue;
                }
                require(r.ReleaseEntry(&b));
            } else {
                require(b.data == nullptr && b.size == 0 && b.ticket == 0);
            }
        }
        r.ReleaseEntry(&held);
        require(r.OpenEntryCount() == 0);
        MyPack::EntryBuffer none;
        require(!r.OpenEntry("\x01not-a-name\x02", &none) || r.HasEntry("\x01not-a-name\x02"));
        (void)sum;
    } catch (const std::runtime_error& e) {
        require(std::strcmp(e.what(), "Error initialize pack") == 0);
    }
    return 0;
}

// An allocation the payload cannot justify must fail the run, not be quietly
// refused by the allocator: a buffer above 64 MB is reported as an
// out-of-memory crash. What a payload can justify is bounded by the input:
// a zstd RLE block yields 128 KiB for 4 bytes, so inputs are kept to 2000
// bytes (at most 62.5 MiB of real content) unless the run says otherwise.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    bool limit = false, length = false;
    for (int i = 0; i < *argc; ++i) {
        const std::string a((*argv)[i]);
        limit |= a.rfind("-malloc_limit_mb=", 0) == 0;
        length |= a.rfind("-max_len=", 0) == 0;
        args.push_back((*argv)[i]);
    }
    static char mallocLimit[] = "-malloc_limit_mb=64";
    static char maxLen[] = "-max_len=2000";
    if (!limit) args.push_back(mallocLimit);
    if (!length) args.push_back(maxLen);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}
