#pragma once
// Pack bring-up and the four file hooks.
#include <windows.h>
#include "common/immortal.h"

// Guards the virtual file table: exclusive for insertion and erasure, shared
// for lookups. A slim reader/writer lock needs no destruction, so it stays
// valid for hooks running after the module's detach.
struct FileTableLock {
    SRWLOCK lock = SRWLOCK_INIT;
};
// Defined with the module's other static objects (entry/statics.cpp).
extern Immortal<FileTableLock> fileTableLock;

void startFileRedirection(HINSTANCE moduleInstance);
