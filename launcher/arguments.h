#pragma once
// The launcher's command line: its own few options, and the rest handed to
// the game unchanged.
#include <string>
#include <vector>

namespace launcher {

struct Options {
    std::wstring game;                   // empty: the default name beside the launcher
    bool wait = false;                   // wait for the game and return its exit code
    bool noBox = false;                  // messages to stderr only
    std::vector<std::wstring> gameArgs;  // in their order
    bool missingGameValue = false;       // "--game" was the last argument
};

// `args` without the launcher's own name. "--game PATH", "--wait" and
// "--no-box" are the launcher's wherever they stand; after "--" every
// argument is the game's, these three included.
Options parseArguments(const std::vector<std::wstring>& args);

// One argument quoted so that the Microsoft C run-time's parser (and
// CommandLineToArgvW) gives it back unchanged.
std::wstring quoteArgument(const std::wstring& arg);

// The command line for CreateProcess: the program in quotes (its name is
// parsed without escapes), then each argument quoted.
std::wstring buildCommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace launcher
