#pragma once
// The live switch (BELQUIN_TW.LIVE): STRINGS.JSON beside the game executable
// is the table, and a thread of its own reloads it after each save.
#include <vector>

// The loose file's bytes; false when there is no such file (the pack's table
// is loaded then, until one is saved). For the first load it notes what it
// read, so that a save landing while that load runs is reloaded.
bool readLiveTableFile(std::vector<char>& json, bool forTheLoad);

// Starts the watcher thread (the start-up thread calls it after the first
// load). Nothing ever waits for the watcher: it runs until the process
// ends, and everything it touches lives as long.
void startLiveTranslation();
