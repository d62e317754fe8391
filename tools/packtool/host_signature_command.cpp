#include "host_signature_command.h"

#include <iostream>

#include "guard/host_signature.h"
#include "tool_io.h"

namespace packtool {

namespace {

const char* const USAGE =
    "usage: packtool host-signature GAME.EXE PAL.DLL -o FILE\n"
    "       packtool host-signature --check FILE GAME.EXE PAL.DLL\n";

bool loadImage(const std::string& path, guard::LoadedFile& out)
{
    Bytes bytes;
    std::string error;
    if (!readWholeFile(path, bytes, error)) {
        std::cerr << path << ": " << error << "\n";
        return false;
    }
    if (!guard::loadFile(bytes.data(), bytes.size(), out, error)) {
        std::cerr << path << ": " << error << "\n";
        return false;
    }
    return true;
}

int makeCommand(const std::string& gamePath, const std::string& enginePath, const std::string& outPath)
{
    for (const std::string& input : {gamePath, enginePath}) {
        if (sameFile(input, outPath)) {
            std::cerr << "packtool host-signature: " << outPath << " is an input file\n";
            return 2;
        }
    }
    guard::LoadedFile game, engine;
    if (!loadImage(gamePath, game) || !loadImage(enginePath, engine))
        return 1;
    guard::Signature signature;
    std::string error;
    if (!guard::makeSignature(game, engine, signature, error)) {
        std::cerr << "packtool host-signature: " << error << "\n";
        return 1;
    }
    const std::string text = guard::formatSignature(signature);
    if (!writeWholeFile(outPath, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error)) {
        std::cerr << outPath << ": " << error << "\n";
        return 1;
    }
    std::cout << "wrote " << outPath << ": " << signature.places.size() << " places\n";
    return 0;
}

int checkCommand(const std::string& signaturePath, const std::string& gamePath, const std::string& enginePath)
{
    Bytes text;
    std::string error;
    if (!readWholeFile(signaturePath, text, error)) {
        std::cerr << signaturePath << ": " << error << "\n";
        return 1;
    }
    guard::Signature signature;
    if (!guard::parseSignature(reinterpret_cast<const char*>(text.data()), text.size(), signature, error)) {
        std::cerr << signaturePath << ": " << error << "\n";
        return 1;
    }
    guard::LoadedFile game, engine;
    if (!loadImage(gamePath, game) || !loadImage(enginePath, engine))
        return 1;
    std::vector<guard::Difference> differences =
        guard::compareImage(signature, guard::ImageId::Game, guard::fileMemory(game));
    for (const guard::Difference& d : guard::compareImage(signature, guard::ImageId::Engine, guard::fileMemory(engine)))
        differences.push_back(d);
    for (const guard::Difference& d : differences)
        std::cout << d.place << ": " << d.what << "\n";
    if (!differences.empty()) {
        std::cout << differences.size() << (differences.size() == 1 ? " difference" : " differences")
                  << ": the patch will not write into this game (its story text stays Japanese)\n";
        return 1;
    }
    std::cout << "every place matches: the patch will write into this game\n";
    return 0;
}

}  // namespace

int hostSignatureCommand(const Args& args)
{
    std::vector<std::string> positional;
    std::string out, check;
    bool checking = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "-o" || a == "--check") && i + 1 < args.size()) {
            (a == "-o" ? out : check) = args[++i];
            checking = checking || a == "--check";
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "packtool host-signature: unknown option " << a << "\n" << USAGE;
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2 || checking == !out.empty()) {
        std::cerr << USAGE;
        return 2;
    }
    return checking ? checkCommand(check, positional[0], positional[1])
                    : makeCommand(positional[0], positional[1], out);
}

}  // namespace packtool
