// The pack tool driven in-process: round trips, bad names, bad packs,
// verify's report, and that no input file is ever changed.
#include <gtest/gtest.h>

#include <cJSON.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "pack/pack_reader.h"
#include "support/pack_fixture.h"

namespace fs = std::filesystem;
using namespace packfix;

namespace {

struct Result {
    int status;
    std::string out, err;
};

// Prepends "packtool" as argv[0] and points each argv slot at the characters of the by-value copy
// `args`, which lives until the call returns. While runPacktool runs, std::cout and std::cerr
// write into string streams. Afterwards both are restored, so the test's own output reaches the
// terminal again. Returns the exit status with both captured texts.
Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "packtool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::ostringstream out, err;
    // Swapping the stream buffers catches everything the commands print through std::cout and
    // std::cerr. Output written any other way is not captured.
    auto* oldOut = std::cout.rdbuf(out.rdbuf());
    auto* oldErr = std::cerr.rdbuf(err.rdbuf());
    const int status = packtool::runPacktool(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return {status, out.str(), err.str()};
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty stream, so the
// result is empty Bytes.
Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file. An empty Bytes leaves an empty file, as EMPTY.PGD needs.
void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Gives each test its own temporary folder with an "in" subfolder, and removes the folder again at
// teardown.
class Packtool : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id too: two checkouts' suites may run at once.
        dir = fs::temp_directory_path() /
              ("packtool_test_" + std::string(info->name()) + "." + std::to_string(::getpid()));
        // Clears anything left under the same test name and process id before the folder is made
        // afresh.
        fs::remove_all(dir);
        fs::create_directories(dir / "in");
    }
    void TearDown() override { fs::remove_all(dir); }
    // An absolute path under the test's folder, as a string, ready to pass as a command argument.
    std::string at(const char* rel) const { return (dir / rel).string(); }

    // Seven inputs: lower, upper and mixed-case names, a 300-byte file, an empty file and a JSON
    // strings file. The expected order further down shows that build upper-cases every name, for
    // example b_image.pgd becomes B_IMAGE.PGD.
    void fillInput() {
        writeFile(dir / "in" / "b_image.pgd", pattern(40000, 2));
        writeFile(dir / "in" / "A.PGD", pattern(70000, 1));
        writeFile(dir / "in" / "RAW.BIN", pattern(300, 3));
        writeFile(dir / "in" / "LZ.PGD", pattern(9000, 4));
        writeFile(dir / "in" / "EMPTY.PGD", {});
        writeFile(dir / "in" / "strings.json", bytesOf("{\"1\": \"one\", \"2\": \"two\"}"));
        writeFile(dir / "in" / "Z.DAT", pattern(5000, 5));
    }
};

TEST_F(Packtool, BuildListExtractRebuildIsByteIdentical) {
    fillInput();
    // Zstd level 9 for everything, with three per-name overrides. "raw.bin" is given in lower case
    // yet RAW.BIN comes out stored, so override names are matched after upper-casing. "Z.DAT=lz4"
    // gives no level.
    const Result b = run({"build", at("in"), "-o", at("one.pck"), "--method", "zstd:9", "--method-for", "raw.bin=stored",
                          "--method-for", "LZ.PGD=lz4:9", "--method-for", "Z.DAT=lz4"});
    ASSERT_EQ(b.status, 0) << b.err;
    const Bytes one = readFile(dir / "one.pck");

    // Sorted names, STRINGS.JSON last, the chosen methods; every entry opens
    // to the file it came from.
    MyPack::PackReader r(one.data(), static_cast<uint32_t>(one.size()));
    // STRINGS.JSON comes last although "S" sorts before "Z.DAT"; every other name is in sorted
    // order.
    const std::vector<std::string> order = {"A.PGD", "B_IMAGE.PGD", "EMPTY.PGD", "LZ.PGD", "RAW.BIN", "Z.DAT", "STRINGS.JSON"};
    const std::vector<uint32_t> methods = {ZSTD, ZSTD, ZSTD, LZ4, STORED, LZ4, ZSTD};
    ASSERT_EQ(r.Entries().size(), order.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(r.EntryName(i), order[i]);
        EXPECT_EQ(r.Entries()[i].method, methods[i]) << order[i];
    }
    // The word right after the four-byte magic.
    EXPECT_EQ(MyPack::readLe32(one.data() + 4), 1u);  // formatWord
    MyPack::EntryBuffer e;
    ASSERT_TRUE(r.OpenEntry("B_IMAGE.PGD", &e));
    EXPECT_EQ(Bytes(e.data, e.data + e.size), readFile(dir / "in" / "b_image.pgd"));
    r.ReleaseEntry(&e);
    // An empty input becomes an entry that opens with size 0.
    ASSERT_TRUE(r.OpenEntry("EMPTY.PGD", &e));
    EXPECT_EQ(e.size, 0u);

    const Result list = run({"list", at("one.pck")});
    ASSERT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("RAW.BIN"), std::string::npos);
    EXPECT_NE(list.out.find("stored"), std::string::npos);

    const Result x = run({"extract", at("one.pck"), at("out")});
    ASSERT_EQ(x.status, 0) << x.err;
    for (const char* f : {"A.PGD", "RAW.BIN", "LZ.PGD", "Z.DAT", "EMPTY.PGD"})
        EXPECT_EQ(readFile(dir / "out" / f), readFile(dir / "in" / f)) << f;
    EXPECT_EQ(readFile(dir / "out" / "STRINGS.JSON"), readFile(dir / "in" / "strings.json"));

    // Rebuilds from the extracted folder with the methods file that extract wrote. That file
    // carries each entry's method, so the new pack must equal the first byte for byte.
    const Result rb = run({"build", at("out"), "-o", at("two.pck"), "--methods-from", at("out/packtool-methods.txt")});
    ASSERT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ(readFile(dir / "two.pck"), one);
}

TEST_F(Packtool, OutputDoesNotDependOnThreadsOrRuns) {
    fillInput();
    // One worker thread and four must give the same bytes.
    ASSERT_EQ(run({"build", at("in"), "-o", at("a.pck"), "-j", "1"}).status, 0);
    ASSERT_EQ(run({"build", at("in"), "-o", at("b.pck"), "-j", "4"}).status, 0);
    ASSERT_EQ(run({"build", at("in"), "-o", at("b.pck")}).status, 0);  // over an old output
    EXPECT_EQ(readFile(dir / "a.pck"), readFile(dir / "b.pck"));
}

// Another builder's zstd entry, made through the library's advanced call
// with its defaults.
Bytes zstdAt(const Bytes& content, int level) {
    // A zstd frame made through ZSTD_compress2 with only the level set. It is prefixed by the
    // content size as a little-endian 32-bit word, the same region layout the fixture's zstd
    // regions use.
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    Bytes f(ZSTD_compressBound(content.size()));
    // Shrinks the buffer to the size ZSTD_compress2 returned, which is the frame's length on
    // success.
    f.resize(ZSTD_compress2(cctx, f.data(), f.size(), content.data(), content.size()));
    ZSTD_freeCCtx(cctx);
    return cat(le32(static_cast<uint32_t>(content.size())), f);
}

// Content big enough for several zstd blocks, so a level that does not
// match is told apart after the first.
Bytes mixed(size_t size, uint32_t seed) {
    // Every third 4096-byte stretch (i/4096 = 0, 3, 6, ...) is overwritten with letters of an
    // 18-character text; the rest keep the pattern bytes. Blocks therefore differ in how well they
    // compress.
    Bytes b = pattern(size, seed);
    for (size_t i = 0; i < size; ++i)
        if ((i / 4096) % 3 == 0) b[i] = static_cast<uint8_t>("a quick brown fox "[(i * 7 + (i >> 10)) % 18]);
    return b;
}

// Entries so compressible that many zstd blocks fit in the few kilobytes
// extract compares first: this tool's own pack still rebuilds byte for byte
// at each usual level, without the exhaustive search.
TEST_F(Packtool, ExtractOfHighlyCompressibleEntriesRebuildsExactly) {
    // Each byte value is held for 1000 bytes. Past 255,999 bytes i/1000 exceeds 255, and the cast
    // to uint8_t wraps it.
    Bytes ramp(1 << 20);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i / 1000);
    // The folders are cleared each round, so an earlier level's extract cannot stay behind.
    for (const char* method : {"zstd:19", "zstd:3", "zstd:9"}) {
        SCOPED_TRACE(method);
        std::filesystem::remove_all(dir / "ramp");
        std::filesystem::remove_all(dir / "ramp_out");
        std::filesystem::create_directories(dir / "ramp");
        writeFile(dir / "ramp" / "BIG.BIN", ramp);
        ASSERT_EQ(run({"build", at("ramp"), "-o", at("ramp.pck"), "--method", method}).status, 0);
        const Result x = run({"extract", at("ramp.pck"), at("ramp_out")});
        ASSERT_EQ(x.status, 0) << x.err;
        // Extract prints "will not rebuild" on stderr when it cannot reproduce an entry. Its
        // absence means every entry was matched.
        EXPECT_EQ(x.err.find("will not rebuild"), std::string::npos) << x.err;
        ASSERT_EQ(run({"build", at("ramp_out"), "-o", at("ramp2.pck"), "--methods-from",
                       at("ramp_out/packtool-methods.txt")}).status, 0);
        EXPECT_EQ(readFile(dir / "ramp2.pck"), readFile(dir / "ramp.pck"));
    }
}

// Extract tries a set of usual zstd levels on other builders' entries. A level it finds goes into
// the methods file; an entry it cannot match is listed on stderr, indented by two spaces.
TEST_F(Packtool, ExtractFindsTheUsualLevelsAndNamesTheRest) {
    const Bytes c = mixed(300000, 9);
    const struct {
        const char* name;
        uint32_t method;
        Bytes region;
        const char* line;  // in the methods file; nullptr: not reproduced by default
    } cases[] = {
        {"ZZ_AT_3.PGD", ZSTD, zstdAt(c, 3), "ZZ_AT_3.PGD zstd:3"},
        {"AT_1.PGD", ZSTD, zstdAt(c, 1), "AT_1.PGD zstd:1"},
        {"AT_22.PGD", ZSTD, zstdAt(c, 22), "AT_22.PGD zstd:22"},
        {"AT_19.PGD", ZSTD, zstdAt(c, 19), "AT_19.PGD zstd:19"},
        {"AT_12.PGD", ZSTD, zstdAt(c, 12), nullptr},
        {"LZ4_FAST.PGD", LZ4, lz4Region(c), "LZ4_FAST.PGD lz4\n"},
        {"CHECKSUMMED.PGD", ZSTD, [&] {  // a frame this tool never writes
             ZSTD_CCtx* cctx = ZSTD_createCCtx();
             ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
             Bytes f(ZSTD_compressBound(c.size()));
             f.resize(ZSTD_compress2(cctx, f.data(), f.size(), c.data(), c.size()));
             ZSTD_freeCCtx(cctx);
             return cat(le32(static_cast<uint32_t>(c.size())), f);
         }(), nullptr},
        {"SMALL.PGD", STORED, bytesOf("small"), "SMALL.PGD stored"},
    };
    std::vector<Entry> entries;
    for (const auto& e : cases) entries.push_back({e.name, e.method, e.region});
    const Pack p = build(entries);  // records out of name order: the methods file keeps it
    writeFile(dir / "foreign.pck", p.bytes);

    const Result x = run({"extract", at("foreign.pck"), at("out")});
    ASSERT_EQ(x.status, 0) << x.err;
    const Bytes m = readFile(dir / "out" / "packtool-methods.txt");
    const std::string methods(m.begin(), m.end());
    for (const auto& e : cases) {
        SCOPED_TRACE(e.name);
        // Stored entries extract to their region as is; every compressed case here was made from
        // `c`.
        EXPECT_EQ(readFile(dir / "out" / e.name), e.method == STORED ? e.region : c);
        if (e.line) {
            // A reproduced entry has its line in the methods file and is absent from the list of
            // entries that will not rebuild.
            EXPECT_NE(methods.find(e.line), std::string::npos) << methods;
            EXPECT_EQ(x.err.find(std::string("  ") + e.name + "\n"), std::string::npos) << x.err;
        } else {
            EXPECT_NE(x.err.find(std::string("  ") + e.name + "\n"), std::string::npos) << x.err;
        }
    }
    // AT_12.PGD and CHECKSUMMED.PGD are the two entries with no line.
    EXPECT_NE(x.err.find("2 entries will not rebuild byte for byte"), std::string::npos) << x.err;
    const Result rb = run({"build", at("out"), "-o", at("again.pck"), "--methods-from", at("out/packtool-methods.txt")});
    ASSERT_EQ(rb.status, 0) << rb.err;
    // The two unmatched entries are rebuilt with other settings, so the pack differs.
    EXPECT_NE(readFile(dir / "again.pck"), p.bytes);

    // Every setting, the slow way: level 12 is found (as 12 or a level that
    // gives the same bytes), the checksummed frame still cannot be made, and
    // every other entry rebuilds to the region it came from.
    const Result all = run({"extract", at("foreign.pck"), at("all"), "--search-levels"});
    ASSERT_EQ(all.status, 0) << all.err;
    // With --search-levels only the checksummed frame is left unmatched.
    EXPECT_NE(all.err.find("1 entry will not rebuild byte for byte"), std::string::npos) << all.err;
    EXPECT_NE(all.err.find("  CHECKSUMMED.PGD\n"), std::string::npos) << all.err;
    ASSERT_EQ(run({"build", at("all"), "-o", at("all.pck"), "--methods-from", at("all/packtool-methods.txt")}).status, 0);
    const Bytes rebuilt = readFile(dir / "all.pck");
    MyPack::PackReader before(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    MyPack::PackReader after(rebuilt.data(), static_cast<uint32_t>(rebuilt.size()));
    ASSERT_EQ(after.Entries().size(), before.Entries().size());
    for (uint32_t i = 0; i < before.Entries().size(); ++i) {
        const auto& b = before.Entries()[i];
        const auto& a = after.Entries()[i];
        ASSERT_EQ(after.EntryName(i), before.EntryName(i));
        // Each entry's region is cut out of its own pack by dataOffset and size. Records line up
        // by index, because the methods file keeps the record order.
        const Bytes regionBefore(p.bytes.begin() + b.dataOffset, p.bytes.begin() + b.dataOffset + b.size);
        const Bytes regionAfter(rebuilt.begin() + a.dataOffset, rebuilt.begin() + a.dataOffset + a.size);
        EXPECT_EQ(regionAfter == regionBefore, before.EntryName(i) != "CHECKSUMMED.PGD") << before.EntryName(i);
    }
}

// Both the record order (ZZ.PGD before AA.PGD) and level 12 must survive for the rebuilt pack to
// equal the original.
TEST_F(Packtool, ForeignOrderAndLevelsSurviveTheRoundTrip) {
    // Records out of name order, zstd at an unusual level: with every
    // setting searched, the methods file carries both.
    const Pack p = build({{"ZZ.PGD", ZSTD, zstdAt(pattern(6000, 9), 12)}, {"AA.PGD", STORED, pattern(77, 8)}});
    writeFile(dir / "foreign.pck", p.bytes);
    ASSERT_EQ(run({"extract", at("foreign.pck"), at("out"), "--search-levels"}).status, 0);
    const Result rb = run({"build", at("out"), "-o", at("again.pck"), "--methods-from", at("out/packtool-methods.txt")});
    ASSERT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ(readFile(dir / "again.pck"), p.bytes);
}

TEST_F(Packtool, AnEntryNamedLikeTheOldMethodsFile) {
    // The methods file's name can be no entry's; the old one could, and
    // folders extracted under it must still rebuild.
    const Bytes oldManifest = bytesOf("# packtool methods: NAME METHOD, in record order\nB.PGD stored\nA.PGD stored\n");
    const struct {
        const char* label;
        Bytes content;
        bool extracts;
    } cases[] = {
        {"an ordinary entry of that name survives the round trip", bytesOf("entry bytes"), true},
        {"an entry that reads as an old methods file is refused, by name", oldManifest, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir / "out");
        // Record order is B, PACKTOOL.METHODS, A, which is not sorted.
        const Pack p = build({{"B.PGD", STORED, bytesOf("b")}, {"PACKTOOL.METHODS", STORED, c.content}, {"A.PGD", STORED, bytesOf("a")}});
        writeFile(dir / "p.pck", p.bytes);
        const Result x = run({"extract", at("p.pck"), at("out")});
        if (!c.extracts) {
            // An entry whose content reads as an old methods file is not written, and extract
            // fails with status 1.
            EXPECT_EQ(x.status, 1);
            EXPECT_NE(x.err.find("PACKTOOL.METHODS: not extracted: its content begins like the methods file"), std::string::npos) << x.err;
            continue;
        }
        ASSERT_EQ(x.status, 0) << x.err;
        const Result rb = run({"build", at("out"), "-o", at("again.pck"), "--methods-from", at("out/packtool-methods.txt")});
        ASSERT_EQ(rb.status, 0) << rb.err;
        EXPECT_EQ(readFile(dir / "again.pck"), p.bytes);
    }

    // A folder extracted before: its methods file under the old name is
    // skipped by build and still read by --methods-from.
    fs::create_directories(dir / "old");
    writeFile(dir / "old" / "A.PGD", bytesOf("a"));
    writeFile(dir / "old" / "B.PGD", bytesOf("b"));
    // The old methods file under its lower-case name. Build does not take it as an entry; it only
    // reads it through --methods-from.
    writeFile(dir / "old" / "packtool.methods", oldManifest);
    const Result rb = run({"build", at("old"), "-o", at("old.pck"), "--methods-from", at("old/packtool.methods")});
    ASSERT_EQ(rb.status, 0) << rb.err;
    // The expected pack has just B then A, in the order the old methods file gives, not sorted.
    EXPECT_EQ(readFile(dir / "old.pck"),
              build({{"B.PGD", STORED, bytesOf("b")}, {"A.PGD", STORED, bytesOf("a")}}).bytes);
}

// Names with a space, a dash, non-ASCII UTF-8, a semicolon or a plus sign, and a subfolder. One
// run must report every one of them, exit with 1 and write no pack.
TEST_F(Packtool, BadFileNamesAreAllNamedAndNothingIsWritten) {
    fillInput();
    const char* bad[] = {"has space.pgd", "dash-ed.pgd", "caf\xc3\xa9.pgd", "semi;colon", "x+y"};
    for (const char* name : bad) writeFile(dir / "in" / name, bytesOf("x"));
    fs::create_directories(dir / "in" / "SUB");
    const Result r = run({"build", at("in"), "-o", at("out.pck")});
    EXPECT_EQ(r.status, 1);
    for (const char* name : bad) EXPECT_NE(r.err.find(name), std::string::npos) << name << "\n" << r.err;
    EXPECT_NE(r.err.find("SUB"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out.pck"));
}

TEST_F(Packtool, NamesThatCollideOnceUpperCased) {
    writeFile(dir / "in" / "a.pgd", bytesOf("1"));
    writeFile(dir / "in" / "A.PGD", bytesOf("2"));
    // On a case-insensitive file system the second write replaced the first file's content, so
    // only one file exists and there is nothing to collide.
    if (fs::exists(dir / "in" / "a.pgd") && readFile(dir / "in" / "a.pgd") == bytesOf("2"))
        GTEST_SKIP() << "case-insensitive file system";
    const Result r = run({"build", at("in"), "-o", at("out.pck")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("same entry name"), std::string::npos) << r.err;
}

// Each command-line mistake exits with 2 and prints something on stderr. That status is kept apart
// from 1, which marks a failed build, list, verify or extract.
TEST_F(Packtool, UsageErrors) {
    fillInput();
    const struct {
        const char* label;
        std::vector<std::string> args;
    } cases[] = {
        {"no command", {}},
        {"unknown command", {"pack"}},
        {"build without -o", {"build", at("in")}},
        {"zstd level 0", {"build", at("in"), "-o", at("x.pck"), "--method", "zstd:0"}},
        {"zstd level 99", {"build", at("in"), "-o", at("x.pck"), "--method", "zstd:99"}},
        {"lz4 level 13", {"build", at("in"), "-o", at("x.pck"), "--method", "lz4:13"}},
        {"stored with a level", {"build", at("in"), "-o", at("x.pck"), "--method", "stored:1"}},
        {"method-for without =", {"build", at("in"), "-o", at("x.pck"), "--method-for", "A.PGD"}},
        {"unknown option", {"build", at("in"), "-o", at("x.pck"), "--fast"}},
        {"list without a pack", {"list"}},
        {"verify with two packs", {"verify", "a", "b"}},
        {"extract without a folder", {"extract", at("x.pck")}},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.label;
        EXPECT_FALSE(r.err.empty()) << c.label;
    }
    // None of the refused builds left a pack behind.
    EXPECT_FALSE(fs::exists(dir / "x.pck"));
}

// A one-entry pack damaged in six ways. list and verify must both say "not a valid pack" and give
// the specific reason, extract must also fail, and the bad file must stay unchanged.
TEST_F(Packtool, BadPacksGetAClearMessage) {
    const Pack good = build({{"A", STORED, bytesOf("abc")}});
    const struct {
        const char* label;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "shorter than"},
        {"11 bytes", Bytes(good.bytes.begin(), good.bytes.begin() + 11), "shorter than"},
        {"bad magic", cat(bytesOf("RPCX"), Bytes(good.bytes.begin() + 4, good.bytes.end())), "RPCK"},
        {"records past the end", [&] { Pack p = good; p.poke(8, 99); return p.bytes; }(), "record table"},
        {"data offset outside", [&] { Pack p = good; p.setDataOffset(0, 5000); return p.bytes; }(), "dataOffset"},
        {"name without NUL", [&] { Pack p = good; p.setNameOffset(0, p.dataOffset(0)); return p.bytes; }(), "NUL"},
    };
    // poke(8, 99) writes 99 into the header word at offset 8, which the case's reason ties to the
    // record table. setNameOffset(0, dataOffset(0)) points the name at "abc", the pack's last
    // bytes, so no NUL follows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(dir / "bad.pck", c.bytes);
        for (const char* cmd : {"list", "verify"}) {
            const Result r = run({cmd, at("bad.pck")});
            EXPECT_EQ(r.status, 1) << cmd;
            EXPECT_NE(r.err.find("not a valid pack"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        }
        EXPECT_EQ(run({"extract", at("bad.pck"), at("out")}).status, 1);
        EXPECT_EQ(readFile(dir / "bad.pck"), c.bytes);
    }
    // A path that cannot be read fails with 1, and the message names the path.
    const Result missing = run({"verify", at("missing.pck")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("missing.pck"), std::string::npos);
}

TEST_F(Packtool, VerifyNamesEachFailingEntry) {
    const Bytes c = pattern(3000);
    // TRAILING has one zero byte after its frame. SIZE declares 3001 bytes for 3000 of content.
    // ODD uses method 7. SHORT is a 2-byte region. GOOD and STORED open cleanly.
    Pack p = build({{"GOOD.PGD", ZSTD, zstdRegion(c)},
                    {"TRAILING.PGD", ZSTD, cat(zstdRegion(c), Bytes{0})},
                    {"SIZE.PGD", LZ4, lz4Region(c, 3001)},
                    {"ODD.PGD", 7, c},
                    {"SHORT.PGD", ZSTD, Bytes{1, 0}},
                    {"STORED.PGD", STORED, c}});
    writeFile(dir / "p.pck", p.bytes);
    const Result r = run({"verify", at("p.pck")});
    // Verify writes its report on stdout, one "FAIL NAME: reason" line for each failing entry. It
    // ends with a count, here 4 of 6.
    EXPECT_EQ(r.status, 1);
    for (const char* line : {"FAIL TRAILING.PGD: zstd", "FAIL SIZE.PGD: LZ4", "FAIL ODD.PGD: unknown method 7",
                             "FAIL SHORT.PGD: compressed region of 2 bytes"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("GOOD.PGD"), std::string::npos);
    EXPECT_EQ(r.out.find("STORED.PGD"), std::string::npos);
    EXPECT_NE(r.out.find("4 of 6 entries fail"), std::string::npos);

    // Two records named GOOD.PGD: the earlier one is hidden by the later. Verify reports that, yet
    // still exits with 0.
    const Pack fine = build({{"GOOD.PGD", ZSTD, zstdRegion(c)}, {"GOOD.PGD", STORED, c}});
    writeFile(dir / "fine.pck", fine.bytes);
    const Result ok = run({"verify", at("fine.pck")});
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find("hidden by a later record"), std::string::npos);
}

// The listing as a JSON array in record order. The quote in "B\"Q" must survive JSON escaping.
// Method 9 has no known content size, so rawSize is null, while regionSize still gives the 2 bytes
// stored.
TEST_F(Packtool, ListAsJson) {
    Pack p = build({{"A.PGD", STORED, bytesOf("abcd")}, {"B\"Q", ZSTD, zstdRegion(pattern(100))}, {"C", 9, bytesOf("zz")}});
    writeFile(dir / "p.pck", p.bytes);
    const Result r = run({"list", at("p.pck"), "--json"});
    ASSERT_EQ(r.status, 0);
    cJSON* doc = cJSON_Parse(r.out.c_str());
    ASSERT_NE(doc, nullptr) << r.out;
    ASSERT_EQ(cJSON_GetArraySize(doc), 3);
    const cJSON* b = cJSON_GetArrayItem(doc, 1);
    EXPECT_STREQ(cJSON_GetObjectItem(b, "name")->valuestring, "B\"Q");
    EXPECT_STREQ(cJSON_GetObjectItem(b, "method")->valuestring, "zstd");
    EXPECT_EQ(cJSON_GetObjectItem(b, "rawSize")->valueint, 100);
    const cJSON* c = cJSON_GetArrayItem(doc, 2);
    EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(c, "rawSize")));
    EXPECT_EQ(cJSON_GetObjectItem(c, "regionSize")->valueint, 2);
    cJSON_Delete(doc);
}

// The human listing has a fixed-width header, and an empty pack prints "(no entries)". A name
// longer than the column keeps its first 48 characters followed by "...(N bytes)". The JSON
// listing keeps the whole name.
TEST_F(Packtool, ListHasAHeaderAndLongNamesAreShortened) {
    const struct {
        const char* label;
        std::vector<Entry> entries;
        std::vector<std::string> lines;  // the human listing, line by line
    } cases[] = {
        {"an empty pack", {}, {"NAME                             METHOD             REGION      CONTENT", "(no entries)"}},
        {"one entry", {{"A.PGD", STORED, bytesOf("abcd")}},
         {"NAME                             METHOD             REGION      CONTENT",
          "A.PGD                            stored                  4            4"}},
        {"a 16 KB name", {{std::string(16384, 'N'), STORED, bytesOf("x")}},
         {"NAME                             METHOD             REGION      CONTENT",
          std::string(48, 'N') + "...(16384 bytes) stored                  1            1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(dir / "p.pck", build(c.entries).bytes);
        const Result r = run({"list", at("p.pck")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        EXPECT_EQ(lines, c.lines);
        const Result j = run({"list", at("p.pck"), "--json"});
        cJSON* doc = cJSON_Parse(j.out.c_str());
        ASSERT_NE(doc, nullptr) << j.out;
        EXPECT_EQ(cJSON_GetArraySize(doc), static_cast<int>(c.entries.size()));
        if (!c.entries.empty()) {  // the whole name, for programs
            EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(doc, 0), "name")->valuestring, c.entries[0].name);
        }
        cJSON_Delete(doc);
    }

    // verify's report: a failing and a hidden record with 16 KB names.
    const std::string longName(16384, 'V');
    // A stored record and a failing zstd record share one 16384-byte name. The first is hidden by
    // the second, and the second fails.
    writeFile(dir / "v.pck", build({{longName, STORED, bytesOf("a")}, {longName, ZSTD, Bytes{1, 0}}}).bytes);
    const Result v = run({"verify", at("v.pck")});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.out.find("FAIL " + std::string(48, 'V') + "...(16384 bytes): "), std::string::npos) << v.out.substr(0, 300);
    EXPECT_NE(v.out.find("(" + std::string(48, 'V') + "...(16384 bytes)) is hidden"), std::string::npos);
    // Both report lines use the shortened name, so the whole report stays under 400 bytes despite
    // two 16 KB names.
    EXPECT_LT(v.out.size(), 400u);
}

TEST_F(Packtool, NoInputIsEverChanged) {
    fillInput();
    const Bytes before = readFile(dir / "in" / "A.PGD");
    // An output path that is one of the input files is refused, and the file keeps its bytes.
    const Result r = run({"build", at("in"), "-o", at("in/A.PGD")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir / "in" / "A.PGD"), before);

    // Extracting into the folder that holds the pack, with an entry of the
    // pack's own name, leaves the pack alone.
    fs::create_directories(dir / "same");
    const Pack p = build({{"SELF.PCK", STORED, bytesOf("not the pack")}, {"OTHER", STORED, bytesOf("o")}});
    writeFile(dir / "same" / "SELF.PCK", p.bytes);
    // Extracting into the pack's own folder, where entry SELF.PCK would overwrite the pack.
    // Extract fails with 1 and leaves the pack alone, but the other entry is still written.
    const Result x = run({"extract", at("same/SELF.PCK"), at("same")});
    EXPECT_EQ(x.status, 1);
    EXPECT_NE(x.err.find("overwrite the pack"), std::string::npos) << x.err;
    EXPECT_EQ(readFile(dir / "same" / "SELF.PCK"), p.bytes);
    EXPECT_EQ(readFile(dir / "same" / "OTHER"), bytesOf("o"));
}

TEST_F(Packtool, ExtractWritesNothingOutsideItsFolder) {
    // Names that would climb out of the folder ("../ESCAPE", ".."), an empty name, and a
    // lower-case name, next to one ordinary entry.
    const Pack p = build({{"../ESCAPE", STORED, bytesOf("x")}, {"..", STORED, bytesOf("y")}, {"", STORED, bytesOf("z")},
                          {"lower", STORED, bytesOf("w")}, {"OK.PGD", STORED, bytesOf("ok")}});
    writeFile(dir / "p.pck", p.bytes);
    // The folder named is made, and nothing above it: a mistyped parent is
    // said, not created.
    const Result typo = run({"extract", at("p.pck"), at("out/deeper")});
    EXPECT_EQ(typo.status, 1);
    EXPECT_NE(typo.err.find("it goes in does not exist"), std::string::npos) << typo.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
    fs::create_directory(dir / "out");
    // With the parent present only "deeper" is made. The unsafe names are reported and skipped
    // (status 1), while OK.PGD is still written.
    const Result r = run({"extract", at("p.pck"), at("out/deeper")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("../ESCAPE"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(empty name)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "ESCAPE"));
    EXPECT_EQ(readFile(dir / "out" / "deeper" / "OK.PGD"), bytesOf("ok"));
}

TEST_F(Packtool, ExtractSelectedNames) {
    fillInput();
    ASSERT_EQ(run({"build", at("in"), "-o", at("p.pck")}).status, 0);
    // Only the named entries are extracted. A name that is not in the pack makes the status 1, but
    // Z.DAT is still written.
    const Result r = run({"extract", at("p.pck"), at("out"), "Z.DAT", "NOT.THERE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("NOT.THERE: not in the pack"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "out" / "Z.DAT"));
    EXPECT_FALSE(fs::exists(dir / "out" / "A.PGD"));
}

// Build checks STRINGS.JSON and refuses to write a pack while it has problems. Each message gives
// file:line:column. --no-check or --force lets the build go through.
TEST_F(Packtool, TranslationCheckGatesTheBuild) {
    const struct {
        const char* label;
        const char* json;
        const char* said;  // where and what, in the build's message
    } cases[] = {
        {"unterminated string", "{\"1\": \"unterminated", "STRINGS.JSON:1:7: not valid JSON"},
        {"a stray '}' hides ids 3 and 4", "{\"1\":\"a\",\n\"2\":\"b\"},\n\"3\":\"c\",\"4\":\"d\"}",
         "STRINGS.JSON:2:9: text after the root object's closing '}' is ignored: 2 members in it (ids 3, 4)"},
    };
    writeFile(dir / "in" / "A.PGD", bytesOf("a"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removes the previous case's pack, so the exists check concerns this case only.
        fs::remove(dir / "p.pck");
        writeFile(dir / "in" / "STRINGS.JSON", bytesOf(c.json));
        const Result refused = run({"build", at("in"), "-o", at("p.pck")});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--no-check"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(dir / "p.pck"));
        for (const char* flag : {"--no-check", "--force"}) {
            const Result forced = run({"build", at("in"), "-o", at("p.pck"), flag});
            EXPECT_EQ(forced.status, 0) << flag << forced.err;
        }
    }
}

// The built tool in a process of its own, so that its peak resident memory is
// its own: exit status and peak resident set in KiB.
std::pair<int, long> runChild(const std::vector<std::string>& args) {
    // Runs the built tool in a forked child with stdout and stderr sent to /dev/null. wait4
    // collects the child's resource usage, so ru_maxrss is its own peak. Returns {-1, 0} if the
    // fork fails, the wait does not return this child, or the child did not exit normally.
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        dup2(devNull, 2);
        // execv needs writable char pointers and a terminating null pointer. The strings in `args`
        // outlive the exec call.
        std::vector<char*> argv{const_cast<char*>("packtool")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PACKTOOL_EXE, argv.data());
        // Reached only when execv fails. _exit leaves the forked copy of the test process without
        // running its exit handlers.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return {-1, 0};
    return {WEXITSTATUS(status), usage.ru_maxrss};  // KiB on Linux
}

// Over 65,537 records sharing one 16,384-byte name (an 800 KB pack), an
// index that copied each record's name held about 1 GB.
TEST_F(Packtool, VerifyOfRecordsSharingOneLongNameStaysSmall) {
    // 65537 names of 16384 bytes come to 1,073,758,208 bytes if each record held its own copy. The
    // pack itself stays under 900 KiB because every record points at the one name.
    const fs::path pack = dir / "shared.pck";
    writeFile(pack, sharedNamePack(65537, 16384));
    ASSERT_LT(fs::file_size(pack), 900u * 1024);

    const auto [status, maxRssKiB] = runChild({"verify", pack.string()});
    EXPECT_EQ(status, 0) << "every record but the last is hidden, none fails";
    std::cout << "packtool verify: maximum resident set " << maxRssKiB << " KiB\n";
    // Puts the peak into the test report's properties as well as on stdout.
    RecordProperty("max_rss_kib", std::to_string(maxRssKiB));
    EXPECT_LT(maxRssKiB, 128 * 1024);
}

// A 3.9 GB pack (sparse: 39 fillers of 100 MB, then real entries) is
// verified, listed and extracted through windows, never read whole.
TEST_F(Packtool, PacksOfGigabytesAreReadThroughWindows) {
    // 39 fillers of 100,000,000 bytes put 3.9e9 bytes before the real entries, past what a 32-bit
    // signed offset reaches.
    std::vector<SparseEntry> entries;
    for (int i = 0; i < 39; ++i) entries.push_back({"FILL" + std::to_string(100 + i) + ".BIN", STORED, {}, 100000000});
    const Bytes tail = pattern(1500000, 4), z = pattern(400000, 5);
    entries.push_back({"TAIL.PGD", STORED, tail, 0});
    entries.push_back({"Z.PGD", ZSTD, zstdRegion(z), 0});
    const fs::path pack = dir / "big.pck";
    ASSERT_FALSE(writeSparsePack(pack.string(), entries).empty());
    ASSERT_GT(fs::file_size(pack), 3900000000u);

    const auto [status, maxRssKiB] = runChild({"verify", pack.string()});
    EXPECT_EQ(status, 0);
    std::cout << "packtool verify of a " << fs::file_size(pack) << "-byte pack: maximum resident set " << maxRssKiB
              << " KiB\n";
    EXPECT_LT(maxRssKiB, 128 * 1024);

    const Result list = run({"list", pack.string()});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("FILL138.BIN"), std::string::npos);
    // 400000 is Z.PGD's content size, which list can only show by reading the entry's size word.
    EXPECT_NE(list.out.find("400000"), std::string::npos) << "Z.PGD's rawSize, read through its window";
    // Extracts just the two real entries; --no-manifest is passed as well.
    const Result ex = run({"extract", pack.string(), at("out"), "TAIL.PGD", "Z.PGD", "--no-manifest"});
    EXPECT_EQ(ex.status, 0) << ex.err;
    EXPECT_EQ(readFile(dir / "out" / "TAIL.PGD"), tail);
    EXPECT_EQ(readFile(dir / "out" / "Z.PGD"), z);
}

// Offsets are 32-bit: a folder whose stored files alone pass 4 GiB is
// refused before any of it is read.
TEST_F(Packtool, BuildRefusesAPackPastWhatItsOffsetsAddress) {
    // Two files of 2,200,000,000 bytes, 4.4e9 in all, made by resize_file without writing any
    // data. They pass the 4,294,967,296 bytes that 32-bit offsets can address.
    fs::create_directories(dir / "huge");
    for (const char* name : {"A.BIN", "B.BIN"}) {
        std::ofstream(dir / "huge" / name).close();
        fs::resize_file(dir / "huge" / name, 2200000000u);
    }
    const Result r = run({"build", at("huge"), "-o", at("huge.pck"), "--method", "stored"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("4 GiB"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("32-bit offsets"), std::string::npos) << r.err;
    // Refused before writing, so no partial output is left.
    EXPECT_FALSE(fs::exists(dir / "huge.pck"));
}

}  // namespace

namespace {

// A translator's folder: extract, edit, extract again; build where one works.
TEST_F(Packtool, ExtractNeverReplacesAnEditedFileWithoutForce) {
    fillInput();
    ASSERT_EQ(run({"build", at("in"), "-o", at("p.pck")}).status, 0);
    ASSERT_EQ(run({"extract", at("p.pck"), at("work")}).status, 0);
    const Bytes original = readFile(dir / "work" / "STRINGS.JSON");
    // An edit of STRINGS.JSON with non-ASCII text, written again before each case.
    const Bytes edited = bytesOf("{\"1\": \"一\", \"2\": \"二\"}");
    const Bytes methods = readFile(dir / "work" / "packtool-methods.txt");
    const struct {
        const char* label;
        std::vector<std::string> extra;
        int status;
        bool editKept;
    } cases[] = {
        {"again over the edit: left alone and named", {}, 1, true},
        {"one name, the edited one (and the methods file, which would lose the others)", {"STRINGS.JSON"}, 1, true},
        {"--force replaces it", {"--force"}, 0, false},
    };
    // Plain extract and extract of the edited name both fail with 1 and keep the edit, naming the
    // file and --force. Only --force overwrites the edit with the pack's content.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(dir / "work" / "STRINGS.JSON", edited);
        std::vector<std::string> args = {"extract", at("p.pck"), at("work")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(readFile(dir / "work" / "STRINGS.JSON"), c.editKept ? edited : original);
        if (c.editKept) {
            EXPECT_NE(r.err.find("left alone "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("\n  STRINGS.JSON\n"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
        }
        // Unedited files are written in every case.
        EXPECT_EQ(readFile(dir / "work" / "A.PGD"), readFile(dir / "in" / "A.PGD"));
    }
    // Files that already hold what the pack holds are no reason to fail.
    EXPECT_EQ(run({"extract", at("p.pck"), at("work")}).status, 0);
    // The methods file is the translator's too once edited.
    writeFile(dir / "work" / "packtool-methods.txt", bytesOf("# mine\n"));
    // The methods file, once changed, is also left alone and named, and the run fails.
    const Result m = run({"extract", at("p.pck"), at("work")});
    EXPECT_EQ(m.status, 1);
    EXPECT_NE(m.err.find("packtool-methods.txt"), std::string::npos) << m.err;
    EXPECT_EQ(readFile(dir / "work" / "packtool-methods.txt"), bytesOf("# mine\n"));
    // Confirms that the tool's own methods file differs from the edit, so the comparison above
    // really shows the edit kept.
    EXPECT_NE(methods, bytesOf("# mine\n"));
}

TEST_F(Packtool, RebuildingInTheWorkingFolderLeavesEveryPackOut) {
    fillInput();
    // The output goes inside the folder being packed.
    const std::string pack = at("in/BELQUIN_TW.PCK");
    const Result first = run({"build", at("in"), "-o", pack});
    ASSERT_EQ(first.status, 0) << first.err;
    const Bytes one = readFile(pack);
    // An old pack lying there, in any letter case, and the output itself.
    writeFile(dir / "in" / "old.pck", one);
    // A second build meets both its own output and old.pck in the folder. Both are left out and
    // named, and the result equals the first pack byte for byte.
    const Result again = run({"build", at("in"), "-o", pack});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("left out of the pack: BELQUIN_TW.PCK (the output) old.pck (a pack)"), std::string::npos)
        << again.err;
    EXPECT_EQ(readFile(pack), one);
    MyPack::PackReader r(one.data(), static_cast<uint32_t>(one.size()));
    EXPECT_FALSE(r.HasEntry("BELQUIN_TW.PCK"));
    EXPECT_FALSE(r.HasEntry("OLD.PCK"));

    // An output that is there and is not a pack is someone's file.
    writeFile(dir / "notes.txt", bytesOf("my notes"));
    // An existing output that is not a pack is kept unless --force is given, and with --force it
    // is replaced by the pack.
    const Result notes = run({"build", at("in"), "-o", at("notes.txt")});
    EXPECT_EQ(notes.status, 1);
    EXPECT_NE(notes.err.find("is not a pack; left alone (--force replaces it)"), std::string::npos) << notes.err;
    EXPECT_EQ(readFile(dir / "notes.txt"), bytesOf("my notes"));
    EXPECT_EQ(run({"build", at("in"), "-o", at("notes.txt"), "--force"}).status, 0);
    EXPECT_EQ(readFile(dir / "notes.txt"), one);
    // A file of the folder other than a pack is never the output.
    const Result input = run({"build", at("in"), "-o", at("in/Z.DAT"), "--force"});
    EXPECT_EQ(input.status, 1);
    EXPECT_NE(input.err.find("is one of the input files"), std::string::npos) << input.err;
}

}  // namespace

namespace {

// What a Windows console is handed: UTF-16 of the UTF-8 the commands print,
// however the stream cuts it into writes.
TEST(ConsoleText, Utf8ReachesTheConsoleAsUtf16WhateverTheWrites) {
    const std::string text = "汉化组\\测试.pck: ひらがな 😀 ok\n";
    const std::u16string wanted = u"汉化组\\测试.pck: ひらがな 😀 ok\n";
    // The same UTF-8 text is written in pieces of 1, 2 or 5 bytes, or whole. Pieces split the
    // 3-byte CJK characters and the 4-byte emoji; the emoji must arrive as a surrogate pair.
    for (size_t piece : {size_t(1), size_t(2), size_t(5), text.size()}) {
        SCOPED_TRACE(piece);
        std::u16string got;
        {
            // The comparison comes after the sink's scope ends, so whatever the sink passes on by
            // then counts.
            packtool::Utf16Sink sink([&](const std::u16string& t) { got += t; });
            std::ostream out(&sink);
            for (size_t at = 0; at < text.size(); at += piece) out << text.substr(at, piece) << std::flush;
        }
        EXPECT_EQ(got, wanted);
    }
    const struct {
        const char* label;
        std::string bytes;
        std::u16string shown;
    } bad[] = {
        {"a byte of another code page", "a\xb2\xe2" "b", u"a\uFFFD\uFFFDb"},
        {"a character cut off at the end", "a\xe6\xb1", u"a\uFFFD\uFFFD"},
        {"an overlong form", "\xc0\xaf", u"\uFFFD\uFFFD"},
        {"a surrogate written as UTF-8", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.label);
        std::u16string got;
        {
            packtool::Utf16Sink sink([&](const std::u16string& t) { got += t; });
            // A temporary ostream over the sink, flushed so the whole string is handed over before
            // the sink goes out of scope.
            std::ostream(&sink) << c.bytes << std::flush;
        }
        EXPECT_EQ(got, c.shown);
    }
}

}  // namespace
