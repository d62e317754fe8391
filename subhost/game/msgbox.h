#pragma once
// Message boxes are recorded, not shown: user32's MessageBoxW and MessageBoxA
// are redirected to a recorder by a 5-byte jump written over their entries
// before the patch loads, so the patch's own hooks stack on top of them.
#include <cstdint>
#include <vector>

void installMessageBoxRecorder();
void queueAnswers(const std::vector<int>& answers);
void setBoxDelay(uint32_t milliseconds);
// Boxes recorded so far, on any thread, each with its event written.
uint32_t boxesRecorded();
