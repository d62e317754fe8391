/*
 * Builds, writes, reads and checks the host signature. makeSignature walks hostPlaces() over each
 * loaded file, checking every place against the image size and the section flags and copying its
 * bytes, widened to cover any relocated 32-bit field it overlaps. formatSignature turns the result
 * into text lines, and parseSignature reads them back line by line before checkCoverage requires
 * the places to match hostPlaces() one for one. compareImage then checks one image in memory
 * through ImageMemory's read callback, re-applying the base difference to relocated fields before
 * comparing bytes, and fileMemory lets a loaded file stand in as that memory.
 */
#include "guard/host_signature.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "hostif/host_items.h"

namespace guard {

namespace {

// Fixed-width form: 0x1A becomes "0x0000001A", which is 11 characters with the terminator, so the
// buffer cannot truncate.
std::string hex32(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIX32, v);
    return buf;
}

// The section characteristic bit a place's access needs; a section passes when that bit is set,
// whatever its other bits are.
uint32_t requiredFlags(Access access)
{
    return access == Access::Execute ? SECTION_EXECUTE : SECTION_WRITE;
}

const char* accessName(Access access)
{
    return access == Access::Execute ? "execute" : "write";
}

// The table behind hostPlaces(): the two hooked game routines with HOOK_HEAD_BYTES each, one entry
// per game patch, the engine routine, and the engine global, which is checked for write access
// only (bytes false). A made signature lists its places in this order.
std::vector<FixedPlace> buildPlaces()
{
    std::vector<FixedPlace> places = {
        {"script_text_routine", ImageId::Game, host::SCRIPT_TEXT_ROUTINE, HOOK_HEAD_BYTES, Access::Execute, true},
        {"fullscreen_routine", ImageId::Game, host::FULLSCREEN_ROUTINE, HOOK_HEAD_BYTES, Access::Execute, true},
    };
    for (const host::FillPatch& p : host::GAME_PATCHES) {
        char name[32];
        // Game patches are named by offset, so offset 0x4A10 gives "game_patch_4A10". Places are
        // matched to this table by image and name, so the name must stay stable.
        std::snprintf(name, sizeof name, "game_patch_%" PRIX32, p.offset);
        places.push_back({name, ImageId::Game, p.offset, p.count, Access::Execute, true});
    }
    places.push_back({"engine_routine", ImageId::Engine, host::ENGINE_PATCH_ROUTINE, host::ENGINE_PATCH_SIZE,
                      Access::Execute, true});
    places.push_back({"engine_global", ImageId::Engine, host::ENGINE_GLOBAL_POINTER, 4, Access::Write, false});
    return places;
}

// Little-endian read, byte by byte, so it depends on neither alignment nor host byte order.
uint32_t load32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Little-endian write, the inverse of load32.
void store32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Adds one image's record and its places to `out`. It stops at the first place that fails a check,
// with `error` naming it and `out` holding whatever was added so far.
bool makeImagePlaces(const LoadedFile& file, ImageId id, Signature& out, std::string& error)
{
    const PeHeaders& h = file.headers;
    out.images[static_cast<int>(id)] = ImageRecord{true, h.imageBase, h.sizeOfImage, h.timeDateStamp};
    for (const FixedPlace& fixed : hostPlaces()) {
        if (fixed.image != id)
            continue;
        const std::string label = std::string(imageName(id)) + "." + fixed.name + " at " + hex32(fixed.rva);
        // The 64-bit sum keeps an rva near 0xFFFFFFFF from wrapping past the size check.
        if (uint64_t{fixed.rva} + fixed.length > h.sizeOfImage) {
            error = label + " lies outside the image (size of image " + hex32(h.sizeOfImage) + ")";
            return false;
        }
        // A place must fit inside a single section; a range spanning two sections is rejected.
        const Section* section = sectionHolding(h, fixed.rva, fixed.length);
        if (!section) {
            error = label + " is in no section";
            return false;
        }
        if ((section->characteristics & requiredFlags(fixed.access)) == 0) {
            error = label + " is in section " + section->name + ", which has no " + accessName(fixed.access) +
                    " access";
            return false;
        }
        // Starts with no bytes; a place whose bytes flag is false keeps it that way and is
        // recorded by rva, length and access alone.
        Place place{fixed.name, id, fixed.rva, fixed.length, fixed.access, fixed.bytes, {}, {}};
        if (fixed.bytes) {
            // A field the loader relocates is compared whole, after adding the
            // base difference, so a place it straddles grows to hold it. The
            // fields are sorted: growing the start walks down from the first
            // field at or after it, each step taking a field that straddles
            // the start so far (none further down can straddle if this one
            // does not); growing the end walks up the same way. Each field is
            // looked at once.
            const std::vector<uint32_t>& fields = file.relocatedRvas;
            // Example: rva 0x1000 and length 5, with fields at 0xFFE and 0x1003. The first field
            // straddles the start, so start becomes 0xFFE. The second begins before the end at
            // 0x1005, so the end becomes 0x1007. This gives length 9 and relocated offsets 0 and
            // 5.
            uint64_t start = fixed.rva, end = uint64_t{fixed.rva} + fixed.length;
            auto inside = std::lower_bound(fields.begin(), fields.end(), start);
            for (auto it = inside; it != fields.begin() && uint64_t{*(it - 1)} + 4 > start;) {
                --it;
                start = *it;
                inside = it;
            }
            for (auto it = inside; it != fields.end() && *it < end; ++it)
                end = std::max(end, uint64_t{*it} + 4);
            // The fixed range was checked above, but growing moves the end, and the copy below
            // reads file.image, which holds only sizeOfImage bytes.
            if (end > h.sizeOfImage) {
                error = label + " with its relocated fields lies outside the image";
                return false;
            }
            // Keeps every made place within the length parsePlaceLine accepts, so formatted output
            // always parses back.
            if (end - start > MAX_PLACE_LENGTH) {
                error = label + " with the relocated fields it straddles would be " + std::to_string(end - start) +
                        " bytes from " + hex32(static_cast<uint32_t>(start)) + ", more than the " +
                        std::to_string(MAX_PLACE_LENGTH) + " a place may hold";
                return false;
            }
            place.rva = static_cast<uint32_t>(start);
            place.length = static_cast<uint32_t>(end - start);
            place.bytes.assign(file.image.begin() + static_cast<ptrdiff_t>(start),
                               file.image.begin() + static_cast<ptrdiff_t>(end));
            // Uses the same walk as the end loop, so every field counted into `end` is recorded,
            // as an offset from the new start.
            for (auto it = inside; it != fields.end() && *it < end; ++it)
                place.relocated.push_back(static_cast<uint32_t>(*it - start));
        }
        out.places.push_back(std::move(place));
    }
    return true;
}

// --- parsing -------------------------------------------------------------

bool parseNumber(const std::string& text, uint32_t& out)
{
    // Accepts decimal, or hex after 0x or 0X, with no sign or spaces. Ten characters fit both
    // "4294967295" and "0xFFFFFFFF". Checking after each digit rejects anything above 32 bits,
    // such as "4294967296". "0x" alone is read as decimal and fails at the 'x'.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    size_t i = 0;
    int radix = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        i = 2;
    }
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * radix + d;
        if (v > 0xFFFFFFFFu)
            return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// Parses each pair of characters as a hex byte, so "558B" gives 0x55 and 0x8B. An odd length or a
// non-hex character fails, and the empty string gives no bytes.
bool parseHex(const std::string& text, std::vector<uint8_t>& out)
{
    if (text.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        uint32_t byte = 0;
        if (!parseNumber("0x" + text.substr(i, 2), byte))
            return false;
        out.push_back(static_cast<uint8_t>(byte));
    }
    return true;
}

bool parseImageId(const std::string& word, ImageId& out)
{
    if (word == "game") { out = ImageId::Game; return true; }
    if (word == "engine") { out = ImageId::Engine; return true; }
    return false;
}

// key=value words after the fixed ones; each key once, none unknown.
bool splitFields(const std::vector<std::string>& words, size_t from, const std::vector<std::string>& keys,
                 std::vector<std::string>& values, std::string& why)
{
    // Every key gets a value, and an absent field reads as the empty string; each caller's own
    // checks then accept or reject that.
    values.assign(keys.size(), std::string());
    std::vector<bool> seen(keys.size(), false);
    for (size_t i = from; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        const std::string key = words[i].substr(0, eq);
        const auto k = std::find(keys.begin(), keys.end(), key);
        // A word with no '=' fails even when it equals a key, because substr(0, npos) returns the
        // whole word.
        if (eq == std::string::npos || k == keys.end()) {
            why = "unknown field \"" + words[i] + "\"";
            return false;
        }
        const size_t index = static_cast<size_t>(k - keys.begin());
        if (seen[index]) {
            why = "field " + key + " given twice";
            return false;
        }
        seen[index] = true;
        values[index] = words[i].substr(eq + 1);
    }
    return true;
}

// All three fields are required, since an empty value fails parseNumber; a second line for the
// same image is refused.
bool parseImageLine(const std::vector<std::string>& words, Signature& out, std::string& why)
{
    ImageId id;
    if (words.size() < 2 || !parseImageId(words[1], id)) {
        why = "image must be game or engine";
        return false;
    }
    ImageRecord& record = out.images[static_cast<int>(id)];
    if (record.present) {
        why = std::string("image ") + words[1] + " given twice";
        return false;
    }
    std::vector<std::string> v;
    if (!splitFields(words, 2, {"base", "size_of_image", "time_stamp"}, v, why))
        return false;
    if (!parseNumber(v[0], record.base) || !parseNumber(v[1], record.sizeOfImage) ||
        !parseNumber(v[2], record.timeDateStamp)) {
        why = "image needs base, size_of_image and time_stamp as numbers";
        return false;
    }
    record.present = true;
    return true;
}

// The empty string means no fields, which is what formatSignature produces by leaving the key out.
// Example: "7,12" reads 7 up to the comma at 1, then 12 up to the end at 4, and `at` = 5 ends the
// loop. A trailing comma leaves an empty item, which fails.
bool parseRelocated(const std::string& text, std::vector<uint32_t>& out)
{
    out.clear();
    if (text.empty())
        return true;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        uint32_t v = 0;
        if (!parseNumber(text.substr(at, comma - at), v))
            return false;
        out.push_back(v);
        at = comma + 1;
    }
    return true;
}

// Checks here are local to the line; whether the place is one the module knows is left to
// checkCoverage.
bool parsePlaceLine(const std::vector<std::string>& words, Signature& out, std::string& why)
{
    Place p;
    if (words.size() < 3 || !parseImageId(words[1], p.image)) {
        why = "place needs an image (game or engine) and a name";
        return false;
    }
    p.name = words[2];
    std::vector<std::string> v;
    if (!splitFields(words, 3, {"rva", "length", "access", "bytes", "relocated"}, v, why))
        return false;
    if (!parseNumber(v[0], p.rva) || !parseNumber(v[1], p.length)) {
        why = "place needs rva and length as numbers";
        return false;
    }
    if (p.length == 0 || p.length > MAX_PLACE_LENGTH) {
        why = "length out of range";
        return false;
    }
    if (v[2] == "execute") p.access = Access::Execute;
    else if (v[2] == "write") p.access = Access::Write;
    else {
        why = "access must be execute or write";
        return false;
    }
    // "-" marks a place recorded by access only. Any other value, including an absent one, must be
    // exactly `length` bytes of hex.
    p.hasBytes = v[3] != "-";
    if (p.hasBytes && (!parseHex(v[3], p.bytes) || p.bytes.size() != p.length)) {
        why = "bytes must be " + std::to_string(p.length) + " bytes in hex, or -";
        return false;
    }
    if (!parseRelocated(v[4], p.relocated)) {
        why = "relocated must be offsets separated by commas";
        return false;
    }
    for (uint32_t r : p.relocated) {
        // Each offset needs four bytes inside the recorded bytes, because compareImage rewrites
        // that field in place; with length 9, offsets up to 5 pass. A place without bytes may list
        // none.
        if (!p.hasBytes || uint64_t{r} + 4 > p.length) {
            why = "relocated offset " + std::to_string(r) + " does not leave a whole field inside the bytes";
            return false;
        }
    }
    // Names must be unique within an image, so the same name may appear once under each image.
    for (const Place& other : out.places) {
        if (other.image == p.image && other.name == p.name) {
            why = "place " + p.name + " given twice";
            return false;
        }
    }
    out.places.push_back(std::move(p));
    return true;
}

// Runs three passes: both image lines are present; every listed place is known, with matching
// access and bytes flag and covering the fixed range; and every fixed place is listed. With the
// duplicate check in parsePlaceLine, this makes places and hostPlaces() match one to one.
bool checkCoverage(const Signature& sig, std::string& error)
{
    for (int i = 0; i < 2; ++i) {
        if (!sig.images[i].present) {
            error = std::string("no image line for ") + imageName(static_cast<ImageId>(i));
            return false;
        }
    }
    for (const Place& p : sig.places) {
        const auto fixed = std::find_if(hostPlaces().begin(), hostPlaces().end(),
                                       [&](const FixedPlace& s) { return s.image == p.image && s.name == p.name; });
        const std::string label = std::string(imageName(p.image)) + "." + p.name;
        if (fixed == hostPlaces().end()) {
            error = "place " + label + " is not one this module touches";
            return false;
        }
        // Covering means the place may be larger than the fixed range but not shorter. A fixed
        // 0x1000+5 is covered by 0xFFE+9 but not by 0x1001+8.
        if (fixed->access != p.access || fixed->bytes != p.hasBytes || p.rva > fixed->rva ||
            uint64_t{p.rva} + p.length < uint64_t{fixed->rva} + fixed->length) {
            error = "place " + label + " does not cover " + hex32(fixed->rva) + "+" + std::to_string(fixed->length) +
                    " with " + accessName(fixed->access) + " access" + (fixed->bytes ? " and its bytes" : "");
            return false;
        }
    }
    for (const FixedPlace& fixed : hostPlaces()) {
        const bool found = std::any_of(sig.places.begin(), sig.places.end(), [&](const Place& p) {
            return p.image == fixed.image && p.name == fixed.name;
        });
        if (!found) {
            error = std::string("place ") + imageName(fixed.image) + "." + fixed.name + " is missing";
            return false;
        }
    }
    return true;
}

// The read callback for a LoadedFile. Addresses are taken relative to the file's preferred base. A
// read that starts below that base, or runs past the mapped image, fails without copying; the
// 64-bit rva keeps the end check from wrapping.
bool readFromFile(void* context, uint32_t address, void* out, size_t size)
{
    const auto* file = static_cast<const LoadedFile*>(context);
    const uint64_t rva = uint64_t{address} - file->headers.imageBase;
    if (address < file->headers.imageBase || rva + size > file->image.size())
        return false;
    std::memcpy(out, file->image.data() + rva, size);
    return true;
}

}  // namespace

// Built on the first call and kept for the life of the program; the language guarantees that this
// initialization happens once, even with several threads.
const std::vector<FixedPlace>& hostPlaces()
{
    static const std::vector<FixedPlace> places = buildPlaces();
    return places;
}

const char* imageName(ImageId id)
{
    return id == ImageId::Game ? "game" : "engine";
}

// Resets `out` first. The game image is handled before the engine, and the engine is skipped when
// the game fails.
bool makeSignature(const LoadedFile& game, const LoadedFile& engine, Signature& out, std::string& error)
{
    out = Signature{};
    return makeImagePlaces(game, ImageId::Game, out, error) && makeImagePlaces(engine, ImageId::Engine, out, error);
}

// Writes the header comment, both image lines in enum order, then one line per place. Rva and the
// image fields are hex, length and relocated offsets are decimal, and bytes are uppercase hex
// pairs or "-". Every number form used here is one parseNumber accepts, and relocated is omitted
// when empty.
std::string formatSignature(const Signature& sig)
{
    std::ostringstream s;
    s << "# host signature: what the patch expects at every place it hooks or writes\n";
    for (int i = 0; i < 2; ++i) {
        const ImageRecord& r = sig.images[i];
        s << "image " << imageName(static_cast<ImageId>(i)) << " base=" << hex32(r.base)
          << " size_of_image=" << hex32(r.sizeOfImage) << " time_stamp=" << hex32(r.timeDateStamp) << "\n";
    }
    static const char digits[] = "0123456789ABCDEF";
    for (const Place& p : sig.places) {
        s << "place " << imageName(p.image) << " " << p.name << " rva=" << hex32(p.rva) << " length=" << p.length
          << " access=" << accessName(p.access) << " bytes=";
        if (!p.hasBytes)
            s << "-";
        for (uint8_t b : p.bytes)
            s << digits[b >> 4] << digits[b & 15];
        if (!p.relocated.empty()) {
            s << " relocated=";
            for (size_t i = 0; i < p.relocated.size(); ++i)
                s << (i ? "," : "") << p.relocated[i];
        }
        s << "\n";
    }
    return s.str();
}

bool parseSignature(const char* text, size_t size, Signature& out, std::string& error)
{
    out = Signature{};
    // Both UTF-16 byte order marks are refused with a hint, rather than failing later on the NUL
    // bytes such text contains.
    if (size >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        error = "line 1: the file is UTF-16 text; save it as UTF-8 (or as packtool host-signature wrote it)";
        return false;
    }
    // A UTF-8 byte order mark is skipped.
    size_t at = size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    unsigned lineNumber = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && text[end] != '\n' && text[end] != '\r')
            ++end;
        std::string line(text + at, end - at);
        // CR LF counts as one break, and so does a lone CR or LF. On the last line without a
        // break, `at` moves to size + 1, which ends the loop.
        at = end + (end + 1 < size && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        ++lineNumber;
        // Checked before splitting, since a NUL would otherwise sit inside a word.
        if (line.find('\0') != std::string::npos) {
            error = "line " + std::to_string(lineNumber) + ": NUL byte";
            return false;
        }
        std::vector<std::string> words;
        std::istringstream split(line);
        for (std::string w; split >> w;)
            words.push_back(w);
        // Blank lines, and lines whose first word starts with '#', are skipped, so the header line
        // formatSignature writes reads back.
        if (words.empty() || words[0][0] == '#')
            continue;
        std::string why;
        bool ok;
        if (words[0] == "image")
            ok = parseImageLine(words, out, why);
        else if (words[0] == "place")
            ok = parsePlaceLine(words, out, why);
        else {
            ok = false;
            why = "a line is a comment, an image or a place";
        }
        if (!ok) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        }
    }
    // Runs only after every line has parsed, so line errors are reported first and coverage errors
    // carry no line number.
    return checkCoverage(out, error);
}

// Mismatches go to `differences`; a changed time stamp or size of image goes only to `notes`. An
// image the signature lacks yields an empty result.
Comparison compareImage(const Signature& sig, ImageId id, const ImageMemory& memory)
{
    Comparison result;
    std::vector<Difference>& found = result.differences;
    const ImageRecord& record = sig.images[static_cast<int>(id)];
    const std::string image = imageName(id);
    if (!record.present)
        return result;

    // The headers fit in the first page of every image the loader maps.
    std::vector<uint8_t> first(0x1000);
    PeHeaders headers;
    std::string why;
    // The sections come from the headers read from memory, not from the signature, so each place
    // is checked against the flags the image itself declares.
    if (!memory.read(memory.context, memory.base, first.data(), first.size()) ||
        !parseHeaders(first.data(), first.size(), headers, why)) {
        found.push_back({image, "headers unreadable" + (why.empty() ? std::string() : ": " + why)});
        return result;
    }
    if (headers.sizeOfImage != record.sizeOfImage)
        result.notes.push_back({image, "size of image " + hex32(headers.sizeOfImage) + ", the signature's " +
                                           hex32(record.sizeOfImage)});
    if (headers.timeDateStamp != record.timeDateStamp)
        result.notes.push_back({image, "time stamp " + hex32(headers.timeDateStamp) + ", the signature's " +
                                           hex32(record.timeDateStamp)});

    // Unsigned arithmetic wraps, so the difference works in either direction. A signature base of
    // 0x10000000 with the image at 0x00A00000 gives delta 0xF0A00000, and a field holding
    // 0x10001234 plus that delta wraps to 0x00A01234.
    const uint32_t delta = memory.base - record.base;
    for (const Place& p : sig.places) {
        if (p.image != id)
            continue;
        const std::string label = image + "." + p.name;
        const Section* section = sectionHolding(headers, p.rva, p.length);
        // A missing section, or one without the needed access, counts as a difference, and the
        // place's bytes are then not read.
        if (!section || (section->characteristics & requiredFlags(p.access)) == 0) {
            found.push_back({label, std::string("not in a section with ") + accessName(p.access) + " access"});
            continue;
        }
        if (!p.hasBytes)
            continue;
        std::vector<uint8_t> expected = p.bytes;
        // Turns field values recorded at the signature's base into what the loader writes at
        // memory.base. Offsets were checked at make or parse time to leave four bytes inside.
        for (uint32_t r : p.relocated)
            store32(expected.data() + r, load32(expected.data() + r) + delta);
        std::vector<uint8_t> actual(p.length);
        if (!memory.read(memory.context, memory.base + p.rva, actual.data(), actual.size())) {
            found.push_back({label, "unreadable"});
            continue;
        }
        // `expected` and `actual` have the same length, so mismatch needs no end for the second
        // range. Only the first differing byte is reported, together with its rva.
        const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin());
        if (mismatch.first != expected.end()) {
            const uint32_t offset = static_cast<uint32_t>(mismatch.first - expected.begin());
            char what[96];
            std::snprintf(what, sizeof what, "byte at %s is %02X, expected %02X", hex32(p.rva + offset).c_str(),
                          *mismatch.second, *mismatch.first);
            found.push_back({label, what});
        }
    }
    return result;
}

// The context points at `file`, which must outlive the returned value; readFromFile only reads
// through it.
ImageMemory fileMemory(const LoadedFile& file)
{
    ImageMemory m;
    m.base = file.headers.imageBase;
    m.read = &readFromFile;
    m.context = const_cast<LoadedFile*>(&file);
    return m;
}

}  // namespace guard
