#pragma once
// Adding one more DLL to a suspended 32-bit process's import table, in the
// process's memory only. The loader has not run yet when this is done, so the
// DLL is mapped with the game's own imports and initialised before any code
// of the game runs. The file on disk is never touched.
//
// Every access to the target goes through TargetMemory, so the rewriting can
// be tested on an image held in a byte array.
#include <cstdint>

namespace launcher {

class TargetMemory {
public:
    virtual ~TargetMemory() = default;
    // Copies exactly `size` bytes; false when any of them cannot be read.
    virtual bool read(uint32_t address, void* out, uint32_t size) = 0;
    // Writes exactly `size` bytes, lifting a read-only protection for the
    // write and restoring it afterwards; false when any byte was not written.
    virtual bool write(uint32_t address, const void* data, uint32_t size) = 0;
    // Commits `size` bytes of read/write memory at some address at or above
    // `minimum`; 0 when there is no room.
    virtual uint32_t allocate(uint32_t minimum, uint32_t size) = 0;
};

enum class ImportResult {
    Added,             // the new import directory is in place
    AlreadyImported,   // the image already imports the DLL: nothing written
    HeaderUnreadable,  // the image's headers could not be read
    NotPortableExecutable,
    NotX86Image,       // not a 32-bit x86 image (PE32+ or another machine)
    NoImportSlot,      // the optional header has no import directory entry
    BadImportDirectory,
    NoMemory,          // no room for the new directory above the image
    WriteFailed,
};

// Short English description of a result, for diagnostics.
const char* describe(ImportResult result);

// Gives the image at `imageBase` a new import directory: its own descriptors,
// in their order, then one that imports `ordinal` from `dllName`. The bound
// import directory is cleared so the loader resolves every import afresh.
ImportResult addImportByOrdinal(TargetMemory& target, uint32_t imageBase,
                                const char* dllName, uint16_t ordinal);

}  // namespace launcher
