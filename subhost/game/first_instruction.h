#pragma once
// Whether the patch was in the process when the game's entry point ran.
extern bool patchAtFirstInstruction;
