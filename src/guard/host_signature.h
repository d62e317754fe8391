#pragma once
// The host signature: what the bytes of the game executable and PAL.DLL must
// be at every place the module hooks or overwrites, recorded by the patch
// maker from the build the patch is made for and compared with memory before
// the module writes there.
//
// Text, one line per image and per place, so two signatures diff readably:
//   image game base=0x00400000 size_of_image=0x00209000 time_stamp=0x5F3A1B2C
//   place engine engine_routine rva=0x00009ED0 length=43 access=execute bytes=558BEC... relocated=7
// `relocated` lists the offsets (from rva) of 32-bit fields the loader adds
// the image's base difference to; `bytes=-` records a place by its section
// access only (a global whose value is the program's own business).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "guard/pe_image.h"
#include "hook/trampoline.h"

namespace guard {

enum class ImageId { Game = 0, Engine = 1 };
enum class Access { Execute, Write };

// A place the module touches, from the host offsets it was built with.
struct FixedPlace {
    std::string name;
    ImageId image;
    uint32_t rva;
    uint32_t length;
    Access access;
    bool bytes;  // false: only that it lies in a section with that access
};

// Bytes a hook may move off a routine's head: the jump overwrites the start
// of the instruction at its last byte at worst, and an x86 instruction may
// be 15 bytes long.
constexpr uint32_t MAX_INSTRUCTION_BYTES = 15;
constexpr uint32_t HOOK_HEAD_BYTES = trampoline::PATCH_SIZE - 1 + MAX_INSTRUCTION_BYTES;

const std::vector<FixedPlace>& hostPlaces();

struct ImageRecord {
    bool present = false;
    uint32_t base = 0;  // preferred base, from which `relocated` fields were read
    uint32_t sizeOfImage = 0;
    uint32_t timeDateStamp = 0;
};

struct Place {
    std::string name;
    ImageId image = ImageId::Game;
    uint32_t rva = 0;
    uint32_t length = 0;
    Access access = Access::Execute;
    bool hasBytes = false;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> relocated;  // offsets from rva, each field wholly inside
};

struct Signature {
    ImageRecord images[2];
    std::vector<Place> places;
};

// Longest place a signature may hold; keeps a hostile file from asking for
// a large read of the host's memory.
constexpr uint32_t MAX_PLACE_LENGTH = 4096;

const char* imageName(ImageId id);

// Records every place of hostPlaces() from the two files. A place outside
// its image or in a section without its access is an error naming it. A
// place that a relocated field straddles grows to hold the whole field; one
// that would grow past MAX_PLACE_LENGTH is an error too, so that every
// signature made here reads back.
bool makeSignature(const LoadedFile& game, const LoadedFile& engine, Signature& out, std::string& error);

std::string formatSignature(const Signature& signature);

// Strict: every line well formed, both images, every place of hostPlaces()
// once and covering its range with its access, no place the module does not
// know. Errors name the line. What editors add is taken as written: a UTF-8
// byte order mark, and lines ending in CR LF or a lone CR.
bool parseSignature(const char* text, size_t size, Signature& out, std::string& error);

// The seam to the host's memory: reads `size` bytes at `address`, false when
// any of them cannot be read.
struct ImageMemory {
    uint32_t base = 0;  // where the image actually is
    bool (*read)(void* context, uint32_t address, void* out, size_t size) = nullptr;
    void* context = nullptr;
};

struct Difference {
    std::string place;  // "game", "engine" or "<image>.<place name>"
    std::string what;
};

struct Comparison {
    // Places whose bytes or section access differ, or headers that cannot
    // be read: any one keeps the module from writing into the image.
    std::vector<Difference> differences;
    // Another time stamp or size of image. A relinked, re-signed or repacked
    // build with the same bytes at every place is as safe to write into as
    // the one the signature was made from, so these are only told.
    std::vector<Difference> notes;
};

// Compares one image's headers and places with the signature. An image the
// signature marks absent, or a place of another image, is not looked at.
Comparison compareImage(const Signature& signature, ImageId image, const ImageMemory& memory);

// The loaded file seen through the seam, at its own preferred base.
ImageMemory fileMemory(const LoadedFile& file);

}  // namespace guard
