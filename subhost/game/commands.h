#pragma once
// The scenario's commands; subhost/README.md lists them with their events.
#include <string>

#include "game/scenario.h"

// Runs one command and writes its event(s). Throws ScenarioError on a bad
// command; returns false when the scenario should stop (exit).
bool runCommand(const Command& c);

// Loads the patch DLL and writes the "patch_load" event.
void loadPatch(const std::string& path);

// Families of commands; each returns false when it does not know the name.
bool runHostCommand(const Command& c);
bool runFileCommand(const Command& c);
bool runFontCommand(const Command& c);
bool runPresentationCommand(const Command& c);
bool runSystemCommand(const Command& c);
bool runLiveCommand(const Command& c);
