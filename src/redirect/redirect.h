#pragma once
// Serving the engine's files out of the pack: the bring-up that opens the
// pack and attaches the four file hooks, and the table of virtual files.
#include <windows.h>
#include <cstdint>
#include <unordered_map>

#include "common/immortal.h"
#include "pack/pack_reader.h"

// Every fabricated handle has all of these bits set: a 15-bit random number
// OR this mask, so 512 distinct odd values between 0x5B391C15 and 0x5B397FFF.
constexpr uint32_t HANDLE_MASK = 0x5B391C15;
constexpr uint32_t HANDLE_RANDOM_BITS = 0x7FFF;
constexpr size_t VIRTUAL_HANDLE_COUNT = 512;

// Bits that are the same in every fabricated handle: the mask's, and the
// clear bits above the random number. Pseudo-handles (-1, -2, ...) and every
// other value without them never reach the table or its lock.
constexpr uint32_t HANDLE_FIXED_BITS = HANDLE_MASK | ~HANDLE_RANDOM_BITS;

inline bool mayBeVirtual(uint32_t value)
{
    return (value & HANDLE_FIXED_BITS) == HANDLE_MASK;
}

using VirtualFileTable = std::unordered_map<uint32_t, MyPack::EntryBuffer>;

// Both null until the bring-up has built them, null again if it failed, and
// never freed afterwards: the hooks read them for the rest of the process.
extern MyPack::PackReader* pack;
extern VirtualFileTable* fileTable;

// Guards the virtual file table: exclusive for insertion and erasure, shared
// for lookups, so a lookup never sees the table in the middle of a change. A
// slim reader/writer lock needs no destruction, so it stays valid for hooks
// running after the module's detach.
struct FileTableLock {
    SRWLOCK lock = SRWLOCK_INIT;
};
// Defined with the module's other static objects (entry/statics.cpp).
extern Immortal<FileTableLock> fileTableLock;

void startFileRedirection(HINSTANCE moduleInstance);
