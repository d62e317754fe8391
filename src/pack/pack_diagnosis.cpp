/*
 * Explains in words why a pack file or one of its entries cannot be opened, and returns an empty
 * string when no fault is found. diagnosePackFile maps the file's index extent and passes it to
 * diagnosePack, which checks the header, the record table's end, each record's offsets, its name's
 * terminating NUL, and overlap with the table, in that order. whyEntryDoesNotOpen resolves a name
 * to a record, and whyRecordDoesNotOpen maps that record's region and asks entryFailureReason,
 * which checks the method and sizes, bounds the content, then decodes it in full. reachableRecords
 * marks the records that a lookup by their own name returns.
 */
#include "pack/pack_diagnosis.h"

#include "pack/entry_bounds.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <lz4.h>
#include <zstd.h>

namespace MyPack {


std::string diagnosePack(const uint8_t* p, uint64_t viewSize, uint64_t size) {
    if (size < HEADER_SIZE) return "shorter than the 12-byte header (" + std::to_string(size) + " bytes)";
    if (readLe32(p) != PACK_MAGIC) return "does not start with \"RPCK\"";
    const uint32_t count = readLe32(p + 8);
    // Computed in 64 bits, so even 0xFFFFFFFF records cannot wrap past the size check below.
    const uint64_t tableEnd = HEADER_SIZE + uint64_t(RECORD_SIZE) * count;
    if (tableEnd > size)
        return "the record table of " + std::to_string(count) + " records ends at " + std::to_string(tableEnd) +
               ", past the end of the pack (" + std::to_string(size) + " bytes)";
    // Every offset must be inside the pack before the later passes compare it with lastNul or
    // tableEnd.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = p + HEADER_SIZE + RECORD_SIZE * size_t(i);
        const uint32_t d = readLe32(rec + RECORD_DATA_OFFSET), n = readLe32(rec + RECORD_NAME_OFFSET);
        if (d >= size) return "record " + std::to_string(i) + ": dataOffset " + std::to_string(d) + " is not inside the pack";
        if (n >= size) return "record " + std::to_string(i) + ": nameOffset " + std::to_string(n) + " is not inside the pack";
    }
    // A name has its NUL before the end exactly when it starts at or before
    // the pack's last NUL: one search, however many records share a run.
    // The view holds every name's NUL when they have one.
    uint64_t lastNul = size;
    // Reads only the mapped view, from its end down; `k-- > 0` stops after index 0 without
    // wrapping. Finding no NUL leaves lastNul at size, meaning none.
    for (uint64_t k = viewSize; k-- > 0;)
        if (p[k] == 0) {
            lastNul = k;
            break;
        }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = p + HEADER_SIZE + RECORD_SIZE * size_t(i);
        const uint32_t n = readLe32(rec + RECORD_NAME_OFFSET);
        // With the last NUL at 500, a name at 480 ends by 500 at the latest, while one at 510 has
        // no NUL after it.
        if (lastNul == size || n > lastNul)
            return "record " + std::to_string(i) + ": its name has no NUL before the end of the pack";
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = p + HEADER_SIZE + RECORD_SIZE * size_t(i);
        const uint32_t d = readLe32(rec + RECORD_DATA_OFFSET), n = readLe32(rec + RECORD_NAME_OFFSET);
        if (n < tableEnd) return "record " + std::to_string(i) + ": its name starts inside the header or record table";
        if (d < tableEnd) return "record " + std::to_string(i) + ": its data starts inside the header or record table";
    }
    return {};
}

std::string whyRecordDoesNotOpen(PackReader& r, uint32_t index) {
    // An index past the table gives an empty reason, just as a record that opens does.
    if (index >= r.Entries().size()) return {};
    EntryBuffer region;
    if (!r.OpenRegion(index, &region)) return "its region cannot be mapped";
    // The reason is complete before the region is released, so it refers to nothing in the
    // mapping.
    std::string why = entryFailureReason(region.data, r.Entries()[index]);
    r.ReleaseEntry(&region);
    return why;
}

std::string whyEntryDoesNotOpen(PackReader& r, const char* name) {
    uint32_t index = 0;
    // A null name or one that resolves to no record gives an empty reason.
    if (!name || !r.FindEntry(name, &index)) return {};
    return whyRecordDoesNotOpen(r, index);
}

// Method 1 stores its content as is; methods 2 and 3 begin their region with a 4-byte rawSize. The
// result is -1 for any other method, or when the region is too short to hold that field.
int64_t contentSize(const uint8_t* region, const PackEntry& e) {
    if (e.method == 1) return e.size;
    if ((e.method == 2 || e.method == 3) && e.size >= RAW_SIZE_FIELD) return readLe32(region);
    return -1;
}

std::string diagnosePackFile(const PackFile& file) {
    const int64_t size = file.Size();
    // diagnosePack's first check rejects a size below the header without reading a byte, so no
    // view is needed.
    if (size < static_cast<int64_t>(HEADER_SIZE)) return diagnosePack(nullptr, 0, static_cast<uint64_t>(size));
    if (size > 0xFFFFFFFFll) return "the file is larger than 4 GiB";
    const uint64_t extent = indexExtent(file);
    // An extent beyond SIZE_MAX cannot be mapped in one piece, so it is reported like a failed
    // mapping.
    const uint8_t* view = extent > SIZE_MAX ? nullptr : file.Map(0, static_cast<size_t>(extent));
    if (!view) return "it cannot be mapped into memory";
    std::string reason = diagnosePack(view, extent, static_cast<uint64_t>(size));
    PackFile::Unmap(view, static_cast<size_t>(extent));
    return reason;
}

std::string entryFailureReason(const uint8_t* region, const PackEntry& e) {
    if (e.method == 1) return {};
    if (e.method != 2 && e.method != 3) return "unknown method " + std::to_string(e.method);
    if (e.size < RAW_SIZE_FIELD)
        return "compressed region of " + std::to_string(e.size) + " bytes has no room for its 4-byte size";
    const uint32_t rawSize = readLe32(region);
    // Empty content is accepted without decoding anything.
    if (rawSize == 0) return {};
    const uint32_t payloadSize = e.size - RAW_SIZE_FIELD;
    // Both sizes are cast to int for LZ4_decompress_safe below, where larger values would turn
    // negative.
    if (e.method == 2 && (rawSize > 0x7FFFFFFFu || payloadSize > 0x7FFFFFFFu)) return "sizes beyond what an LZ4 block can hold";
    // The limit comes from the payload's own structure and is checked before anything is
    // allocated. For example, a 10-byte LZ4 payload can decode to at most 255 * 10 + 16 = 2566
    // bytes, so a rawSize of 4000 is refused.
    const std::string beyond = contentBoundRefusal(e.method, region + 4, payloadSize, rawSize);
    if (!beyond.empty()) return beyond;
    // With nothrow, an allocation failure becomes a message instead of an exception.
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[rawSize]);
    if (!out) return "cannot allocate " + std::to_string(rawSize) + " bytes for its content";
    if (e.method == 2) {
        const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(region + 4), reinterpret_cast<char*>(out.get()),
                                            int(payloadSize), int(rawSize));
        if (got < 0)
            return "LZ4 block is damaged, longer than rawSize " + std::to_string(rawSize) +
                   ", or does not end at the end of the region";
        // A shorter result means rawSize claims more than the block holds.
        if (uint32_t(got) != rawSize)
            return "LZ4 block holds " + std::to_string(got) + " bytes, rawSize says " + std::to_string(rawSize);
        return {};
    }
    // The output is capped at rawSize, so a frame holding more than that gives an error, and one
    // holding less gives a smaller count.
    const size_t got = ZSTD_decompress(out.get(), rawSize, region + 4, payloadSize);
    if (ZSTD_isError(got)) return std::string("zstd: ") + ZSTD_getErrorName(got) + " (rawSize " + std::to_string(rawSize) + ")";
    if (got != rawSize) return "zstd data holds " + std::to_string(got) + " bytes, rawSize says " + std::to_string(rawSize);
    return {};
}

std::vector<bool> reachableRecords(const PackReader& r) {
    const auto& es = r.Entries();
    std::vector<bool> out(es.size());
    for (uint32_t i = 0; i < es.size(); ++i) {
        uint32_t found;
        // False when a lookup of the record's own name returns a different record or none, as it
        // can when two records share one name.
        out[i] = r.FindEntry(r.EntryName(i), &found) && found == i;
    }
    return out;
}

}  // namespace MyPack
