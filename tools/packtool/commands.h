#pragma once
// The pack tool's subcommands. Each takes its own arguments (after the
// subcommand's name), prints to std::cout / std::cerr and returns the exit
// status: 0 done, 1 failed (bad input, a failing entry), 2 bad usage.
#include <cstddef>
#include <cstdint>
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
// "NAME METHOD" line per entry, in record order, after MANIFEST_HEADER. Its
// name holds a '-', which no entry name can, so no entry is ever taken for it.
constexpr const char* MANIFEST_NAME = "packtool-methods.txt";
constexpr const char* MANIFEST_HEADER = "# packtool methods:";
// Where extract wrote that file before; a valid entry name too. Build still
// skips a file of this name when it starts with MANIFEST_HEADER, so folders
// extracted then rebuild as they did, and any other content is an entry.
constexpr const char* LEGACY_MANIFEST_NAME = "PACKTOOL.METHODS";

// Whether a file (or an entry) of this name and content is a methods file
// of the old name, which build skips.
bool isLegacyManifest(const std::string& name, const uint8_t* data, size_t size);

}  // namespace packtool
