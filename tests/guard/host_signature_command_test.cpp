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

#include <unistd.h>

#include "commands.h"
#include "hostif/host_items.h"
#include "pe_fixture.h"

namespace fs = std::filesystem;

namespace {

// What one in-process run of the tool gave: runPacktool's return value and everything written to
// std::cout and std::cerr during the call.
struct Result {
    int status;
    std::string out, err;
};

// Each case runs the tool in-process through run() and compares its exit status and captured
// output with the text the tool is expected to print.
Result run(std::vector<std::string> args)
{
    // "packtool" goes in front as the program name, so callers pass the arguments as typed after
    // the tool's name; argv points into the strings of args, which outlive the call.
    args.insert(args.begin(), "packtool");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    std::ostringstream out, err;
    // The streams' buffers are swapped rather than the streams, so the tool's output is captured;
    // both are put back before returning so gtest's own output reaches the console again.
    auto* oldOut = std::cout.rdbuf(out.rdbuf());
    auto* oldErr = std::cerr.rdbuf(err.rdbuf());
    const int status = packtool::runPacktool(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return {status, out.str(), err.str()};
}

void writeFile(const fs::path& p, const std::vector<uint8_t>& b)
{
    // Binary mode writes the bytes unchanged; an existing file is truncated first.
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // Binary mode keeps CR LF as they are, which the signature comparisons depend on; a file that
    // cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostSignatureCommand : public ::testing::Test {
protected:
    // Each test's own folder, holding game.exe and PAL.DLL made from the fixture layouts.
    fs::path dir;
    void SetUp() override
    {
        // The process id too: two checkouts' suites may run at once.
        dir = fs::temp_directory_path() /
              ("host_signature_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "." + std::to_string(::getpid()));
        // Clears what a run that stopped before TearDown left behind.
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeFile(dir / "game.exe", fixture::makePe(fixture::gameLayout()));
        writeFile(dir / "PAL.DLL", fixture::makePe(fixture::engineLayout()));
    }
    void TearDown() override { fs::remove_all(dir); }
    // The full path as a string, the form the command's arguments take.
    std::string at(const char* name) const { return (dir / name).string(); }
};

TEST_F(HostSignatureCommand, MakesASignatureThatItsOwnGamePassesAndAChangedGameFails)
{
    Result made = run({"host-signature", at("game.exe"), at("PAL.DLL"), "-o", at("game.sig")});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string text = readText(dir / "game.sig");
    // A recorded signature lists a "place" line per checked routine, named by image and routine.
    EXPECT_NE(text.find("place game script_text_routine "), std::string::npos);

    Result same = run({"host-signature", "--check", at("game.sig"), at("game.exe"), at("PAL.DLL")});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_EQ(same.out, "every place matches: the patch will write into this game\n");

    // A later build of the game: two places differ, the engine is as it was.
    fixture::PeLayout layout = fixture::gameLayout();
    std::vector<uint8_t> changed = fixture::makePe(layout);
    fixture::setAt(changed, layout, host::FULLSCREEN_ROUTINE + 3, {0x00});
    // 0x3E23 + 50 is 0x3E55, the address the expected message below names.
    fixture::setAt(changed, layout, 0x3E23 + 50, {0x00});
    writeFile(dir / "game2.exe", changed);
    Result differs = run({"host-signature", "--check", at("game.sig"), at("game2.exe"), at("PAL.DLL")});
    // Differences make the check fail with status 1 and are counted in the report.
    EXPECT_EQ(differs.status, 1);
    EXPECT_NE(differs.out.find("game.fullscreen_routine: byte at 0x0003EEF3 is 00, expected "), std::string::npos)
        << differs.out;
    EXPECT_NE(differs.out.find("game.game_patch_3E23: byte at 0x00003E55 is 00, expected "), std::string::npos)
        << differs.out;
    EXPECT_NE(differs.out.find("2 differences"), std::string::npos) << differs.out;
}

TEST_F(HostSignatureCommand, ARelinkedGameIsNotedAndPasses)
{
    ASSERT_EQ(run({"host-signature", at("game.exe"), at("PAL.DLL"), "-o", at("game.sig")}).status, 0);
    // The same code at every place, linked again: another time stamp, and
    // a section more at the end.
    fixture::PeLayout layout = fixture::gameLayout();
    // The size grows by the new section's 0x1000, so the gameLayout size 0x209000 becomes the
    // 0x20A000 the expected notes show; such header changes are only noted and the check still
    // passes.
    layout.timeDateStamp = 0x61000000;
    layout.sizeOfImage += 0x1000;
    layout.sections.push_back({".bind", 0x209000, 0x1000, fixture::RDATA, true});
    writeFile(dir / "relinked.exe", fixture::makePe(layout));
    const Result r = run({"host-signature", "--check", at("game.sig"), at("relinked.exe"), at("PAL.DLL")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "game: size of image 0x0020A000, the signature's 0x00209000 (not compared: the places decide)\n"
              "game: time stamp 0x61000000, the signature's 0x5EED0001 (not compared: the places decide)\n"
              "every place matches: the patch will write into this game\n");
}

TEST_F(HostSignatureCommand, ReadsASignatureAsThePatchWillAndWritesItAsTheBundleEmbedsIt)
{
    ASSERT_EQ(run({"host-signature", at("game.exe"), at("PAL.DLL"), "-o", at("game.sig")}).status, 0);
    const std::string made = readText(dir / "game.sig");
    // Gives the recorded text with every '\n' replaced by the given line end, as other editors
    // would save it.
    auto ended = [&](const std::string& end) {
        std::string out;
        for (char ch : made)
            out += ch == '\n' ? end : std::string(1, ch);
        return out;
    };
    std::string broken = ended("\r\n");
    broken.replace(broken.find("place engine"), 5, "pl ce");
    struct Case {
        const char* label;
        std::string text;
        int status;
        std::string said;  // on stdout when readable, on stderr when not
    };
    // Readable texts are reported on stdout as 11 places and written back out byte for byte as
    // recorded, so a BOM and CR line ends do not survive; unreadable ones leave no output file.
    const Case cases[] = {
        {"as written", made, 0, "readable, 11 places"},
        {"saved by Notepad (byte order mark, CR LF)", "\xEF\xBB\xBF" + ended("\r\n"), 0, "readable, 11 places"},
        {"lone CR line ends", ended("\r"), 0, "readable, 11 places"},
        {"saved as UTF-16", std::string("\xFF\xFE#\0", 4), 1, "in.sig: line 1: the file is UTF-16 text"},
        {"a line an editor broke", broken, 1,
         "in.sig: line 13: a line is a comment, an image or a place"},
        {"cut short", made.substr(0, made.find("place engine")), 1, "in.sig: place engine.engine_routine is missing"},
    };
    for (const Case& c : cases) {
        // The stream is a temporary, so the file is closed and complete before the tool reads it;
        // the UTF-16 text is built with an explicit length so its NUL byte is kept.
        std::ofstream(dir / "in.sig", std::ios::binary) << c.text;
        // Removed first, so neither the comparison nor the existence check can see a file from an
        // earlier case.
        fs::remove(dir / "out.sig");
        const Result r = run({"host-signature", "--read", at("in.sig"), "-o", at("out.sig")});
        EXPECT_EQ(r.status, c.status) << c.label << ": " << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.said), std::string::npos) << c.label << ": " << r.out << r.err;
        if (c.status == 0)
            EXPECT_EQ(readText(dir / "out.sig"), made) << c.label;
        else
            EXPECT_FALSE(fs::exists(dir / "out.sig")) << c.label;
    }
}

TEST_F(HostSignatureCommand, RefusesWhatItCannotUse)
{
    writeFile(dir / "notpe.exe", {'h', 'e', 'l', 'l', 'o'});
    fixture::PeLayout readOnly = fixture::engineLayout();
    // Marks the engine's first section read-only so the engine routine, which lies in it, is
    // refused for lacking execute access.
    readOnly.sections[0].characteristics = fixture::RDATA;
    writeFile(dir / "readonly.dll", fixture::makePe(readOnly));
    ASSERT_EQ(run({"host-signature", at("game.exe"), at("PAL.DLL"), "-o", at("good.sig")}).status, 0);
    std::ofstream(dir / "broken.sig") << "image game base=0x400000\n";
    // A file of other bytes: without --force an output over it must be left alone.
    std::ofstream(dir / "notes.txt") << "the maker's notes\n";

    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of what the tool says on stderr
    };
    // Status 2 marks a command line the tool will not run, 1 an input or output it cannot use;
    // stdout stays empty in every case.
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
        {"game and engine swapped when checking", {"host-signature", "--check", at("good.sig"), at("PAL.DLL"), at("game.exe")},
         2, "GAME.EXE and PAL.DLL are swapped: " + at("PAL.DLL") + " is a DLL and " + at("game.exe") + " a program"},
        {"game and engine swapped when recording", {"host-signature", at("PAL.DLL"), at("game.exe"), "-o", at("x")}, 2,
         "GAME.EXE and PAL.DLL are swapped"},
        {"--read with images", {"host-signature", "--read", at("good.sig"), at("game.exe")}, 2, "usage:"},
        {"--read over its input", {"host-signature", "--read", at("good.sig"), "-o", at("good.sig")}, 2,
         "is the input file"},
        {"output over a file of other bytes", {"host-signature", at("game.exe"), at("PAL.DLL"), "-o", at("notes.txt")},
         1, "left alone 1 file that differs from what it would write (--force replaces them):\n  " + at("notes.txt")},
        {"--read -o over a file of other bytes", {"host-signature", "--read", at("good.sig"), "-o", at("notes.txt")},
         1, "left alone 1 file"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.label;
    }
    // No refused run may create its output, overwrite an input or touch the notes.
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(readText(dir / "PAL.DLL").empty());
    EXPECT_EQ(readText(dir / "notes.txt"), "the maker's notes\n");
    // With --force the notes are replaced, and by the same bytes as good.sig, since the same
    // images give the same signature.
    EXPECT_EQ(run({"host-signature", at("game.exe"), at("PAL.DLL"), "-o", at("notes.txt"), "--force"}).status, 0);
    EXPECT_EQ(readText(dir / "notes.txt"), readText(dir / "good.sig"));
}

}  // namespace
