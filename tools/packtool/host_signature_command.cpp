/*
 * Implements packtool host-signature in three modes chosen from the arguments. Make loads the game
 * executable and the engine DLL and writes a signature file. Check compares both images with a
 * signature file. Read parses a signature and can write it again in the tool's own text form.
 * loadImage and readSignature print their own errors, so the modes only map failure to an exit
 * status: 2 for misuse, 1 for a failed load, parse, match or write, 0 for success.
 */
#include "host_signature_command.h"

#include <iostream>

#include "guard/host_signature.h"
#include "tool_io.h"

namespace packtool {

namespace {

const char* const USAGE =
    "usage: packtool host-signature GAME.EXE PAL.DLL -o FILE [--force]\n"
    "       packtool host-signature --check FILE GAME.EXE PAL.DLL\n"
    "       packtool host-signature --read FILE [-o OUT [--force]]\n";

// Set by hostSignatureCommand and read by writeSignature; it is reset on every call so an earlier
// --force does not carry over.
bool force = false;

bool loadImage(const std::string& path, guard::LoadedFile& out)
{
    Bytes bytes;
    std::string error;
    if (!readWholeFile(path, bytes, error)) {
        std::cerr << error << "\n";
        return false;
    }
    if (!guard::loadFile(bytes.data(), bytes.size(), out, error)) {
        std::cerr << path << ": " << error << "\n";
        return false;
    }
    return true;
}

// The game executable first, then the engine: given the other way round,
// every place would be looked for in the wrong image. Only the headers'
// own word is taken for which is which.
bool inOrder(const std::string& gamePath, const guard::LoadedFile& game, const std::string& enginePath,
             const guard::LoadedFile& engine)
{
    // Only a DLL named first together with a non-DLL named second is refused; two programs, two
    // DLLs or the right order all pass.
    const bool gameIsDll = (game.headers.fileCharacteristics & guard::FILE_DLL) != 0;
    const bool engineIsDll = (engine.headers.fileCharacteristics & guard::FILE_DLL) != 0;
    if (!gameIsDll || engineIsDll)
        return true;
    std::cerr << "packtool host-signature: GAME.EXE and PAL.DLL are swapped: " << gamePath << " is a DLL and "
              << enginePath << " a program; name the game executable first\n";
    return false;
}

bool readSignature(const std::string& path, guard::Signature& out)
{
    Bytes text;
    std::string error;
    if (!readWholeFile(path, text, error)) {
        std::cerr << error << "\n";
        return false;
    }
    if (!guard::parseSignature(reinterpret_cast<const char*>(text.data()), text.size(), out, error)) {
        std::cerr << path << ": " << error << "\n";
        return false;
    }
    return true;
}

bool writeSignature(const guard::Signature& signature, const std::string& outPath)
{
    const std::string text = guard::formatSignature(signature);
    std::string error;
    // LeftAlone counts as a failure and prints leftAloneText; Unchanged counts as success, the
    // same as Written.
    switch (writeOutput(toPath(outPath), reinterpret_cast<const uint8_t*>(text.data()), text.size(), force, error)) {
    case WriteResult::Failed:
        std::cerr << error << "\n";
        return false;
    case WriteResult::LeftAlone:
        std::cerr << leftAloneText("host-signature", {outPath});
        return false;
    case WriteResult::Unchanged:
    case WriteResult::Written:
        return true;
    }
    return true;
}

int makeCommand(const std::string& gamePath, const std::string& enginePath, const std::string& outPath)
{
    // This runs before any image is loaded, so the signature is never written over either input;
    // sameFile decides, not the spelling of the paths.
    for (const std::string& input : {gamePath, enginePath}) {
        if (sameFile(input, outPath)) {
            std::cerr << "packtool host-signature: " << outPath << " is an input file\n";
            return 2;
        }
    }
    guard::LoadedFile game, engine;
    if (!loadImage(gamePath, game) || !loadImage(enginePath, engine))
        return 1;
    if (!inOrder(gamePath, game, enginePath, engine))
        return 2;
    guard::Signature signature;
    std::string error;
    if (!guard::makeSignature(game, engine, signature, error)) {
        std::cerr << "packtool host-signature: " << error << "\n";
        return 1;
    }
    if (!writeSignature(signature, outPath))
        return 1;
    std::cout << "wrote " << outPath << ": " << signature.places.size() << " places\n";
    return 0;
}

int checkCommand(const std::string& signaturePath, const std::string& gamePath, const std::string& enginePath)
{
    guard::Signature signature;
    if (!readSignature(signaturePath, signature))
        return 1;
    guard::LoadedFile game, engine;
    if (!loadImage(gamePath, game) || !loadImage(enginePath, engine))
        return 1;
    if (!inOrder(gamePath, game, enginePath, engine))
        return 2;
    guard::Comparison found = guard::compareImage(signature, guard::ImageId::Game, guard::fileMemory(game));
    const guard::Comparison ofEngine = guard::compareImage(signature, guard::ImageId::Engine, guard::fileMemory(engine));
    // The engine's differences and notes are appended after the game's, so the game's print first
    // and the count covers both images.
    found.differences.insert(found.differences.end(), ofEngine.differences.begin(), ofEngine.differences.end());
    found.notes.insert(found.notes.end(), ofEngine.notes.begin(), ofEngine.notes.end());
    // Notes are printed but never counted: only differences decide the exit status.
    for (const guard::Difference& d : found.notes)
        std::cout << d.place << ": " << d.what << " (not compared: the places decide)\n";
    for (const guard::Difference& d : found.differences)
        std::cout << d.place << ": " << d.what << "\n";
    const size_t count = found.differences.size();
    if (count != 0) {
        std::cout << count << (count == 1 ? " difference" : " differences")
                  << ": the patch will not write into this game (its story text stays Japanese)\n";
        return 1;
    }
    std::cout << "every place matches: the patch will write into this game\n";
    return 0;
}

// What `make bundle` runs on the patch maker's file before embedding it:
// the patch's own reader decides, and the copy embedded is the text this
// tool writes (no byte order mark, LF line ends).
int readCommand(const std::string& signaturePath, const std::string& outPath)
{
    guard::Signature signature;
    if (!readSignature(signaturePath, signature))
        return 1;
    // Without -o the signature is only parsed and reported, and nothing is written.
    if (!outPath.empty()) {
        if (sameFile(signaturePath, outPath)) {
            std::cerr << "packtool host-signature: " << outPath << " is the input file\n";
            return 2;
        }
        if (!writeSignature(signature, outPath))
            return 1;
    }
    std::cout << signaturePath << ": readable, " << signature.places.size() << " places\n";
    return 0;
}

}  // namespace

int hostSignatureCommand(const Args& args)
{
    std::vector<std::string> positional;
    std::string out, check, read;
    // modes counts the --check and --read options, while -o is not a mode; giving --read twice
    // counts 2 and ends in the usage text.
    int modes = 0;
    force = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--force") {
            force = true;
        } else if ((a == "-o" || a == "--check" || a == "--read") && i + 1 < args.size()) {
            (a == "-o" ? out : a == "--check" ? check : read) = args[++i];
            modes += a != "-o";
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "packtool host-signature: unknown option " << a << "\n" << USAGE;
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    // read takes no positional arguments and an optional -o. check takes exactly two positionals
    // and no -o. make takes two positionals and -o with no mode. Every other mix prints the usage
    // and returns 2.
    if (modes == 1 && !read.empty() && positional.empty())
        return readCommand(read, out);
    if (modes == 1 && !check.empty() && positional.size() == 2 && out.empty())
        return checkCommand(check, positional[0], positional[1]);
    if (modes == 0 && positional.size() == 2 && !out.empty())
        return makeCommand(positional[0], positional[1], out);
    std::cerr << USAGE;
    return 2;
}

}  // namespace packtool
