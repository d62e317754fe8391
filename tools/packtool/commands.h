#pragma once
// The pack tool's subcommands. Each takes its own arguments (after the
// subcommand's name), prints to std::cout / std::cerr and returns the exit
// status: 0 done, 1 failed (bad input, a failing entry), 2 bad usage.
#include <string>
#include <vector>

namespace packtool {

using Args = std::vector<std::string>;

int buildCommand(const Args& args);
int listCommand(const Args& args);
int extractCommand(const Args& args);
int verifyCommand(const Args& args);

// The whole tool: argv[0] is the program, argv[1] the subcommand.
int runPacktool(int argc, char** argv);

// The file extract writes beside the entries and build never packs: one
// "NAME METHOD" line per entry, in record order.
constexpr const char* MANIFEST_NAME = "packtool.methods";

}  // namespace packtool
