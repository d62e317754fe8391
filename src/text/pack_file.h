#pragma once
// A small interface for reading one pack entry, on top of the file
// redirection's pack. Every operation returns false at once while `pack` or
// `fileTable` is null (no bring-up, or a failed one).
#include <cstdint>

#include "pack/pack_reader.h"

// Heap-allocated by openPackFile, freed by closePackFile; null when nothing
// is open. Callers keep one in a variable and pass its address.
using EntryHandle = MyPack::EntryBuffer*;

// False if *handle is not null. Otherwise opens `name` into a new buffer and
// returns true even when the entry is missing or broken (it then reads as
// empty); false, with *handle null, when the buffer cannot be allocated.
bool openPackFile(const char* name, EntryHandle* handle);
bool getPackFileSize(EntryHandle* handle, uint32_t* size);
bool getPackFileData(EntryHandle* handle, const uint8_t** data);
// Gives the entry back to the pack, frees the buffer and nulls *handle.
bool closePackFile(EntryHandle* handle);
