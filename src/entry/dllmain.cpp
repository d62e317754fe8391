#include "entry/startup.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (!attachDone)
            onProcessAttach(instance);
        break;
    case DLL_PROCESS_DETACH:
        // Non-null when the process is ending rather than the module being
        // unloaded.
        onProcessDetach(reserved != nullptr);
        break;
    default:
        break;
    }
    return TRUE;
}
