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
#include "pack/pack_reader.h"
#include "support/pack_fixture.h"

namespace fs = std::filesystem;
using namespace packfix;

namespace {

struct Result {
    int status;
    std::string out, err;
};

Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "packtool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::ostringstream out, err;
    auto* oldOut = std::cout.rdbuf(out.rdbuf());
    auto* oldErr = std::cerr.rdbuf(err.rdbuf());
    const int status = packtool::runPacktool(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return {status, out.str(), err.str()};
}

Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class Packtool : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("packtool_test_" + std::string(info->name()));
        fs::remove_all(dir);
        fs::create_directories(dir / "in");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const char* rel) const { return (dir / rel).string(); }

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
    const Result b = run({"build", at("in"), "-o", at("one.pck"), "--method", "zstd:5", "--method-for", "raw.bin=stored",
                          "--method-for", "LZ.PGD=lz4:9", "--method-for", "Z.DAT=lz4"});
    ASSERT_EQ(b.status, 0) << b.err;
    const Bytes one = readFile(dir / "one.pck");

    // Sorted names, STRINGS.JSON last, the chosen methods; every entry opens
    // to the file it came from.
    MyPack::PackReader r(one.data(), static_cast<uint32_t>(one.size()));
    const std::vector<std::string> order = {"A.PGD", "B_IMAGE.PGD", "EMPTY.PGD", "LZ.PGD", "RAW.BIN", "Z.DAT", "STRINGS.JSON"};
    const std::vector<uint32_t> methods = {ZSTD, ZSTD, ZSTD, LZ4, STORED, LZ4, ZSTD};
    ASSERT_EQ(r.Entries().size(), order.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(r.EntryName(i), order[i]);
        EXPECT_EQ(r.Entries()[i].method, methods[i]) << order[i];
    }
    EXPECT_EQ(MyPack::readLe32(one.data() + 4), 1u);  // formatWord
    MyPack::EntryBuffer e;
    ASSERT_TRUE(r.OpenEntry("B_IMAGE.PGD", &e));
    EXPECT_EQ(Bytes(e.data, e.data + e.size), readFile(dir / "in" / "b_image.pgd"));
    r.ReleaseEntry(&e);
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

    const Result rb = run({"build", at("out"), "-o", at("two.pck"), "--methods-from", at("out/packtool.methods")});
    ASSERT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ(readFile(dir / "two.pck"), one);
}

TEST_F(Packtool, OutputDoesNotDependOnThreadsOrRuns) {
    fillInput();
    ASSERT_EQ(run({"build", at("in"), "-o", at("a.pck"), "-j", "1"}).status, 0);
    ASSERT_EQ(run({"build", at("in"), "-o", at("b.pck"), "-j", "4"}).status, 0);
    ASSERT_EQ(run({"build", at("in"), "-o", at("b.pck")}).status, 0);  // over an old output
    EXPECT_EQ(readFile(dir / "a.pck"), readFile(dir / "b.pck"));
}

TEST_F(Packtool, ForeignOrderAndLevelsSurviveTheRoundTrip) {
    // Records out of name order, zstd at an unusual level: the methods file
    // carries both.
    const Pack p = build({{"ZZ.PGD", ZSTD, cat(le32(6000), [] {
                               Bytes f(ZSTD_compressBound(6000));
                               Bytes c = pattern(6000, 9);
                               f.resize(ZSTD_compress(f.data(), f.size(), c.data(), c.size(), 12));
                               return f;
                           }())},
                          {"AA.PGD", STORED, pattern(77, 8)}});
    writeFile(dir / "foreign.pck", p.bytes);
    ASSERT_EQ(run({"extract", at("foreign.pck"), at("out")}).status, 0);
    const Result rb = run({"build", at("out"), "-o", at("again.pck"), "--methods-from", at("out/packtool.methods")});
    ASSERT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ(readFile(dir / "again.pck"), p.bytes);
}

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
    if (fs::exists(dir / "in" / "a.pgd") && readFile(dir / "in" / "a.pgd") == bytesOf("2"))
        GTEST_SKIP() << "case-insensitive file system";
    const Result r = run({"build", at("in"), "-o", at("out.pck")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("same entry name"), std::string::npos) << r.err;
}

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
    EXPECT_FALSE(fs::exists(dir / "x.pck"));
}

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
    const Result missing = run({"verify", at("missing.pck")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("missing.pck"), std::string::npos);
}

TEST_F(Packtool, VerifyNamesEachFailingEntry) {
    const Bytes c = pattern(3000);
    Pack p = build({{"GOOD.PGD", ZSTD, zstdRegion(c)},
                    {"TRAILING.PGD", ZSTD, cat(zstdRegion(c), Bytes{0})},
                    {"SIZE.PGD", LZ4, lz4Region(c, 3001)},
                    {"ODD.PGD", 7, c},
                    {"SHORT.PGD", ZSTD, Bytes{1, 0}},
                    {"STORED.PGD", STORED, c}});
    writeFile(dir / "p.pck", p.bytes);
    const Result r = run({"verify", at("p.pck")});
    EXPECT_EQ(r.status, 1);
    for (const char* line : {"FAIL TRAILING.PGD: zstd", "FAIL SIZE.PGD: LZ4", "FAIL ODD.PGD: unknown method 7",
                             "FAIL SHORT.PGD: compressed region of 2 bytes"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("GOOD.PGD"), std::string::npos);
    EXPECT_EQ(r.out.find("STORED.PGD"), std::string::npos);
    EXPECT_NE(r.out.find("4 of 6 entries fail"), std::string::npos);

    const Pack fine = build({{"GOOD.PGD", ZSTD, zstdRegion(c)}, {"GOOD.PGD", STORED, c}});
    writeFile(dir / "fine.pck", fine.bytes);
    const Result ok = run({"verify", at("fine.pck")});
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find("hidden by a later record"), std::string::npos);
}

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

TEST_F(Packtool, NoInputIsEverChanged) {
    fillInput();
    const Bytes before = readFile(dir / "in" / "A.PGD");
    const Result r = run({"build", at("in"), "-o", at("in/A.PGD")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir / "in" / "A.PGD"), before);

    // Extracting into the folder that holds the pack, with an entry of the
    // pack's own name, leaves the pack alone.
    fs::create_directories(dir / "same");
    const Pack p = build({{"SELF.PCK", STORED, bytesOf("not the pack")}, {"OTHER", STORED, bytesOf("o")}});
    writeFile(dir / "same" / "SELF.PCK", p.bytes);
    const Result x = run({"extract", at("same/SELF.PCK"), at("same")});
    EXPECT_EQ(x.status, 1);
    EXPECT_NE(x.err.find("overwrite the pack"), std::string::npos) << x.err;
    EXPECT_EQ(readFile(dir / "same" / "SELF.PCK"), p.bytes);
    EXPECT_EQ(readFile(dir / "same" / "OTHER"), bytesOf("o"));
}

TEST_F(Packtool, ExtractWritesNothingOutsideItsFolder) {
    const Pack p = build({{"../ESCAPE", STORED, bytesOf("x")}, {"..", STORED, bytesOf("y")}, {"", STORED, bytesOf("z")},
                          {"lower", STORED, bytesOf("w")}, {"OK.PGD", STORED, bytesOf("ok")}});
    writeFile(dir / "p.pck", p.bytes);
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
    const Result r = run({"extract", at("p.pck"), at("out"), "Z.DAT", "NOT.THERE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("NOT.THERE: not in the pack"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "out" / "Z.DAT"));
    EXPECT_FALSE(fs::exists(dir / "out" / "A.PGD"));
}

TEST_F(Packtool, TranslationCheckGatesTheBuild) {
    writeFile(dir / "in" / "A.PGD", bytesOf("a"));
    writeFile(dir / "in" / "STRINGS.JSON", bytesOf("{\"1\": \"unterminated"));
    const Result refused = run({"build", at("in"), "-o", at("p.pck")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--no-check"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "p.pck"));
    for (const char* flag : {"--no-check", "--force"}) {
        const Result forced = run({"build", at("in"), "-o", at("p.pck"), flag});
        EXPECT_EQ(forced.status, 0) << flag << forced.err;
    }
}

// The built tool in a process of its own, so that its peak resident memory is
// its own: over 65,537 records sharing one 16,384-byte name (an 800 KB pack),
// an index that copied each record's name held about 1 GB.
TEST_F(Packtool, VerifyOfRecordsSharingOneLongNameStaysSmall) {
    const fs::path pack = dir / "shared.pck";
    writeFile(pack, sharedNamePack(65537, 16384));
    ASSERT_LT(fs::file_size(pack), 900u * 1024);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        dup2(devNull, 2);
        execl(PACKTOOL_EXE, "packtool", "verify", pack.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "every record but the last is hidden, none fails";
    const long maxRssKiB = usage.ru_maxrss;  // KiB on Linux
    std::cout << "packtool verify: maximum resident set " << maxRssKiB << " KiB\n";
    RecordProperty("max_rss_kib", std::to_string(maxRssKiB));
    EXPECT_LT(maxRssKiB, 128 * 1024);
}

}  // namespace
