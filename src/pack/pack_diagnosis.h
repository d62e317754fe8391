#pragma once
// Explaining what the reader only answers with true or false: why a pack is
// rejected, why an entry does not open.
#include <cstdint>
#include <string>
#include <vector>

#include "pack/pack_reader.h"

namespace MyPack {

// The first validation step a pack fails, in the reader's order; empty when
// it passes them all. `viewSize` bytes at `data` are the pack's first ones,
// at least its indexExtent; `size` is the whole pack's.
std::string diagnosePack(const uint8_t* data, uint64_t viewSize, uint64_t size);
inline std::string diagnosePack(const uint8_t* data, size_t size) { return diagnosePack(data, size, size); }

// The same for a pack file, mapping only its index part; also says why the
// file itself cannot be taken (empty, too large, cannot be mapped).
std::string diagnosePackFile(const PackFile& file);

// Why an entry of a constructed pack does not open, from its region (as
// PackReader::OpenRegion gives it); empty when it does.
std::string entryFailureReason(const uint8_t* region, const PackEntry& e);

// Why record `index` of a constructed pack does not open, mapping its region
// for the purpose (a pack file is read in windows); empty when it opens.
std::string whyRecordDoesNotOpen(PackReader& r, uint32_t index);

// Why the entry `name` of a constructed pack does not open (its damage);
// empty when it opens, or when the pack has no such entry.
std::string whyEntryDoesNotOpen(PackReader& r, const char* name);

// rawSize of a compressed entry, or the region size of a stored one, from
// its region; -1 when there is none (unknown method, compressed region
// shorter than 4).
int64_t contentSize(const uint8_t* region, const PackEntry& e);

// For each record, whether a lookup of its name finds it (a later record
// with the same name hides it).
std::vector<bool> reachableRecords(const PackReader& r);

}  // namespace MyPack
