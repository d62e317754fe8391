#pragma once
// The base address an image asks for, read from the headers of its file:
// in memory the loader may have rewritten them for the base it chose.
#include <cstddef>
#include <cstdint>

// False unless `bytes` hold a DOS header, a "PE\0\0" signature and a PE32
// optional header, each field inside `size`.
bool preferredImageBase(const uint8_t* bytes, size_t size, uint32_t* base);
