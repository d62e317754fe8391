/*
 * Records message boxes instead of showing them. installMessageBoxRecorder overwrites the entries
 * of MessageBoxW and MessageBoxA with jumps to recorders. The recorders convert text and caption
 * to UTF-8 and pass them to record. record takes its answer from the queue that queueAnswers
 * fills, or else from the box's default button, waits for the delay set by setBoxDelay, and writes
 * a message_box event. The queue and the delay share one critical section, and the recorded count
 * tells other threads how many events have been written.
 */
#include "game/msgbox.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <deque>

#include "game/threads.h"
#include "game/transcript.h"

namespace {

// Guards scripted and delay, which scenario commands set and recorders on any thread read;
// LockInit initialises it during static initialisation, before main.
CRITICAL_SECTION lock;
struct LockInit {
    LockInit() { InitializeCriticalSection(&lock); }
} lockInit;
std::deque<int> scripted;
uint32_t delay = 0;
volatile LONG recorded = 0;  // events written, so a waiter finds each in the transcript
// Taken during static initialisation, so it names the thread that ran it; each event marks whether
// its box came from that thread.
DWORD mainThread = GetCurrentThreadId();

// The button a user would press with Enter: the box's default button.
int defaultAnswer(UINT flags)
{
    static const int buttons[][3] = {
        {IDOK, 0, 0},                  // MB_OK
        {IDOK, IDCANCEL, 0},           // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},  // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},       // MB_YESNOCANCEL
        {IDYES, IDNO, 0},              // MB_YESNO
        {IDRETRY, IDCANCEL, 0},        // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
    };
    // Example: MB_YESNO | MB_DEFBUTTON2 gives type 4 and which 1, so IDNO. MB_OK | MB_DEFBUTTON2
    // hits an empty slot and falls back to IDOK, and a type past the table also answers IDOK.
    UINT type = flags & MB_TYPEMASK;
    UINT which = (flags & MB_DEFMASK) >> 8;
    if (type >= sizeof buttons / sizeof buttons[0] || which > 2 || buttons[type][which] == 0)
        return buttons[type < 7 ? type : 0][0];
    return buttons[type][which];
}

// Whether this thread holds the system's loader lock, as inside any
// DllMain: the lock is the critical section the process block points to.
bool loaderLockHeld()
{
    const uint8_t* peb;
    asm("movl %%fs:0x30, %0" : "=r"(peb));  // TEB.ProcessEnvironmentBlock, 32-bit
    const auto* lock = *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + 0xA0);  // PEB.LoaderLock, 32-bit
    return lock && reinterpret_cast<uintptr_t>(lock->OwningThread) == GetCurrentThreadId();
}

int record(const char* api, HWND owner, const std::string& text, const void* textRaw,
           size_t textRawSize, const std::string& caption, const void* captionRaw,
           size_t captionRawSize, bool captionNull, bool textNull, UINT flags)
{
    DWORD error = GetLastError();
    // Read before anything else, so the event reports the state the box was shown in.
    const bool underLoaderLock = loaderLockHeld();
    std::vector<uint32_t> fresh;
    std::vector<std::string> modules;
    bool watching = watchingThreads();
    // Only while threads are watched: lists the threads that are new since watching began and the
    // modules they started in.
    if (watching) {
        fresh = newThreads();
        modules = startModules(fresh);
    }

    int answer;
    bool fromScript;
    uint32_t wait;
    EnterCriticalSection(&lock);
    // Answers are taken first in, first out, one per box on any thread. When the queue is empty,
    // the default button answers and scripted is false.
    fromScript = !scripted.empty();
    answer = fromScript ? scripted.front() : defaultAnswer(flags);
    if (fromScript)
        scripted.pop_front();
    wait = delay;
    LeaveCriticalSection(&lock);
    // The sleep comes after the lock is released, so a slow box does not hold up queueAnswers or
    // other boxes.
    if (wait)
        Sleep(wait);

    Event e("message_box");
    e.text("api", api).num("owner", reinterpret_cast<uintptr_t>(owner));
    // A null pointer is written as JSON null, unlike an empty string, which gives empty text and
    // empty hex.
    if (textNull)
        e.null("text").null("text_hex");
    else
        e.text("text", text).hex("text", textRaw, textRawSize);
    if (captionNull)
        e.null("caption").null("caption_hex");
    else
        e.text("caption", caption).hex("caption", captionRaw, captionRawSize);
    e.num("flags", flags).num("answer", answer).flag("scripted", fromScript);
    e.flag("main_thread", GetCurrentThreadId() == mainThread);
    e.flag("loader_lock_held", underLoaderLock);
    if (watching)
        e.list("new_threads", fresh).texts("new_thread_modules", modules);
    e.emit();
    InterlockedIncrement(&recorded);
    SetLastError(error);
    return answer;
}

int WINAPI recordMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags)
{
    // Wide lengths are in characters, so the raw byte size is twice the count.
    size_t tn = text ? std::wcslen(text) : 0, cn = caption ? std::wcslen(caption) : 0;
    return record("W", owner, text ? utf8FromWide(text, tn) : "", text, tn * 2,
                  caption ? utf8FromWide(caption, cn) : "", caption, cn * 2, !caption, !text, flags);
}

int WINAPI recordMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT flags)
{
    size_t tn = text ? std::strlen(text) : 0, cn = caption ? std::strlen(caption) : 0;
    return record("A", owner, text ? utf8FromAnsi(text, tn) : "", text, tn,
                  caption ? utf8FromAnsi(caption, cn) : "", caption, cn, !caption, !text, flags);
}

// Overwrites the first five bytes of the export with a relative jump to recorder, so every caller
// of the export lands in the recorder; the original bytes are only logged. Example: entry 0x1000
// and recorder 0x3000 give rel 0x3000 - 0x1005 = 0x1FFB.
void redirect(HMODULE user32, const char* name, void* recorder)
{
    auto entry = reinterpret_cast<unsigned char*>(
        reinterpret_cast<void*>(GetProcAddress(user32, name)));
    Event e("recorder");
    e.text("function", name);
    if (!entry) {
        e.flag("ok", false).emit();
        return;
    }
    // The first ten bytes as they were, written before the overwrite.
    e.hex("original", entry, 10);
    unsigned char jump[5] = {0xE9};
    int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(recorder) -
                                       (reinterpret_cast<uintptr_t>(entry) + 5));
    std::memcpy(jump + 1, &rel, 4);
    DWORD old = 0, unused = 0;
    // When the page cannot be made writable, the export stays as it was and the event says ok
    // false.
    bool ok = VirtualProtect(entry, sizeof jump, PAGE_EXECUTE_READWRITE, &old) != FALSE;
    if (ok) {
        std::memcpy(entry, jump, sizeof jump);
        VirtualProtect(entry, sizeof jump, old, &unused);
        FlushInstructionCache(GetCurrentProcess(), entry, sizeof jump);
    }
    e.flag("ok", ok).emit();
}

}  // namespace

void installMessageBoxRecorder()
{
    HMODULE user32 = GetModuleHandleA("user32.dll");
    redirect(user32, "MessageBoxW", reinterpret_cast<void*>(&recordMessageBoxW));
    redirect(user32, "MessageBoxA", reinterpret_cast<void*>(&recordMessageBoxA));
}

void queueAnswers(const std::vector<int>& answers)
{
    EnterCriticalSection(&lock);
    scripted.insert(scripted.end(), answers.begin(), answers.end());
    LeaveCriticalSection(&lock);
}

void setBoxDelay(uint32_t milliseconds)
{
    EnterCriticalSection(&lock);
    delay = milliseconds;
    LeaveCriticalSection(&lock);
}

uint32_t boxesRecorded()
{
    // A compare-exchange of 0 with 0 never changes the count, so it serves as an atomic read.
    return static_cast<uint32_t>(InterlockedCompareExchange(&recorded, 0, 0));
}
