#pragma once
// Translation checks on a STRINGS.JSON file.
#include <ostream>
#include <string>

// The `check` subcommand; argv[0] is "check". Returns the exit status.
int runCheckCommand(int argc, char** argv);

// Checks one translation file, reporting to `out` (as JSON when `json`).
// 0 when it has no problem.
int checkTranslationFile(const std::string& path, bool json, std::ostream& out);
