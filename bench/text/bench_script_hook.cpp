// What the harvest switch costs the script text hook's own work (the part
// after the game's routine): with the switch off against the same work as
// it was before the switch existed, and with it on (every id already
// harvested, the state of a long play) against off; and the same for the
// live switch. Both sides of each ratio alternate round by round in this
// one process.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "diag/diag.h"
#include "hostif/host_items.h"
#include "text/script_text_hook.h"
#include "text/text.h"
#include "text/translation_table.h"

namespace {

using Clock = std::chrono::steady_clock;

// The hook's work as it was before the harvest: kept here as the baseline.
__attribute__((noinline)) void previousApply(void* record, uint32_t selector)
{
    if (!record || !selectorTranslates(selector))
        return;
    int32_t id;
    std::memcpy(&id, record, sizeof id);
    if (const char* text = findTranslation(id))
        writeRecordText(record, text);
}

struct Record {
    int32_t id;
    char text[host::SCRIPT_TEXT_CAPACITY];
};

// Fetches of 64 ids, half of them translated, as the game would make them:
// the routine refills the record before each call.
template <class Apply>
double fetches(Apply apply, int count)
{
    static Record record;
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        record.id = i & 63;
        std::memcpy(record.text, "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd", 11);
        apply(&record, 0);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Best of `rounds` for each side, the sides alternating.
template <class A, class B>
void sideBySide(int rounds, int count, A a, B b, double& bestA, double& bestB)
{
    bestA = bestB = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const double ta = fetches(a, count);
        const double tb = fetches(b, count);
        if (ta < bestA) bestA = ta;
        if (tb < bestB) bestB = tb;
    }
}

DWORD WINAPI waitForEvent(LPVOID event)
{
    return WaitForSingleObject(event, INFINITE);
}

}  // namespace

int main()
{
    auto map = std::make_unique<TranslationMap>();
    for (int32_t id = 0; id < 64; id += 2)
        map->insert(id, "\xc4\xe3\xba\xc3");  // 你好 in code page 936
    publishTranslations(*TranslationTable, std::move(map));

    const int count = 200000, rounds = 15;
    double off, before, on;
    fetches(applyScriptTranslation, count);  // untimed: emulation warms up
    fetches(previousApply, count);
    sideBySide(rounds, count, applyScriptTranslation, previousApply, off, before);

    // On, with every id queued once already: the writer has nowhere to
    // write (no file), which costs the game's thread nothing either way.
    diag::harvestOn = true;
    fetches(applyScriptTranslation, count);
    double offAgain;
    sideBySide(rounds, count, applyScriptTranslation,
               [](void* r, uint32_t s) {
                   diag::harvestOn = false;
                   applyScriptTranslation(r, s);
                   diag::harvestOn = true;
               },
               on, offAgain);
    diag::harvestOn = false;

    // The live switch: each fetch counts itself while it reads the table,
    // so a reload can tell when the table it replaced is free to go. The
    // game has threads of its own, and an emulator may run interlocked
    // instructions more cheaply while a process has only one: a second
    // thread waits throughout.
    HANDLE idle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE waiter = CreateThread(nullptr, 0, waitForEvent, idle, 0, nullptr);
    double live, offLive;
    sideBySide(rounds, count,
               [](void* r, uint32_t s) {
                   diag::liveOn = true;
                   applyScriptTranslation(r, s);
                   diag::liveOn = false;
               },
               [](void* r, uint32_t s) {
                   diag::liveOn = false;
                   applyScriptTranslation(r, s);
                   diag::liveOn = false;
               },
               live, offLive);
    SetEvent(idle);
    WaitForSingleObject(waiter, INFINITE);
    CloseHandle(waiter);
    CloseHandle(idle);

    std::printf("script line fetch, the hook's work: %.1f ns before the switch, %.1f ns switch off, "
                "%.1f ns switch on (ids seen)\n",
                before / count * 1e9, off / count * 1e9, on / count * 1e9);
    std::printf("RATIO text.script_hook_harvest_off_vs_before %.3f the script hook's work with the harvest "
                "switch off / the same work as before the switch existed (1.0 = free)\n", off / before);
    std::printf("RATIO text.script_hook_harvest_on_vs_off %.3f the script hook's work with the harvest on, "
                "every id already harvested / with it off\n", on / offAgain);
    std::printf("RATIO text.script_hook_live_vs_off %.3f the script hook's work with the live switch on / off "
                "(%.1f ns against %.1f ns a fetch)\n", live / offLive, live / count * 1e9, offLive / count * 1e9);
    return 0;
}
