// Commands for the patch's live table: saving a file as editors do, and
// fetching script lines until one reads as expected or in a loop on a thread
// of its own while saves land.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hostif/host_items.h"
#include "game/commands.h"
#include "game/host_image.h"
#include "game/host_state.h"
#include "game/transcript.h"

namespace {

// Fetches a line through the game's routine as the game does (selector 0),
// without the routine's event; the text as the record holds it.
std::string fetchLine(int32_t id)
{
    ScriptTextRecord record;
    std::memset(&record, 0xCD, sizeof record);
    const uint32_t args[2] = {0, 0};
    CallCheck check{};
    quietScriptText = true;
    callHostRoutine(scriptTextRoutineAddress(), reinterpret_cast<uintptr_t>(&record), static_cast<uint32_t>(id), 2,
                    args, &check);
    quietScriptText = false;
    return std::string(reinterpret_cast<const char*>(record.text), strnlen(reinterpret_cast<const char*>(record.text),
                                                                          sizeof record.text));
}

bool writeAll(HANDLE file, const std::string& bytes, size_t pieces, DWORD gap)
{
    const size_t step = pieces ? (bytes.size() + pieces - 1) / pieces : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += step) {
        const DWORD n = static_cast<DWORD>(std::min(step, bytes.size() - at));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + at, n, &written, nullptr) || written != n)
            return false;
        if (gap && at + n < bytes.size()) {
            FlushFileBuffers(file);
            Sleep(gap);
        }
    }
    return true;
}

// save NAME TEXT [how=place|rename] [pieces=N] [gap=MS]
void save(const Command& c)
{
    c.expectArgs(2, 2);
    c.allowOptions({"how", "pieces", "gap"});
    const std::string& name = c.arg(0);
    const std::string& bytes = c.arg(1);
    const std::string how = c.optionText("how", "place");
    if (how != "place" && how != "rename")
        throw ScenarioError(c.line, "how= is place or rename");
    const size_t pieces = static_cast<size_t>(c.option("pieces", 1));
    const DWORD gap = static_cast<DWORD>(c.option("gap", 0));
    const std::string target = how == "place" ? name : name + ".saving~";
    HANDLE file = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = file != INVALID_HANDLE_VALUE && writeAll(file, bytes, pieces, gap);
    DWORD error = ok ? 0 : GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (ok && how == "rename") {
        ok = MoveFileExA(target.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        error = ok ? 0 : GetLastError();
    }
    Event("save").text("name", name).text("how", how).num("bytes", bytes.size()).flag("ok", ok).num("error", error)
        .emit();
}

// delete NAME
void deleteFile(const Command& c)
{
    c.expectArgs(1, 1);
    const bool ok = DeleteFileA(c.arg(0).c_str()) != FALSE;
    Event("delete").text("name", c.arg(0)).flag("ok", ok).num("error", ok ? 0 : GetLastError()).emit();
}

// keep_open NAME: opens the file for writing, as an editor that holds its
// file while it idles, and keeps the handle to the end.
void keepOpen(const Command& c)
{
    c.expectArgs(1, 1);
    HANDLE file = CreateFileA(c.arg(0).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    Event("keep_open").text("name", c.arg(0)).flag("ok", file != INVALID_HANDLE_VALUE).emit();
}

// fetch_until ID TEXT [timeout=MS]: fetches ID every 20 ms until its text is
// TEXT.
void fetchUntil(const Command& c)
{
    c.expectArgs(2, 2);
    c.allowOptions({"timeout"});
    const int32_t id = static_cast<int32_t>(c.number(0));
    const std::string& wanted = c.arg(1);
    const DWORD timeout = static_cast<DWORD>(c.option("timeout", 10000));
    const DWORD start = GetTickCount();
    std::string text;
    long fetches = 0;
    bool matched = false;
    for (;;) {
        text = fetchLine(id);
        ++fetches;
        matched = text == wanted;
        if (matched || GetTickCount() - start >= timeout)
            break;
        Sleep(20);
    }
    Event("fetch_until").num("id", id).flag("matched", matched).num("ms", GetTickCount() - start)
        .num("fetches", fetches).bytes("text", text.data(), text.size()).emit();
}

struct Loop {
    std::vector<int32_t> ids;
    std::atomic<bool> stop{false};
    long fetches = 0;
    std::map<int32_t, std::set<std::string>> seen;
    HANDLE thread = nullptr;
};
Loop* loop = nullptr;

DWORD WINAPI fetchLoop(LPVOID)
{
    while (!loop->stop.load()) {
        for (int32_t id : loop->ids) {
            std::set<std::string>& texts = loop->seen[id];
            const std::string text = fetchLine(id);
            if (texts.size() < 1000)
                texts.insert(text);
            ++loop->fetches;
        }
    }
    return 0;
}

// fetch_loop_start ID...: a thread fetches the ids over and over.
void fetchLoopStart(const Command& c)
{
    c.expectArgs(1, 64);
    if (loop)
        throw ScenarioError(c.line, "a fetch loop runs already");
    loop = new Loop;
    for (size_t i = 0; i < c.args.size(); ++i)
        loop->ids.push_back(static_cast<int32_t>(c.number(i)));
    loop->thread = CreateThread(nullptr, 0, fetchLoop, nullptr, 0, nullptr);
    Event("fetch_loop_start").flag("started", loop->thread != nullptr).emit();
}

// fetch_loop_stop: ends the loop; per id the distinct texts it saw.
void fetchLoopStop(const Command& c)
{
    c.expectArgs(0, 0);
    if (!loop)
        throw ScenarioError(c.line, "no fetch loop runs");
    loop->stop = true;
    if (loop->thread) {
        WaitForSingleObject(loop->thread, INFINITE);
        CloseHandle(loop->thread);
    }
    Event e("fetch_loop");
    e.num("fetches", loop->fetches);
    std::string texts = "{";
    for (const auto& [id, seen] : loop->seen) {
        texts += (texts.size() > 1 ? ",\"" : "\"") + std::to_string(id) + "\":[";
        bool first = true;
        for (const std::string& t : seen) {
            texts += (first ? "\"" : ",\"") + toHex(t.data(), t.size()) + "\"";
            first = false;
        }
        texts += "]";
    }
    e.raw("texts_hex", texts + "}");
    e.emit();
    delete loop;
    loop = nullptr;
}

}  // namespace

bool runLiveCommand(const Command& c)
{
    const std::string& n = c.name;
    if (n == "save") save(c);
    else if (n == "delete") deleteFile(c);
    else if (n == "keep_open") keepOpen(c);
    else if (n == "fetch_until") fetchUntil(c);
    else if (n == "fetch_loop_start") fetchLoopStart(c);
    else if (n == "fetch_loop_stop") fetchLoopStop(c);
    else return false;
    return true;
}
