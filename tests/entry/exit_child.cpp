// entry_exit_child <probe dll> <marker file> end|unload
// Loads the probe and arms it; "end" then ends the process with the probe's
// lock held by its thread, "unload" frees the probe first (nothing held).
#include <windows.h>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const bool end = std::strcmp(argv[3], "end") == 0;
    HMODULE probe = LoadLibraryA(argv[1]);
    using ArmFn = BOOL (*)(const char*, BOOL);
    auto arm = probe ? reinterpret_cast<ArmFn>(reinterpret_cast<void*>(GetProcAddress(probe, "probeArm")))
                     : nullptr;
    if (!arm || !arm(argv[2], end))
        return 3;
    if (!end && !FreeLibrary(probe))
        return 4;
    ExitProcess(0);
}
