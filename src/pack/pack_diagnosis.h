#pragma once
// Explaining what the reader only answers with true or false: why a pack is
// rejected, why an entry does not open.
#include <cstdint>
#include <string>
#include <vector>

#include "pack/pack_reader.h"

namespace MyPack {

// The first validation step a pack fails, in the reader's order; empty when
// it passes them all.
std::string diagnosePack(const uint8_t* data, size_t size);

// Why an entry of a constructed pack does not open; empty when it does.
std::string entryFailureReason(const uint8_t* pack, const PackEntry& e);

// Why the entry `name` of a constructed pack does not open (its damage);
// empty when it opens, or when the pack has no such entry.
std::string whyEntryDoesNotOpen(const PackReader& r, const char* name);

// rawSize of a compressed entry, or the region size of a stored one; -1
// when there is none (unknown method, compressed region shorter than 4).
int64_t contentSize(const uint8_t* pack, const PackEntry& e);

// For each record, whether a lookup of its name finds it (a later record
// with the same name hides it).
std::vector<bool> reachableRecords(const PackReader& r);

}  // namespace MyPack
