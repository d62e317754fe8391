// Calls into system DLLs the game imports, for a proxy loader standing in
// for them to be compared with the real ones.
#include <windows.h>
#include <mmsystem.h>

#include "game/commands.h"
#include "game/transcript.h"

bool runSystemCommand(const Command& c)
{
    if (c.name != "time_get") return false;
    c.expectArgs(0, 0);
    Event("time_get").num("ms", timeGetTime()).emit();
    return true;
}
