#include "entry/startup.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (!attachDone)
            onProcessAttach(instance);
        break;
    case DLL_PROCESS_DETACH:
        onProcessDetach();
        break;
    default:
        break;
    }
    return TRUE;
}
