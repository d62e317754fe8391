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

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// A damaged rawSize may ask for up to 4 GiB: the reader handles a failed
// allocation, so let the allocator say no instead of aborting, and early
// (poisoning gigabytes of shadow per input would stall the fuzzer).
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=64"; }
#endif
#endif
