// Handle and view ownership. Off Windows the reader only borrows memory, so
// no real handle ever reaches these and closing is a no-op there.
#include "pack/pack_reader.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace MyPack {

static void closeRawHandle(RawHandle h) {
#ifdef _WIN32
    CloseHandle(h);
#else
    (void)h;
#endif
}

ScopedHandle::~ScopedHandle() {
    if (Valid()) closeRawHandle(handle);
}

void ScopedHandle::Reset(RawHandle h) {
    if (Valid()) closeRawHandle(handle);
    handle = h;
}

IMapViewGuard::~IMapViewGuard() = default;

}  // namespace MyPack
