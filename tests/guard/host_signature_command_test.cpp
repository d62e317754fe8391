// packtool host-signature, in-process, on PE files made in memory and
// written to a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "hostif/host_items.h"
#include "pe_fixture.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out, err;
};

Result run(std::vector<std::string> args)
{
    args.insert(args.begin(), "packtool");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    std::ostringstream out, err;
    auto* oldOut = std::cout.rdbuf(out.rdbuf());
    auto* oldErr = std::cerr.rdbuf(err.rdbuf());
    const int status = packtool::runPacktool(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return {status, out.str(), err.str()};
}

void writeFile(const fs::path& p, const std::vector<uint8_t>& b)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostSignatureCommand : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("host_signature_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeFile(dir / "game.exe", fixture::makePe(fixture::gameLayout()));
        writeFile(dir / "PAL.DLL", fixture::makePe(fixture::engineLayout()));
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const char* name) const { return (dir / name).string(); }
};

TEST_F(HostSignatureCommand, MakesASignatureThatItsOwnGamePassesAndAChangedGameFails)
{
    Result made = run({"host-signature", at("game.exe"), at("PAL.DLL"), "-o", at("game.sig")});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string text = readText(dir / "game.sig");
    EXPECT_NE(text.find("place game script_text_routine "), std::string::npos);

    Result same = run({"host-signature", "--check", at("game.sig"), at("game.exe"), at("PAL.DLL")});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_EQ(same.out, "every place matches: the patch will write into this game\n");

    // A later build of the game: two places differ, the engine is as it was.
    fixture::PeLayout layout = fixture::gameLayout();
    std::vector<uint8_t> changed = fixture::makePe(layout);
    fixture::setAt(changed, layout, host::FULLSCREEN_ROUTINE + 3, {0x00});
    fixture::setAt(changed, layout, 0x3E23 + 50, {0x00});
    writeFile(dir / "game2.exe", changed);
    Result differs = run({"host-signature", "--check", at("game.sig"), at("game2.exe"), at("PAL.DLL")});
    EXPECT_EQ(differs.status, 1);
    EXPECT_NE(differs.out.find("game.fullscreen_routine: byte at 0x0003EEF3 is 00, expected "), std::string::npos)
        << differs.out;
    EXPECT_NE(differs.out.find("game.game_patch_3E23: byte at 0x00003E55 is 00, expected "), std::string::npos)
        << differs.out;
    EXPECT_NE(differs.out.find("2 differences"), std::string::npos) << differs.out;
}

TEST_F(HostSignatureCommand, RefusesWhatItCannotUse)
{
    writeFile(dir / "notpe.exe", {'h', 'e', 'l', 'l', 'o'});
    fixture::PeLayout readOnly = fixture::engineLayout();
    readOnly.sections[0].characteristics = fixture::RDATA;
    writeFile(dir / "readonly.dll", fixture::makePe(readOnly));
    ASSERT_EQ(run({"host-signature", at("game.exe"), at("PAL.DLL"), "-o", at("good.sig")}).status, 0);
    std::ofstream(dir / "broken.sig") << "image game base=0x400000\n";

    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of what the tool says on stderr
    };
    const Case cases[] = {
        {"no output named", {"host-signature", at("game.exe"), at("PAL.DLL")}, 2, "usage:"},
        {"both -o and --check", {"host-signature", "--check", at("good.sig"), at("game.exe"), at("PAL.DLL"), "-o", at("x")}, 2, "usage:"},
        {"unknown option", {"host-signature", at("game.exe"), at("PAL.DLL"), "-o", at("x"), "--fast"}, 2, "unknown option --fast"},
        {"output over an input", {"host-signature", at("game.exe"), at("PAL.DLL"), "-o", at("PAL.DLL")}, 2, "is an input file"},
        {"not a PE file", {"host-signature", at("notpe.exe"), at("PAL.DLL"), "-o", at("x")}, 1, "notpe.exe: not a PE image"},
        {"missing file", {"host-signature", at("game.exe"), at("nothere.dll"), "-o", at("x")}, 1, "nothere.dll"},
        {"engine routine not executable", {"host-signature", at("game.exe"), at("readonly.dll"), "-o", at("x")}, 1,
         "engine.engine_routine at 0x00009ED0 is in section .pcode, which has no execute access"},
        {"signature unreadable", {"host-signature", "--check", at("broken.sig"), at("game.exe"), at("PAL.DLL")}, 1,
         "broken.sig: line 1: image needs base, size_of_image and time_stamp"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.label << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(readText(dir / "PAL.DLL").empty());
}

}  // namespace
