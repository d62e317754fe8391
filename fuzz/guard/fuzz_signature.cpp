// Fuzz target: the signature reader and the PE reader behind the pack tool's
// host-signature command. The first byte picks which one sees the rest.
// Besides the sanitizers' checks: a signature that reads back must write out
// to text that reads back to the same text, and a signature made from an
// image must read back and find that image unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "guard/host_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    std::string error;
    if (data[0] % 2 == 0) {
        guard::Signature sig;
        if (!guard::parseSignature(reinterpret_cast<const char*>(rest), restSize, sig, error))
            return 0;
        const std::string text = guard::formatSignature(sig);
        guard::Signature again;
        if (!guard::parseSignature(text.data(), text.size(), again, error) || guard::formatSignature(again) != text)
            std::abort();
        return 0;
    }
    guard::LoadedFile file;
    if (!guard::loadFile(rest, restSize, file, error))
        return 0;
    guard::Signature sig;
    if (!guard::makeSignature(file, file, sig, error))
        return 0;
    const std::string text = guard::formatSignature(sig);
    guard::Signature back;
    if (!guard::parseSignature(text.data(), text.size(), back, error))
        std::abort();
    if (!guard::compareImage(back, guard::ImageId::Game, guard::fileMemory(file)).differences.empty() ||
        !guard::compareImage(back, guard::ImageId::Engine, guard::fileMemory(file)).differences.empty())
        std::abort();
    return 0;
}
