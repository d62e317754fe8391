// Entries compressed by early zstd releases: packs made with them still
// open. The frames are zstd's own test vector of its legacy formats (one
// text compressed by 0.4.3, 0.5.0, 0.6.0, 0.7.0 and 0.8.0, one frame after
// the other; the expected output is that text five times), compiled in from
// the zstd source the build uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pack/pack_reader.h"
#include "support/pack_fixture.h"

extern "C" {
extern const char* const COMPRESSED;
extern const size_t COMPRESSED_SIZE;
extern const char* const EXPECTED;
}

using namespace packfix;

namespace {

// Each format announces itself with its own magic number, 0xFD2FB524 for
// 0.4 up to 0xFD2FB528 for the current one.
uint32_t magicOf(int minor) { return 0xFD2FB520u + static_cast<uint32_t>(minor); }

// The frame of version 0.<minor>, cut out at the next frame's magic.
Bytes frameOf(int minor)
{
    const Bytes all(COMPRESSED, COMPRESSED + COMPRESSED_SIZE);
    auto find = [&](uint32_t magic, size_t from) {
        for (size_t i = from; i + 4 <= all.size(); ++i)
            if (MyPack::readLe32(all.data() + i) == magic)
                return i;
        return all.size();
    };
    const size_t begin = find(magicOf(minor), 0);
    const size_t end = minor == 8 ? all.size() : find(magicOf(minor + 1), begin + 4);
    if (begin >= end)
        return {};
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(begin), all.begin() + static_cast<std::ptrdiff_t>(end));
}

TEST(LegacyZstd, FramesOfEachFormatInAnEntry)
{
    const std::string all(EXPECTED);
    ASSERT_EQ(all.size() % 5, 0u);
    const std::string one = all.substr(0, all.size() / 5);
    ASSERT_EQ(one + one + one + one + one, all);
    const Bytes expected = bytesOf(one);
    struct Case {
        const char* label;
        int minor;
        bool opens;
    } cases[] = {
        {"0.4: older than the decoder keeps", 4, false},
        {"0.5", 5, true},
        {"0.6", 6, true},
        {"0.7", 7, true},
        {"0.8, the current format", 8, true},
    };
    size_t total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes frame = frameOf(c.minor);
        ASSERT_GE(frame.size(), 8u);
        ASSERT_EQ(MyPack::readLe32(frame.data()), magicOf(c.minor));
        total += frame.size();

        const Pack p = build({{"LEGACY.PGD", ZSTD, cat(le32(static_cast<uint32_t>(expected.size())), frame)},
                              {"OTHER.PGD", STORED, bytesOf("other")}});
        MyPack::PackReader reader(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
        MyPack::EntryBuffer b;
        const bool opened = reader.OpenEntry("LEGACY.PGD", &b);
        EXPECT_EQ(opened, c.opens);
        if (opened) {
            EXPECT_EQ(Bytes(b.data, b.data + b.size), expected);
            EXPECT_TRUE(reader.ReleaseEntry(&b));
        } else {
            EXPECT_EQ(b.data, nullptr);
            EXPECT_EQ(b.size, 0u);
        }
        EXPECT_EQ(reader.OpenEntryCount(), 0u);
    }
    // The five frames are the whole vector: none was cut at a false magic.
    EXPECT_EQ(total, COMPRESSED_SIZE);
}

}  // namespace
