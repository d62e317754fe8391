// The signature core against PE files made in memory: what it records, what
// it refuses to record, what it reads back, and which differences in a
// loaded image it finds (the loaded image seen through the same seam the
// module reads memory through).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostif/host_items.h"
#include "guard/host_signature.h"
#include "pe_fixture.h"

namespace {

using guard::Difference;
using guard::ImageId;

// Loads the bytes through loadFile. A refusal is recorded as a non-fatal failure carrying
// loadFile's error, and whatever `out` holds is still returned, so the test goes on and its later
// checks fail too.
guard::LoadedFile load(const std::vector<uint8_t>& file)
{
    guard::LoadedFile out;
    std::string error;
    EXPECT_TRUE(guard::loadFile(file.data(), file.size(), out, error)) << error;
    return out;
}

// Builds both PE files from their layouts, loads them and records a signature. A refusal is
// reported with makeSignature's error text, and the possibly empty signature is still returned.
guard::Signature sign(const fixture::PeLayout& gameLayout, const fixture::PeLayout& engineLayout)
{
    guard::Signature sig;
    std::string error;
    EXPECT_TRUE(guard::makeSignature(load(fixture::makePe(gameLayout)), load(fixture::makePe(engineLayout)), sig, error))
        << error;
    return sig;
}

// Joins the place of each difference, in the order they were reported, with single spaces, so that
// a whole result compares as one string. For example, differences at "game.a" and "game.b" give
// "game.a game.b", and no differences give "".
std::string places(const std::vector<Difference>& found)
{
    std::string out;
    for (const Difference& d : found)
        out += (out.empty() ? "" : " ") + d.place;
    return out;
}

std::string places(const guard::Comparison& found)
{
    // Only the differences count here; notes about stamps or sizes are left out.
    return places(found.differences);
}

// The loaded file moved to `base` with its relocated fields adjusted, as the
// loader leaves an image it could not put at its preferred base.
struct Relocated {
    // The image bytes as they sit in memory, with the relocated fields adjusted or left as they
    // are on disk.
    guard::LoadedFile file;
    // The address the image is taken to start at; read treats every address as base plus an RVA.
    uint32_t base;
    static bool read(void* context, uint32_t address, void* out, size_t size)
    {
        // The RVA and its end are worked out in 64 bits, so rva + size cannot wrap. An address
        // below base does wrap the subtraction, but the first test in the condition refuses it.
        // For example, base 0x20000000 and address 0x20009ED0 read 4 bytes at RVA 0x9ED0.
        auto* self = static_cast<Relocated*>(context);
        const uint64_t rva = uint64_t{address} - self->base;
        if (address < self->base || rva + size > self->file.image.size())
            return false;
        std::memcpy(out, self->file.image.data() + rva, size);
        return true;
    }
    guard::ImageMemory memory()
    {
        // The memory view carries `this` as its context, so this Relocated must stay where it is
        // and outlive every use of the returned value.
        return {base, &Relocated::read, this};
    }
};

Relocated relocate(guard::LoadedFile file, uint32_t base, bool applyFixups)
{
    // Unsigned 32-bit arithmetic. Moving down wraps: 0x00A00000 - 0x10000000 gives 0xF0A00000, and
    // adding that to a field wraps back to the right address modulo 2^32.
    const uint32_t delta = base - file.headers.imageBase;
    if (applyFixups) {
        // Each listed RVA holds a 32-bit field that gets the same delta, as a loader does for
        // HIGHLOW fixups. With applyFixups false, the bytes stay as they are on disk at the new
        // base.
        for (uint32_t rva : file.relocatedRvas) {
            uint32_t v;
            std::memcpy(&v, &file.image[rva], 4);
            v += delta;
            std::memcpy(&file.image[rva], &v, 4);
        }
    }
    return {std::move(file), base};
}

TEST(HostSignature, MadeFromTheFilesItMatchesThemAndSurvivesItsTextForm)
{
    const guard::Signature sig = sign(fixture::gameLayout(), fixture::engineLayout());
    // One recorded place for each entry in hostPlaces, whether it lies in the game image or the
    // engine image.
    ASSERT_EQ(sig.places.size(), guard::hostPlaces().size());
    const std::string text = guard::formatSignature(sig);

    guard::Signature back;
    std::string error;
    ASSERT_TRUE(guard::parseSignature(text.data(), text.size(), back, error)) << error;
    // Formatting the parsed signature must give exactly the same text again, so the text form
    // loses nothing that formatSignature writes.
    EXPECT_EQ(guard::formatSignature(back), text);

    const auto game = load(fixture::makePe(fixture::gameLayout()));
    const auto engine = load(fixture::makePe(fixture::engineLayout()));
    // An empty string means the image read at its preferred base matches at every place.
    EXPECT_EQ(places(guard::compareImage(back, ImageId::Game, guard::fileMemory(game))), "");
    EXPECT_EQ(places(guard::compareImage(back, ImageId::Engine, guard::fileMemory(engine))), "");

    // One line per place, with the head of each hooked routine as long as a
    // hook may move and each written range as long as the write.
    EXPECT_NE(text.find("place game script_text_routine rva=0x0003E8B0 length=19 access=execute bytes="),
              std::string::npos);
    // A 94-byte written range at 0x3E23 is recorded whole. It ends at 0x3E80, and the next test
    // flips the byte just past it.
    EXPECT_NE(text.find("place game game_patch_3E23 rva=0x00003E23 length=94 access=execute"), std::string::npos);
    EXPECT_NE(text.find("place engine engine_routine rva=0x00009ED0 length=43 access=execute"), std::string::npos);
    EXPECT_NE(text.find("place engine engine_global rva=0x00125E1C length=4 access=write bytes=-\n"),
              std::string::npos);
    // The image line keeps the base, the size of the image and the time stamp. The next test shows
    // that a different stamp or size only produces a note.
    EXPECT_NE(text.find("image engine base=0x10000000 size_of_image=0x00127000 time_stamp=0x5EED0002"),
              std::string::npos);
}

TEST(HostSignature, EveryChangeAtAPlaceIsFoundAndNamedAndAnotherStampOrSizeOnlyNoted)
{
    const guard::Signature sig = sign(fixture::gameLayout(), fixture::engineLayout());
    // Each case either flips one byte at an RVA, changes the layout, or does both. `expected` is
    // the joined difference places and `noted` the joined notes.
    struct Case {
        const char* label;
        ImageId image;
        uint32_t rva;  // 0: change the layout instead
        void (*changeLayout)(fixture::PeLayout&);
        const char* expected;
        const char* noted = "";
    };
    // The last two cases change only section flags. A place's access is checked along with its
    // bytes, so a place in a section without the recorded access is reported even though its bytes
    // are the same.
    const Case cases[] = {
        {"first byte of the script text head", ImageId::Game, host::SCRIPT_TEXT_ROUTINE, nullptr,
         "game.script_text_routine"},
        {"last byte a hook may move off the full-screen head", ImageId::Game, host::FULLSCREEN_ROUTINE + 18,
         nullptr, "game.fullscreen_routine"},
        {"one-byte patch", ImageId::Game, 0x32CCA, nullptr, "game.game_patch_32CCA"},
        {"last byte of the long fill", ImageId::Game, 0x3E23 + 93, nullptr, "game.game_patch_3E23"},
        {"inside the engine routine", ImageId::Engine, host::ENGINE_PATCH_ROUTINE + 42, nullptr,
         "engine.engine_routine"},
        // A relinked or repacked build with the same bytes at every place.
        {"another time stamp", ImageId::Game, 0, [](fixture::PeLayout& s) { s.timeDateStamp ^= 1; }, "", "game"},
        {"another size of image", ImageId::Engine, 0,
         [](fixture::PeLayout& s) {
             s.sizeOfImage += 0x1000;
         },
         "", "engine"},
        {"another stamp and a changed place", ImageId::Game, 0x32CB1,
         [](fixture::PeLayout& s) { s.timeDateStamp = 0x12345678; }, "game.game_patch_32CB1", "game"},
        {"engine global in a read-only section", ImageId::Engine, 0,
         [](fixture::PeLayout& s) { s.sections[1].characteristics = fixture::RDATA; }, "engine.engine_global"},
        {"game code no longer executable", ImageId::Game, 0,
         [](fixture::PeLayout& s) { s.sections[0].characteristics = fixture::RDATA; },
         "game.script_text_routine game.fullscreen_routine game.game_patch_32CB1 game.game_patch_32CB5 "
         "game.game_patch_32CB9 game.game_patch_32CBD game.game_patch_32CC5 game.game_patch_32CCA "
         "game.game_patch_3E23"},
    };
    for (const Case& c : cases) {
        // Each case starts from the untouched layout of the image it changes.
        fixture::PeLayout layout = c.image == ImageId::Game ? fixture::gameLayout() : fixture::engineLayout();
        if (c.changeLayout)
            c.changeLayout(layout);
        std::vector<uint8_t> file = fixture::makePe(layout);
        if (c.rva) {
            // The current byte is read through a loaded image because RVAs are not file offsets.
            // In .hcode, RVA 0x32CCA sits at file offset 0x32CCA - 0x1000 + 0x400 = 0x320CA. setAt
            // does the same mapping for the write.
            const auto before = load(file);
            // XOR 0x01 always changes the byte, whatever its value.
            fixture::setAt(file, layout, c.rva, {static_cast<uint8_t>(before.image[c.rva] ^ 0x01)});
        }
        const auto loaded = load(file);
        // Only the image named by the case is compared. The signature still holds the other
        // image's places.
        const guard::Comparison found = guard::compareImage(sig, c.image, guard::fileMemory(loaded));
        EXPECT_EQ(places(found.differences), c.expected) << c.label;
        EXPECT_EQ(places(found.notes), c.noted) << c.label;
    }
}

TEST(HostSignature, BytesJustOutsideEveryPlaceMayDiffer)
{
    // Every byte listed below sits immediately before or after a place. For example, 0x32CB0 and
    // 0x32CB2 are around the one-byte patch at 0x32CB1, and 0x3E22 and 0x3E23 + 94 are around the
    // 94-byte fill. Each is flipped with 0xFF, and none may be reported.
    const guard::Signature sig = sign(fixture::gameLayout(), fixture::engineLayout());
    const fixture::PeLayout layout = fixture::gameLayout();
    std::vector<uint8_t> file = fixture::makePe(layout);
    const auto original = load(file);
    for (uint32_t rva : {host::SCRIPT_TEXT_ROUTINE - 1, host::SCRIPT_TEXT_ROUTINE + guard::HOOK_HEAD_BYTES,
                         0x32CB0u, 0x32CB2u, 0x3E22u, 0x3E23u + 94})
        fixture::setAt(file, layout, rva, {static_cast<uint8_t>(original.image[rva] ^ 0xFF)});
    EXPECT_EQ(places(guard::compareImage(sig, ImageId::Game, guard::fileMemory(load(file)))), "");
}

TEST(HostSignature, RelocatedFieldsMatchAtAnyBaseOnceTheLoaderAdjustedThem)
{
    // With ENGINE_PATCH_ROUTINE 0x9ED0 and 43 bytes, the field at -2 pulls the start down to
    // 0x9ECE. The field at +42 ends at +45, three bytes past the routine. That gives 2 + 43 + 3 =
    // 48 bytes.
    fixture::PeLayout engineLayout = fixture::engineLayout();
    // One field inside the routine, one straddling its start, one straddling
    // its end: the last two widen the place to hold the whole field.
    engineLayout.relocations = {host::ENGINE_PATCH_ROUTINE + 7, host::ENGINE_PATCH_ROUTINE - 2,
                              host::ENGINE_PATCH_ROUTINE + host::ENGINE_PATCH_SIZE - 1};
    const guard::Signature sig = sign(fixture::gameLayout(), engineLayout);
    const auto text = guard::formatSignature(sig);
    EXPECT_NE(text.find("place engine engine_routine rva=0x00009ECE length=48 access=execute"), std::string::npos)
        << text;
    // Field offsets are relative to the widened start 0x9ECE. The fields at -2, +7 and +42 become
    // 0, 9 and 44.
    EXPECT_NE(text.find(" relocated=0,9,44\n"), std::string::npos) << text;

    const auto engine = load(fixture::makePe(engineLayout));
    struct Case {
        const char* label;
        uint32_t base;
        bool fixups;
        const char* expected;
    };
    // Moving the image without adjusting the fields is reported. So a match at a moved base
    // depends on the relocated fields carrying the move, not on them being skipped.
    const Case cases[] = {
        {"preferred base", 0x10000000, false, ""},
        {"moved up, fields adjusted", 0x20000000, true, ""},
        {"moved down, fields adjusted (the difference wraps)", 0x00A00000, true, ""},
        {"moved but the fields left as on disk", 0x20000000, false, "engine.engine_routine"},
    };
    for (const Case& c : cases) {
        // relocate takes its file by value, so each case starts from the same unadjusted engine
        // image.
        Relocated image = relocate(engine, c.base, c.fixups);
        EXPECT_EQ(places(guard::compareImage(sig, ImageId::Engine, image.memory())), c.expected) << c.label;
    }

    // A relocated image with one code byte changed outside the fields.
    guard::LoadedFile changed = engine;
    // Offset +20 lies in none of the fields (-2..+1, +7..+10, +42..+45), so this change must be
    // found at a moved base even with the fields adjusted.
    changed.image[host::ENGINE_PATCH_ROUTINE + 20] ^= 0x10;
    Relocated moved = relocate(changed, 0x20000000, true);
    EXPECT_EQ(places(guard::compareImage(sig, ImageId::Engine, moved.memory())), "engine.engine_routine");
}

TEST(HostSignature, PlacesTheFilesCannotHoldAreErrorsNamingThePlace)
{
    struct Case {
        const char* label;
        void (*changeGame)(fixture::PeLayout&);
        void (*changeEngine)(fixture::PeLayout&);
        const char* expected;
    };
    // Each case breaks one image so that some place cannot be recorded. The error must name that
    // place and say why.
    const Case cases[] = {
        {"engine image ends before its global", nullptr,
         [](fixture::PeLayout& s) {
             // The data section now ends exactly at 0x100000 (0xA000 + 0xF6000), inside the image,
             // while the global at 0x125E1C lies past the end.
             s.sizeOfImage = 0x100000;
             s.sections[1].virtualSize = 0xF6000;
         },
         "engine.engine_global at 0x00125E1C lies outside the image (size of image 0x00100000)"},
        {"engine global in a read-only section", nullptr,
         [](fixture::PeLayout& s) { s.sections[1].characteristics = fixture::RDATA; },
         "engine.engine_global at 0x00125E1C is in section .pbss, which has no write access"},
        {"script text routine in data", [](fixture::PeLayout& s) { s.sections[0].characteristics = fixture::DATA; },
         nullptr, "game.script_text_routine at 0x0003E8B0 is in section .hcode, which has no execute access"},
        {"long fill past the end of the code section",
         [](fixture::PeLayout& s) {
             // two code sections meeting inside the fill
             s.sections[0].virtualSize = 0x2E40;
             // .hcode now ends at 0x1000 + 0x2E40 = 0x3E40. The fill at 0x3E23..0x3E80 crosses
             // into .hcode2, and a place must lie inside a single section.
             s.sections.insert(s.sections.begin() + 1, {".hcode2", 0x3E40, 0x3F000 - 0x3E40, fixture::CODE, true});
         },
         nullptr, "game.game_patch_3E23 at 0x00003E23 is in no section"},
    };
    for (const Case& c : cases) {
        // Both layouts are rebuilt for each case, so only the named image is changed.
        fixture::PeLayout game = fixture::gameLayout(), engine = fixture::engineLayout();
        if (c.changeGame)
            c.changeGame(game);
        if (c.changeEngine)
            c.changeEngine(engine);
        guard::Signature sig;
        std::string error;
        EXPECT_FALSE(guard::makeSignature(load(fixture::makePe(game)), load(fixture::makePe(engine)), sig, error))
            << c.label;
        // The whole error string is compared, including the RVA and section name formatting.
        EXPECT_EQ(error, c.expected) << c.label;
    }
}

TEST(HostSignature, ReadingRefusesWhatTheModuleCouldNotTrust)
{
    const std::string good = guard::formatSignature(sign(fixture::gameLayout(), fixture::engineLayout()));
    // Removes the first line that contains `needle`, together with its line end. For example,
    // without("image engine") drops the whole engine image line.
    auto without = [&](const std::string& needle) {
        const size_t at = good.find(needle);
        const size_t end = good.find('\n', at);
        return good.substr(0, at) + good.substr(end + 1);
    };
    // Changes only the first occurrence of `from`. Each case therefore edits the first line where
    // that text appears, such as length=43 on the engine routine line.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // The full script_text_routine line including its newline, appended once more below to test a
    // place given twice.
    const std::string scriptLine = good.substr(good.find("place game script_text_routine"),
                                               good.find('\n', good.find("place game script_text_routine")) -
                                                   good.find("place game script_text_routine") + 1);
    struct Case {
        const char* label;
        std::string text;
        const char* expected;  // start of the error
    };
    const Case cases[] = {
        {"empty file", "", "no image line for game"},
        {"no engine image", without("image engine"), "no image line for engine"},
        {"a place missing", without("place game game_patch_32CBD"), "place game.game_patch_32CBD is missing"},
        {"a place twice", good + scriptLine, "line 15: place script_text_routine given twice"},
        {"a place the module does not know", good + "place game elsewhere rva=0x10 length=1 access=execute bytes=00\n",
         "place game.elsewhere is not one this module touches"},
        {"a hook head cut short", replaced("rva=0x0003E8B0 length=19", "rva=0x0003E8B1 length=18"),
         "line 4: bytes must be 18 bytes in hex, or -"},
        {"bytes of another length", replaced("length=43", "length=42"), "line 13: bytes must be 42 bytes"},
        {"code place by access only", replaced("rva=0x00032CB1 length=1 access=execute bytes=", "rva=0x00032CB1 length=1 access=execute bytes=-x"),
         "line 6: bytes must be 1 bytes in hex, or -"},
        {"global that asks for execute access", replaced("length=4 access=write", "length=4 access=execute"),
         "place engine.engine_global does not cover"},
        {"relocated field past the bytes", replaced("length=43 access=execute", "length=43 access=execute relocated=40"),
         "line 13: relocated offset 40 does not leave a whole field"},
        {"relocated field on a place without bytes", replaced("bytes=-", "bytes=- relocated=0"),
         "line 14: relocated offset 0 does not leave a whole field"},
        {"length beyond any place", replaced("length=43", "length=99999"), "line 13: length out of range"},
        {"number too large", replaced("base=0x00400000", "base=0x100000000"), "line 2: image needs base"},
        {"unknown field", replaced("access=write", "access=write colour=red"), "line 14: unknown field"},
        {"stray line", good + "hello\n", "line 15: a line is a comment, an image or a place"},
        {"NUL inside", replaced("image game", std::string("image\0game", 10)), "line 2: NUL byte"},
        {"saved as UTF-16", std::string("\xFF\xFE#\0 \0", 6), "line 1: the file is UTF-16 text"},
        {"a byte order mark inside", replaced("image engine", "\xEF\xBB\xBFimage engine"),
         "line 3: a line is a comment, an image or a place"},
        {"a bad line counted past lone CRs", "# one\r# two\r\rhello\n", "line 4: a line is a comment"},
        {"odd hex", replaced("bytes=-", "bytes=0"), "line 14: bytes must be 4 bytes"},
    };
    for (const Case& c : cases) {
        guard::Signature sig;
        std::string error;
        EXPECT_FALSE(guard::parseSignature(c.text.data(), c.text.size(), sig, error)) << c.label;
        // Only the start of the error is compared, so the text after a line's reason may change
        // without breaking these cases.
        EXPECT_EQ(error.substr(0, std::strlen(c.expected)), c.expected) << c.label << ": " << error;
    }

    // What editors write is taken as written: a byte order mark, each kind
    // of line end, blank lines and comments.
    auto lineEnds = [&](const std::string& end, const std::string& head) {
        // Every newline becomes the given line end, then a blank line, then a "# note" comment
        // line with its own line end. With "\r\n", the text "a\n" becomes "a\r\n\r\n# note\r\n".
        // An optional byte order mark goes in front.
        std::string out = head;
        for (char ch : good)
            out += ch == '\n' ? end + end + "# note" + end : std::string(1, ch);
        return out;
    };
    const struct {
        const char* label;
        std::string text;
    } readable[] = {
        {"CR LF", lineEnds("\r\n", "")},
        {"lone CR (old Mac editors)", lineEnds("\r", "")},
        {"UTF-8 byte order mark (Notepad)", lineEnds("\n", "\xEF\xBB\xBF")},
        {"byte order mark and CR LF", lineEnds("\r\n", "\xEF\xBB\xBF")},
        {"no line end after the last line", good.substr(0, good.size() - 1)},
    };
    // Each variant must parse to the same signature, so formatting it gives back the plain LF text
    // with no comments or blank lines.
    for (const auto& c : readable) {
        guard::Signature sig;
        std::string error;
        EXPECT_TRUE(guard::parseSignature(c.text.data(), c.text.size(), sig, error)) << c.label << ": " << error;
        EXPECT_EQ(guard::formatSignature(sig), good) << c.label;
    }
}

// Whatever the writer records, the reader (the module's, and --check's)
// takes back, or the writer refuses with the place named: relocations
// packed around a place grow it, up to the longest place a signature holds.
TEST(HostSignature, EverySignatureTheWriterMakesReadsBack)
{
    // ENGINE_PATCH_ROUTINE is 0x9ED0 and the routine is 43 bytes, so END is 0x9EFB and the last
    // byte's field ends at END + 3 = 0x9EFE.
    constexpr uint32_t ROUTINE = host::ENGINE_PATCH_ROUTINE;
    constexpr uint32_t END = ROUTINE + host::ENGINE_PATCH_SIZE;
    // Every RVA from `from` up to but not including `to`, one field each.
    auto everyByte = [](uint32_t from, uint32_t to) {
        std::vector<uint32_t> out;
        for (uint32_t rva = from; rva < to; ++rva)
            out.push_back(rva);
        return out;
    };
    struct Case {
        const char* label;
        std::vector<uint32_t> relocations;
        uint32_t rva, length;      // the engine routine's place as recorded
        const char* refused;       // or the writer's error
    };
    // A field at every byte from `from` up to the routine's last byte: the
    // place reaches from `from` to the last field's end, END + 3.
    const uint32_t capFrom = END + 3 - guard::MAX_PLACE_LENGTH;
    // A field joins the place when its four bytes reach the place's current span. Fields at -1, -4
    // and -7 chain down to -7. A field at -8 covers only -8..-5, which does not reach -4, so it is
    // left out. With MAX_PLACE_LENGTH 4096, capFrom is 0x9EFE - 0x1000 = 0x8EFE. Starting one byte
    // lower gives 4097 bytes from 0x8EFD, and starting at 0x1000 gives 0x8EFE = 36606 bytes.
    const Case cases[] = {
        {"none", {}, ROUTINE, host::ENGINE_PATCH_SIZE, nullptr},
        {"fields packed inside", everyByte(ROUTINE, END - 3), ROUTINE, host::ENGINE_PATCH_SIZE, nullptr},
        {"a chain of fields down from the start", everyByte(ROUTINE - 100, ROUTINE + 1), ROUTINE - 100,
         100 + host::ENGINE_PATCH_SIZE, nullptr},
        {"a chain of fields up from the end", everyByte(END - 1, END + 200), ROUTINE, host::ENGINE_PATCH_SIZE + 203,
         nullptr},
        {"fields three bytes apart chain", {ROUTINE - 7, ROUTINE - 4, ROUTINE - 1}, ROUTINE - 7,
         7 + host::ENGINE_PATCH_SIZE, nullptr},
        {"a field four bytes further down straddles nothing", {ROUTINE - 8, ROUTINE - 4, ROUTINE - 1}, ROUTINE - 4,
         4 + host::ENGINE_PATCH_SIZE, nullptr},
        {"grown to exactly the longest place", everyByte(capFrom, END), capFrom, guard::MAX_PLACE_LENGTH, nullptr},
        {"one byte longer", everyByte(capFrom - 1, END), 0, 0,
         "engine.engine_routine at 0x00009ED0 with the relocated fields it straddles would be 4097 bytes from "
         "0x00008EFD, more than the 4096 a place may hold"},
        {"a field at every byte before the routine (hostile image)", everyByte(0x1000, END), 0, 0,
         "engine.engine_routine at 0x00009ED0 with the relocated fields it straddles would be 36606 bytes from "
         "0x00001000, more than the 4096 a place may hold"},
    };
    for (const Case& c : cases) {
        fixture::PeLayout engine = fixture::engineLayout();
        // The size grows by the relocation bytes rounded up to a page, plus one spare page for
        // block headers and padding. For example, 36606 fields give 73212 bytes, which comes to
        // 0x13000 more. makePe demands a page past the last section when there are relocations.
        engine.relocations = c.relocations;
        // Room after the sections for the relocation blocks, two bytes a field.
        engine.sizeOfImage += (static_cast<uint32_t>(2 * c.relocations.size()) + 0x1FFF) & ~0xFFFu;
        guard::Signature sig;
        std::string error;
        const auto engineFile = load(fixture::makePe(engine));
        // The game image is left unchanged, so any refusal comes from the engine routine's place.
        const bool made = guard::makeSignature(load(fixture::makePe(fixture::gameLayout())), engineFile, sig, error);
        if (c.refused) {
            EXPECT_FALSE(made) << c.label;
            EXPECT_EQ(error, c.refused) << c.label;
            continue;
        }
        ASSERT_TRUE(made) << c.label << ": " << error;
        const std::string text = guard::formatSignature(sig);
        guard::Signature back;
        ASSERT_TRUE(guard::parseSignature(text.data(), text.size(), back, error)) << c.label << ": " << error;
        EXPECT_EQ(guard::formatSignature(back), text) << c.label;
        // The parsed signature must still match the image it was made from, with all packed fields
        // at the preferred base.
        EXPECT_EQ(places(guard::compareImage(back, ImageId::Engine, guard::fileMemory(engineFile))), "") << c.label;
        // Only the engine routine's place is checked for position. The other places are covered by
        // the round trip and compare checks.
        for (const guard::Place& p : back.places) {
            if (p.name == "engine_routine") {
                EXPECT_EQ(p.rva, c.rva) << c.label;
                EXPECT_EQ(p.length, c.length) << c.label;
            }
        }
    }
}

TEST(PeImage, HostileHeadersAreRefusedNotFollowed)
{
    // One relocation at 0x9ED7 gives the file a relocation directory, so that the directory check
    // can be reached.
    fixture::PeLayout layout = fixture::engineLayout();
    layout.relocations = {0x9ED7};
    const std::vector<uint8_t> good = fixture::makePe(layout);
    struct Case {
        const char* label;
        size_t at;
        std::vector<uint8_t> bytes;
        const char* expected;
    };
    // The file header starts at 0x84 because makePe puts the PE offset at 0x80. The optional
    // header follows the 20-byte file header.
    const size_t opt = 0x84 + 20;
    // Multi-byte values are little-endian. 0x3C holds the PE offset (here 0x7FFFFFF0), and 0x8664
    // is the x64 machine value. opt + 56 is SizeOfImage, and opt + 136 is the base relocation
    // directory's RVA. 0x84 + 16 is the optional header size, set to 32.
    const Case cases[] = {
        {"PE offset past the end", 0x3C, {0xF0, 0xFF, 0xFF, 0x7F}, "not a PE image (no PE signature)"},
        {"64-bit machine", 0x84, {0x64, 0x86}, "not a 32-bit x86 image"},
        {"section count past the file", 0x86, {0xFF, 0xFF}, "section table cut short"},
        {"size of image in gigabytes", opt + 56, {0x00, 0x00, 0x00, 0xF0}, "size of image out of range"},
        {"relocation directory past the image", opt + 96 + 40, {0x00, 0xF0, 0xFF, 0x00},
         "relocation directory outside the image"},
        {"optional header smaller than its fixed fields", 0x84 + 16, {0x20, 0x00}, "PE optional header cut short"},
    };
    for (const Case& c : cases) {
        // Each case patches a fresh copy of the good file, so only one header field is wrong at a
        // time.
        std::vector<uint8_t> file = good;
        std::memcpy(&file[c.at], c.bytes.data(), c.bytes.size());
        guard::LoadedFile out;
        std::string error;
        EXPECT_FALSE(guard::loadFile(file.data(), file.size(), out, error)) << c.label;
        EXPECT_EQ(error, c.expected) << c.label;
    }
    // A file cut anywhere is refused or loaded, never read past its end (the
    // sanitizer builds catch a read past it).
    for (size_t cut = 0; cut < good.size(); cut += 997) {
        guard::LoadedFile out;
        std::string error;
        // The copy holds exactly `cut` bytes, so a read past it lands outside the allocation. Cuts
        // run from 0 in steps of 997, and each prefix is expected to be refused.
        const std::vector<uint8_t> head(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
        EXPECT_FALSE(guard::loadFile(head.data(), head.size(), out, error)) << cut;
    }
}

}  // namespace
