// The file source: a read-only mapping of the whole file, and nothing left
// open or mapped when construction fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "pack/pack_reader.h"
#include "support/pack_fixture.h"

using namespace packfix;
using MyPack::EntryBuffer;
using MyPack::PackReader;

namespace {

// ASSERT_NE returns only from this helper, so a failed fopen ends writeFile and the calling test
// carries on. Mode "wb" truncates any older file of the same name.
void writeFile(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// True when nobody else holds the file: an exclusive read-write open
// succeeds only if no handle (or mapping of it) is left open.
bool heldByNobody(const std::string& path) {
    // Share mode 0 asks for exclusive access. The open also fails when the file is missing, so
    // callers check a file they have just written.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// The reader is destroyed at the end of the try block, so a successful construction is reported as
// "constructed".
std::string constructionError(const char* path) {
    try {
        PackReader r(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "constructed";
}

struct FileCase {
    const char* label;
    std::function<Bytes()> make;
};

TEST(FileSource, FailuresThrowAndReleaseTheFile) {
    // A null path, a missing file and a missing folder all give the same message.
    EXPECT_EQ(constructionError(nullptr), "Error initialize pack");
    EXPECT_EQ(constructionError("no_such_pack.pck"), "Error initialize pack");
    EXPECT_EQ(constructionError("no_such_folder\\x.pck"), "Error initialize pack");

    const FileCase cases[] = {
        {"empty file", [] { return Bytes(); }},
        {"11 bytes", [] { Bytes b = build({}).bytes; b.pop_back(); return b; }},
        {"bad magic, fails after mapping", [] { Pack p = build({{"A", STORED, pattern(100)}}); p.bytes[0] = 'X'; return p.bytes; }},
        {"name without NUL, fails in the index", [] {
             Pack p = build({{"A", STORED, pattern(100)}});
             // The name is pointed into the data, and every data byte gets bit 0 set, so no NUL
             // ends the name before the end of the file.
             p.setNameOffset(0, p.dataOffset(0) + 50);
             for (size_t i = p.dataOffset(0); i < p.bytes.size(); ++i) p.bytes[i] |= 1;
             return p.bytes;
         }},
        {"record table past the end", [] { Pack p = build({{"A", STORED, pattern(10)}}); p.poke(8, 1000); return p.bytes; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = "bad_pack.pck";
        writeFile(path, c.make());
        EXPECT_EQ(constructionError(path.c_str()), "Error initialize pack");
        // This is checked for every case, including the one that fails only after mapping, so no
        // handle or view outlives a failed constructor.
        EXPECT_TRUE(heldByNobody(path));
        // Deleting the file succeeds only if nothing still holds it. This also frees the shared
        // path for the next case.
        EXPECT_TRUE(DeleteFileA(path.c_str()));
    }
}

TEST(FileSource, MapsTheWholeFileAndServesEntries) {
    const Bytes stored = pattern(3000, 3), packed = pattern(70000, 4);
    const Pack p = build({{"S.PGD", STORED, stored}, {"Z.PGD", ZSTD, zstdRegion(packed)}, {"L.PGD", LZ4, lz4Region(packed)}});
    const std::string path = "good_pack.pck";
    writeFile(path, p.bytes);
    {
        PackReader r(path.c_str());
        // The control for the check above: while the reader lives, the file is held.
        EXPECT_FALSE(heldByNobody(path));

        EntryBuffer s, z, l;
        ASSERT_TRUE(r.OpenEntry("S.PGD", &s));
        ASSERT_TRUE(r.OpenEntry("Z.PGD", &z));
        ASSERT_TRUE(r.OpenEntry("L.PGD", &l));
        EXPECT_EQ(s.ticket, 0u);
        EXPECT_EQ(Bytes(s.data, s.data + s.size), stored);
        EXPECT_EQ(Bytes(z.data, z.data + z.size), packed);
        EXPECT_EQ(Bytes(l.data, l.data + l.size), packed);
        // The stored entry is read in place from the view, which is read-only.
        MEMORY_BASIC_INFORMATION mbi;
        ASSERT_NE(VirtualQuery(s.data, &mbi, sizeof mbi), 0u);
        EXPECT_EQ(mbi.Type, static_cast<DWORD>(MEM_MAPPED));
        // A mapped view with PAGE_READONLY shows the stored bytes are served from the file
        // mapping, not from a copy.
        EXPECT_EQ(mbi.Protect, static_cast<DWORD>(PAGE_READONLY));
        EXPECT_TRUE(r.ReleaseEntry(&z));
        // l is left open: the reader's destruction frees it.
    }
    // This runs after the reader is destroyed with l still open, so destruction alone must close
    // the file and unmap the view.
    EXPECT_TRUE(heldByNobody(path));
    EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST(FileSource, HeaderOnlyFileHasNoEntries) {
    const std::string path = "header_only.pck";
    writeFile(path, build({}).bytes);
    {
        PackReader r(path.c_str());
        EXPECT_TRUE(r.Entries().empty());
        EXPECT_FALSE(r.HasEntry(""));
    }
    DeleteFileA(path.c_str());
}

TEST(FileSource, OtherReadersMayShareTheFile) {
    const std::string path = "shared_pack.pck";
    writeFile(path, build({{"A", STORED, bytesOf("abc")}}).bytes);
    {
        PackReader first(path.c_str());
        // A second reader constructs while the first holds the file, so readers open it with read
        // sharing.
        PackReader second(path.c_str());
        EXPECT_TRUE(second.HasEntry("A"));
    }
    DeleteFileA(path.c_str());
}

}  // namespace
