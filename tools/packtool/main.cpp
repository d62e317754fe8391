// The command line reaches the commands as UTF-8 on every system. On
// Windows it is taken as UTF-16 (wmain): the narrow argv is in the ANSI code
// page, which cannot carry every file name (Japanese under a Chinese
// system) and which the run-time's paths would read as yet another.
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

std::string utf8Of(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    packtool::useConsoleUtf16();
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(utf8Of(argv[i]));
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return packtool::runPacktool(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return packtool::runPacktool(argc, argv); }
#endif
