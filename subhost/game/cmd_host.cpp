// Commands around the game's own items and the patch's start-up: folder
// text, script lines, the two routines, image bytes, the engine routine,
// the patch's exports and entry point.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "hostif/host_items.h"
#include "game/commands.h"
#include "game/host_image.h"
#include "game/host_state.h"
#include "game/msgbox.h"
#include "game/threads.h"
#include "game/transcript.h"

// The patch module: set by loadPatch when LoadLibraryA succeeds and cleared by free_patch. peek
// "patch", fuckms and call_entry use it, and report "not loaded" while it is null.
HMODULE patchModule = nullptr;

namespace {

// Script line texts by id, set by the "line" command and looked up through findScriptLine.
std::map<int32_t, std::string> scriptLines;

// Appends whether the calling convention was kept and the stack difference, then returns the event
// for chaining.
Event& addCheck(Event& e, const CallCheck& check)
{
    return e.flag("convention_kept", check.ok()).num("stack_delta", check.stackDelta);
}

const char* protectName(DWORD p)
{
    // Only the low byte is compared, so modifier bits such as PAGE_GUARD are ignored. Example:
    // PAGE_READWRITE|PAGE_GUARD gives "rw".
    switch (p & 0xFF) {
    case PAGE_NOACCESS: return "noaccess";
    case PAGE_READONLY: return "r";
    case PAGE_READWRITE: return "rw";
    case PAGE_WRITECOPY: return "wc";
    case PAGE_EXECUTE: return "x";
    case PAGE_EXECUTE_READ: return "rx";
    case PAGE_EXECUTE_READWRITE: return "rwx";
    case PAGE_EXECUTE_WRITECOPY: return "rwc";
    default: return "other";
    }
}

void folderText(const Command& c)
{
    c.expectArgs(1, 1);
    const std::string& text = c.arg(0);
    // At least one byte must stay free, so the text plus its terminating NUL fits.
    if (text.size() >= FOLDER_TEXT_ROOM)
        throw ScenarioError(c.line, "folder text longer than the room for it");
    // Clears the whole area first, so a shorter text leaves no tail of an earlier, longer one.
    std::memset(hostFolderText, 0, FOLDER_TEXT_ROOM);
    std::memcpy(hostFolderText, text.data(), text.size());
    Event("folder_text").bytes("text", text.data(), text.size()).num("length", text.size()).emit();
}

void scriptText(const Command& c)
{
    c.expectArgs(1, 3);
    c.allowOptions({"fill"});
    uint32_t edx = c.u32(0);
    // Arguments 1 and 2 become the two stacked words (reported as selector and arg4). A missing
    // one is 0.
    uint32_t args[2] = {c.args.size() > 1 ? c.u32(1) : 0, c.args.size() > 2 ? c.u32(2) : 0};
    ScriptTextRecord record;
    // Every byte starts as the fill value (default 0xCD), so bytes the routine never wrote stay
    // visible in "area".
    std::memset(&record, static_cast<int>(c.option("fill", 0xCD)), sizeof record);
    CallCheck check{};
    uint32_t result = callHostRoutine(scriptTextRoutineAddress(), reinterpret_cast<uintptr_t>(&record),
                                      edx, 2, args, &check);
    size_t n = strnlen(reinterpret_cast<const char*>(record.text), sizeof record.text);
    Event e("script_text");
    e.num("record", reinterpret_cast<uintptr_t>(&record)).num("edx", edx);
    e.num("selector", args[0]).num("arg4", args[1]).num("result", result);
    e.num("text_id", record.textId).bytes("text", record.text, n);
    // True when a NUL lies inside the text field.
    e.flag("terminated", n < sizeof record.text);
    e.hex("area", record.text, sizeof record.text);
    addCheck(e, check).emit();
}

void fullScreen(const Command& c)
{
    c.expectArgs(0, 0);
    c.allowOptions({"object"});
    // The object value goes as the routine's first value. The default is a fixed placeholder
    // number.
    uint32_t object = static_cast<uint32_t>(c.option("object", 0x0BEC7000));
    // Compares the host's own full-screen call count before and after, to report whether the
    // game's routine was reached during the call.
    long before = hostFullScreenCalls();
    beginWatchingThreads();
    CallCheck check{};
    uint32_t result = callHostRoutine(fullScreenRoutineAddress(), object, 0, 0, nullptr, &check);
    std::vector<uint32_t> fresh = endWatchingThreads();
    Event e("fullscreen");
    e.num("object", object).num("result", result);
    e.flag("host_routine_called", hostFullScreenCalls() != before);
    e.list("new_threads", fresh);
    addCheck(e, check).emit();
}

// Handle values of this process, other than the game's own, that refer to
// one of `threads`. Every value is tried in turn (Wine hands out the lowest
// free value first), up to well past the last valid one seen.
std::vector<uint32_t> foreignThreadHandles(const std::vector<StartedThread>& threads)
{
    std::vector<uint32_t> found;
    uintptr_t lastValid = 0;
    // Tries every multiple of 4. The scan ends 0x1000 past the last valid value or at 0x1000000,
    // whichever comes first. Example: if the last valid value was 0x40, the scan stops before
    // 0x1040.
    for (uintptr_t value = 4; value < 0x1000000 && value < lastValid + 0x1000; value += 4) {
        HANDLE h = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!GetHandleInformation(h, &flags))
            continue;
        lastValid = value;
        // The game's own handle to a started thread is skipped. Any other handle whose thread id
        // matches a started thread is reported.
        if (std::any_of(threads.begin(), threads.end(), [&](const StartedThread& t) { return t.handle == h; }))
            continue;
        // GetThreadId returns 0 for handles that are not threads, and those are ignored.
        DWORD id = GetThreadId(h);
        if (id && std::any_of(threads.begin(), threads.end(), [&](const StartedThread& t) { return t.id == id; }))
            found.push_back(static_cast<uint32_t>(value));
    }
    return found;
}

void waitStartup(const Command& c)
{
    c.expectArgs(0, 0);
    c.allowOptions({"timeout", "lasting"});
    DWORD timeout = static_cast<DWORD>(c.option("timeout", 60000));
    // Threads the patch keeps for the process's life (its live table's
    // watcher, which the start-up thread starts): the first thread seen
    // must end, and up to this many of those seen after it may still run.
    const size_t lasting = static_cast<size_t>(c.option("lasting", 0));
    // GetTickCount differences are unsigned, so the elapsed time stays right across a counter
    // wrap.
    DWORD start = GetTickCount();
    std::vector<uint32_t> ids, running;
    // The ids of all started threads are taken once, before waiting.
    for (auto& t : startedThreads())
        ids.push_back(t.id);
    for (;;) {
        running.clear();
        bool firstRuns = false;
        for (auto& t : startedThreads())
            if (t.handle && WaitForSingleObject(t.handle, 0) != WAIT_OBJECT_0) {
                // The first thread is recognised by its address in startedThreads().
                firstRuns = firstRuns || &t == &startedThreads().front();
                running.push_back(t.id);
            }
        // Stops once the first thread has ended and at most lasting threads are still running, or
        // when the timeout passes. Example: with lasting=1, the first thread ended and one watcher
        // left, the wait ends.
        if ((!firstRuns && running.size() <= lasting) || GetTickCount() - start >= timeout)
            break;
        // Polls every 10 ms.
        Sleep(10);
    }
    Event("wait_startup")
        .list("threads", ids)
        .list("still_running", running)
        .flag("all_ended", running.empty())
        .num("ms", GetTickCount() - start)
        .list("foreign_handles", foreignThreadHandles(startedThreads()))
        .emit();
}

// fullscreen_race [hold=MS] [object=N]: a second thread asks the full-screen
// question while the first caller is held inside the patch's late start-up.
// The first caller is held by a third thread that takes the loader lock
// (which the start-up needs to find PAL.DLL) and lets the second caller go
// only once the first waits for that lock. Wine's critical sections count
// waiters in LockCount, which is how the waiting is seen.
struct Race {
    // Manual-reset events, so a signal set before a thread waits is not lost.
    HANDLE secondReady, go, secondDone, holderReady;
    const unsigned char* engineRoutine;
    // The engine routine's bytes before the race. The second caller compares them to see whether
    // they had already changed when it returned.
    unsigned char before[host::ENGINE_PATCH_SIZE];
    uint32_t object;
    DWORD hold;
    // Written by the helper threads. They are read only after both threads have been joined.
    uint32_t secondResult = 0;
    CallCheck secondCheck{};
    bool changedWhenSecondReturned = false;
    bool lockTaken = false;
    bool waiterSeen = false;
    bool secondReturnedWhileHeld = false;
};

using LockLoaderFn = LONG(WINAPI*)(ULONG, ULONG*, ULONG_PTR*);
using UnlockLoaderFn = LONG(WINAPI*)(ULONG, ULONG_PTR);
// Resolved from ntdll at the start of every fullscreen_race.
LockLoaderFn lockLoader = nullptr;
UnlockLoaderFn unlockLoader = nullptr;

DWORD WINAPI raceSecondCaller(LPVOID p)
{
    Race& r = *static_cast<Race*>(p);
    SetEvent(r.secondReady);
    WaitForSingleObject(r.go, INFINITE);
    // Uses object+1, so the second call's object differs from the first's.
    r.secondResult = callHostRoutine(fullScreenRoutineAddress(), r.object + 1, 0, 0, nullptr, &r.secondCheck);
    // Checked right after the call returns, before the lock holder lets the first caller go.
    r.changedWhenSecondReturned = std::memcmp(r.engineRoutine, r.before, sizeof r.before) != 0;
    SetEvent(r.secondDone);
    return 0;
}

DWORD WINAPI raceLockHolder(LPVOID p)
{
    Race& r = *static_cast<Race*>(p);
    // The PEB's loader lock pointer (offset 0xA0 of the 32-bit PEB).
    const unsigned char* peb;
    asm("movl %%fs:0x30, %0" : "=r"(peb));
    auto loaderLock = *reinterpret_cast<CRITICAL_SECTION* const*>(peb + 0xA0);
    ULONG_PTR cookie = 0;
    // Taken only if the pointer is non-null and LdrLockLoaderLock returns 0. The cookie is needed
    // to unlock.
    r.lockTaken = loaderLock && lockLoader(0, nullptr, &cookie) == 0;
    SetEvent(r.holderReady);
    // Without the lock, the second caller is released at once and nothing is held.
    if (!r.lockTaken) {
        SetEvent(r.go);
        return 0;
    }
    DWORD start = GetTickCount();
    // Reads LockCount through a volatile pointer every millisecond until it is positive or 60 s
    // pass. waiterSeen keeps the result of the last check.
    while (!(r.waiterSeen = *static_cast<volatile LONG*>(&loaderLock->LockCount) > 0) &&
           GetTickCount() - start < 60000)
        Sleep(1);
    // Releases the second caller while the first is blocked on the lock.
    SetEvent(r.go);
    // Keeps the lock for up to hold ms. The flag is true only if the second caller finished in
    // that time.
    r.secondReturnedWhileHeld = WaitForSingleObject(r.secondDone, r.hold) == WAIT_OBJECT_0;
    // Unlocking with the cookie lets the blocked first caller continue.
    unlockLoader(0, cookie);
    return 0;
}

void fullScreenRace(const Command& c)
{
    c.expectArgs(0, 0);
    c.allowOptions({"hold", "object"});
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    lockLoader = reinterpret_cast<LockLoaderFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    unlockLoader = reinterpret_cast<UnlockLoaderFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    // Both functions are required. A missing one is a scenario error.
    if (!lockLoader || !unlockLoader)
        throw ScenarioError(c.line, "fullscreen_race: ntdll lacks the loader lock functions");
    Race r;
    r.object = static_cast<uint32_t>(c.option("object", 0x0BEC7000));
    r.hold = static_cast<DWORD>(c.option("hold", 3000));
    r.engineRoutine = reinterpret_cast<const unsigned char*>(GetModuleHandleA(host::ENGINE_MODULE)) +
                      host::ENGINE_PATCH_ROUTINE;
    // Copied before any thread starts, so the comparison is against the untouched routine.
    std::memcpy(r.before, r.engineRoutine, sizeof r.before);
    r.secondReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    r.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    r.secondDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    r.holderReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Both helpers are running before the lock is taken: a thread's start
    // needs the loader lock too.
    HANDLE second = CreateThread(nullptr, 0, raceSecondCaller, &r, 0, nullptr);
    WaitForSingleObject(r.secondReady, INFINITE);
    // Started after the second caller exists, so that thread is not counted. The holder starts
    // after this and is removed from the list below.
    beginWatchingThreads();
    HANDLE holder = CreateThread(nullptr, 0, raceLockHolder, &r, 0, nullptr);
    WaitForSingleObject(r.holderReady, INFINITE);
    CallCheck check{};
    // This thread is the first caller. It blocks inside the routine once the holder has the loader
    // lock.
    uint32_t result = callHostRoutine(fullScreenRoutineAddress(), r.object, 0, 0, nullptr, &check);
    // Both helpers are joined before Race is read or its handles are closed.
    WaitForSingleObject(holder, INFINITE);
    WaitForSingleObject(second, INFINITE);
    std::vector<uint32_t> fresh = endWatchingThreads();
    fresh.erase(std::remove(fresh.begin(), fresh.end(), GetThreadId(holder)), fresh.end());
    for (HANDLE h : {second, holder, r.secondReady, r.go, r.secondDone, r.holderReady})
        CloseHandle(h);
    Event e("fullscreen_race");
    e.flag("lock_taken", r.lockTaken).flag("waiter_seen", r.waiterSeen);
    e.num("first_result", result).flag("first_convention_kept", check.ok());
    e.num("second_result", r.secondResult).flag("second_convention_kept", r.secondCheck.ok());
    e.flag("second_returned_while_first_held", r.secondReturnedWhileHeld);
    e.flag("engine_changed_when_second_returned", r.changedWhenSecondReturned);
    e.list("new_threads", fresh).emit();
}

// peek MODULE WHERE LEN: MODULE is exe, pal, patch or the name of a loaded
// DLL; WHERE an image offset or the name of one of its exports.
void peek(const Command& c)
{
    c.expectArgs(3, 3);
    const std::string& which = c.arg(0);
    // "exe" is the main image, "pal" the engine module, "patch" the loaded patch, and anything
    // else a module name.
    HMODULE module = which == "exe"     ? GetModuleHandleA(nullptr)
                     : which == "pal"   ? GetModuleHandleA(host::ENGINE_MODULE)
                     : which == "patch" ? patchModule
                                        : GetModuleHandleA(which.c_str());
    if (!module)
        throw ScenarioError(c.line, "peek: no loaded module " + which);
    const std::string& where = c.arg(1);
    const unsigned char* at;
    // A WHERE starting with a digit or '-' is parsed as an offset from the module base. Anything
    // else is an export name.
    if (!where.empty() && (isdigit(static_cast<unsigned char>(where[0])) || where[0] == '-')) {
        at = reinterpret_cast<const unsigned char*>(module) + c.u32(1);
    } else {
        at = reinterpret_cast<const unsigned char*>(
            reinterpret_cast<void*>(GetProcAddress(module, where.c_str())));
        if (!at)
            throw ScenarioError(c.line, "peek: no export " + where + " in " + which);
    }
    uint32_t size = c.u32(2);
    if (size > 0x10000)
        throw ScenarioError(c.line, "peek: at most 65536 bytes");
    MEMORY_BASIC_INFORMATION info{};
    Event e("peek");
    e.text("module", which).text("where", where);
    // The offset from the module base is reported even when WHERE is an export name.
    e.num("offset", static_cast<uint32_t>(at - reinterpret_cast<const unsigned char*>(module)));
    e.num("address", reinterpret_cast<uintptr_t>(at));
    // The bytes are read only if the whole range lies in one committed region that is neither
    // no-access nor guarded. A range running into the next region counts as not mapped.
    if (!VirtualQuery(at, &info, sizeof info) || info.State != MEM_COMMIT ||
        (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) ||
        reinterpret_cast<const unsigned char*>(info.BaseAddress) + info.RegionSize < at + size) {
        e.flag("mapped", false).emit();
        return;
    }
    e.flag("mapped", true).num("protect", info.Protect).text("protect_name", protectName(info.Protect));
    e.hex("bytes", at, size).emit();
}

// poke MODULE OFFSET BYTE: writes one byte into a loaded image (its
// protection kept), so a test can tell a later rewrite of it from none.
void poke(const Command& c)
{
    c.expectArgs(3, 3);
    const std::string& which = c.arg(0);
    HMODULE module = which == "exe" ? GetModuleHandleA(nullptr)
                     : which == "pal" ? GetModuleHandleA(host::ENGINE_MODULE)
                                      : GetModuleHandleA(which.c_str());
    if (!module)
        throw ScenarioError(c.line, "poke: no loaded module " + which);
    auto at = reinterpret_cast<unsigned char*>(module) + c.u32(1);
    const uint32_t value = c.u32(2);
    if (value > 0xFF)
        throw ScenarioError(c.line, "poke: one byte");
    DWORD old = 0;
    // Makes the byte writable for the moment. The page's previous protection is put back right
    // after the write.
    const bool ok = VirtualProtect(at, 1, PAGE_EXECUTE_READWRITE, &old) != 0;
    if (ok) {
        *at = static_cast<unsigned char>(value);
        VirtualProtect(at, 1, old, &old);
    }
    Event("poke").text("module", which).num("offset", c.u32(1)).num("value", value).flag("ok", ok).emit();
}

// Calls the engine routine with one stacked argument. It then reads the 16-bit field of the object
// the engine's global pointer refers to, as it stands after the call.
void engineRoutine(const Command& c)
{
    c.expectArgs(1, 1);
    auto engine = reinterpret_cast<const unsigned char*>(GetModuleHandleA(host::ENGINE_MODULE));
    uint32_t arg = c.u32(0);
    CallCheck check{};
    uint32_t result = callHostRoutine(engine + host::ENGINE_PATCH_ROUTINE, 0, 0, 1, &arg, &check);
    auto object = *reinterpret_cast<unsigned char* const*>(engine + host::ENGINE_GLOBAL_POINTER);
    uint16_t field;
    // memcpy reads the two bytes whatever their alignment.
    std::memcpy(&field, object + host::ENGINE_FLAG_FIELD, 2);
    Event e("pal_routine");
    e.num("arg", arg).num("result", result).num("field", field);
    addCheck(e, check).emit();
}

// Reads the same field and object address as pal_routine, without calling anything.
void engineField(const Command& c)
{
    c.expectArgs(0, 0);
    auto engine = reinterpret_cast<const unsigned char*>(GetModuleHandleA(host::ENGINE_MODULE));
    auto object = *reinterpret_cast<unsigned char* const*>(engine + host::ENGINE_GLOBAL_POINTER);
    uint16_t field;
    std::memcpy(&field, object + host::ENGINE_FLAG_FIELD, 2);
    Event("pal_field").num("field", field).num("object", reinterpret_cast<uintptr_t>(object)).emit();
}

void fuckMs(const Command& c)
{
    c.expectArgs(0, 0);
    using Fn = int (*)();
    Event e("fuckms");
    if (!patchModule) {
        e.flag("loaded", false).emit();
        return;
    }
    e.flag("loaded", true);
    struct Lookup {
        const char* key;
        const char* name;
    } lookups[] = {{"ordinal1", MAKEINTRESOURCEA(1)},
                   {"decorated", "?fuckMS@@YAHXZ"},
                   {"plain", "fuckMS"}};
    FARPROC first = nullptr;
    for (const auto& l : lookups) {
        FARPROC p = GetProcAddress(patchModule, l.name);
        std::string k = l.key;
        e.flag((k + "_found").c_str(), p != nullptr);
        if (p) {
            // Each export found is called as int(). _same tells whether it is the same address as
            // the first one found.
            e.num((k + "_result").c_str(), reinterpret_cast<Fn>(reinterpret_cast<void*>(p))());
            if (!first)
                first = p;
            e.flag((k + "_same").c_str(), p == first);
        }
    }
    e.emit();
}

void callEntry(const Command& c)
{
    c.expectArgs(1, 1);
    uint32_t reason = c.u32(0);
    Event e("call_entry");
    e.num("reason", reason);
    if (!patchModule) {
        e.flag("loaded", false).emit();
        return;
    }
    auto base = reinterpret_cast<const unsigned char*>(patchModule);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The entry point's offset is read from the loaded image's 32-bit PE headers.
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    auto entry = reinterpret_cast<Entry>(
        const_cast<unsigned char*>(base + nt->OptionalHeader.AddressOfEntryPoint));
    // Calls the entry point directly with the given reason and a null reserved pointer. Example: 1
    // is DLL_PROCESS_ATTACH, 0 is DLL_PROCESS_DETACH.
    BOOL result = entry(patchModule, reason, nullptr);
    e.flag("loaded", true).num("entry_offset", nt->OptionalHeader.AddressOfEntryPoint);
    e.num("result", result).emit();
}

void freePatch(const Command& c)
{
    c.expectArgs(0, 0);
    BOOL ok = patchModule ? FreeLibrary(patchModule) : FALSE;
    // Checks by file name whether the image is still loaded after FreeLibrary.
    HMODULE still = patchModule ? GetModuleHandleA("belquin_tw.dll") : nullptr;
    Event("free_patch").flag("ok", ok != FALSE).flag("still_loaded", still != nullptr).emit();
    // Cleared even if the image is still loaded, so later commands report "not loaded".
    patchModule = nullptr;
}

}  // namespace

// A later line with the same id replaces the earlier text.
void setScriptLine(int32_t id, const std::string& text) { scriptLines[id] = text; }

// Returns null for an unknown id. Otherwise it returns a pointer into the map, which stays valid
// as other ids are added.
const std::string* findScriptLine(int32_t id)
{
    auto it = scriptLines.find(id);
    return it == scriptLines.end() ? nullptr : &it->second;
}

void loadPatch(const std::string& path)
{
    // Cleared first, so the error read back belongs to this load. It is reported only when the
    // load fails.
    SetLastError(0);
    HMODULE m = LoadLibraryA(path.c_str());
    DWORD error = GetLastError();
    // A failed load keeps the patch module that was loaded before.
    if (m)
        patchModule = m;
    Event e("patch_load");
    e.bytes("path", path.data(), path.size()).flag("ok", m != nullptr);
    e.num("module", reinterpret_cast<uintptr_t>(m));
    if (!m)
        e.num("error", error);
    e.emit();
}

bool runHostCommand(const Command& c)
{
    const std::string& n = c.name;
    if (n == "folder_text") folderText(c);
    else if (n == "line") {
        c.expectArgs(2, 2);
        // The id is cut to 32 bits, signed.
        setScriptLine(static_cast<int32_t>(c.number(0)), c.arg(1));
        Event("line").num("id", static_cast<int32_t>(c.number(0))).bytes("text", c.arg(1).data(), c.arg(1).size()).emit();
    }
    else if (n == "script_text") scriptText(c);
    else if (n == "fullscreen") fullScreen(c);
    else if (n == "fullscreen_race") fullScreenRace(c);
    else if (n == "wait_startup") waitStartup(c);
    else if (n == "peek") peek(c);
    else if (n == "poke") poke(c);
    else if (n == "pal_routine") engineRoutine(c);
    else if (n == "pal_field") engineField(c);
    else if (n == "fuckms") fuckMs(c);
    else if (n == "call_entry") callEntry(c);
    else if (n == "free_patch") freePatch(c);
    else if (n == "load_patch") {
        c.expectArgs(0, 1);
        // With no argument, defaultPatchPath is loaded.
        loadPatch(c.args.empty() ? defaultPatchPath : c.arg(0));
    }
    else return false;
    return true;
}
