// File commands: the engine's open and seek exports, the system's ReadFile
// and CloseHandle, handles kept in named variables. Before each call the
// last-error value is set to 0xdeadbeef, and the event reports it after.
#include <windows.h>
#include <psapi.h>

#include <cstring>

#include <map>
#include <vector>

#include "game/commands.h"
#include "game/host_image.h"
#include "game/transcript.h"
#include "pal/pal.h"

namespace {

constexpr DWORD ERROR_MARK = 0xDEADBEEF;
// Maps each script variable name to a handle. open, create_file and handle write it; read, seek
// and close look names up in it. Reusing a name overwrites its entry without closing the handle
// stored there before.
std::map<std::string, HANDLE> handles;

// Turns the variable named by argument i into its stored handle. A name no command has set is a
// scenario error. A name set by a failed open is still found and yields whatever value that open
// returned, so later commands pass that value on as it is.
HANDLE handleOf(const Command& c, size_t i)
{
    auto it = handles.find(c.arg(i));
    if (it == handles.end())
        throw ScenarioError(c.line, "no handle variable " + c.arg(i));
    return it->second;
}

// Keeps the low 32 bits of a handle. They are used for event numbers and as an argument word for
// host routines.
uint32_t value(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// Calls the engine's PalFileCreateEx through callHostRoutine with six stacked words: the path,
// four optional words and a pointer to a three-word info block.
void open(const Command& c)
{
    c.expectArgs(2, 6);
    const std::string& path = c.arg(1);
    // Pre-filled with a fixed pattern, so the event shows which info words the routine wrote.
    uint32_t info[3] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
    uint32_t args[6] = {reinterpret_cast<uintptr_t>(path.c_str()), 0, 0, 0, 0,
                        reinterpret_cast<uintptr_t>(info)};
    // Script argument i goes to slot i-1, so arguments 2 to 5 fill slots 1 to 4. expectArgs caps
    // the count at 6, so slot 5, the info pointer, is never overwritten. Example: "open f data.bin
    // 1 2" gives {path, 1, 2, 0, 0, info}.
    for (size_t i = 2; i < c.args.size(); ++i)
        args[i - 1] = c.u32(i);
    CallCheck check{};
    SetLastError(ERROR_MARK);
    uint32_t result = callHostRoutine(reinterpret_cast<const void*>(&PalFileCreateEx), 0, 0, 6, args, &check);
    // Read right after the call, before anything else can change the last-error value. A value
    // still equal to ERROR_MARK means the call never set it.
    DWORD error = GetLastError();
    // Stored even when the open failed, so later commands can use the value the routine returned.
    handles[c.arg(0)] = reinterpret_cast<HANDLE>(result);
    Event e("open");
    e.text("var", c.arg(0)).bytes("path", path.data(), path.size());
    // Only the four caller-chosen words are reported. The path and info pointers are addresses.
    e.list("args", {args[1], args[2], args[3], args[4]});
    e.num("handle", result).list("info", {info[0], info[1], info[2]});
    e.num("last_error", error).flag("convention_kept", check.ok()).emit();
}

// Opens an existing file read-only with shared reading, through the system's CreateFileA, and
// stores the result under the variable just as open does.
void createFile(const Command& c)
{
    c.expectArgs(2, 2);
    SetLastError(ERROR_MARK);
    HANDLE h = CreateFileA(c.arg(1).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = GetLastError();
    handles[c.arg(0)] = h;
    Event("create_file")
        .text("var", c.arg(0))
        .bytes("path", c.arg(1).data(), c.arg(1).size())
        .num("handle", value(h))
        .num("last_error", error)
        .emit();
}

// Stores a number the script gives as a handle, so read, seek and close can be run on values no
// open produced.
void setHandle(const Command& c)
{
    c.expectArgs(2, 2);
    handles[c.arg(0)] = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(c.u32(1)));
    Event("handle").text("var", c.arg(0)).num("handle", c.u32(1)).emit();
}

void read(const Command& c)
{
    c.expectArgs(2, 2);
    c.allowOptions({"nocount", "fill"});
    HANDLE h = handleOf(c, 0);
    uint32_t want = c.u32(1);
    // Bounds the buffer below to at most 16 MiB plus one byte.
    if (want > 16 * 1024 * 1024)
        throw ScenarioError(c.line, "read: at most 16 MiB");
    // One byte longer than asked. Every byte starts as the fill value (default 0xEE), and the
    // extra byte at index want is a sentinel: it only changes if ReadFile wrote beyond the
    // requested length.
    std::vector<unsigned char> buffer(want + 1, static_cast<unsigned char>(c.option("fill", 0xEE)));
    // Pre-set so that a count ReadFile never wrote stays visible in the event.
    DWORD got = 0xAAAAAAAA;
    // With nocount, a null count pointer goes to ReadFile, and "count" is reported as null.
    bool noCount = c.option("nocount", 0) != 0;
    SetLastError(ERROR_MARK);
    BOOL ok = ReadFile(h, buffer.data(), want, noCount ? nullptr : &got, nullptr);
    DWORD error = GetLastError();
    Event e("read");
    e.text("var", c.arg(0)).num("handle", value(h)).num("want", want).num("result", ok);
    if (noCount)
        e.null("count");
    else
        e.num("count", got);
    // Bytes shown: with nocount, all want bytes, fill included. Otherwise got, clamped to want.
    // Example: want 8 and got 5 shows 5 bytes. A count above want, such as the untouched pre-set
    // value, shows only want bytes and so stays inside the buffer.
    size_t shown = noCount ? want : (got <= want ? got : want);
    e.hex("data", buffer.data(), shown);
    // Compared against the same fill value used at construction.
    e.flag("beyond_untouched", buffer[want] == static_cast<unsigned char>(c.option("fill", 0xEE)));
    e.num("last_error", error).emit();
}

void seek(const Command& c)
{
    c.expectArgs(4, 4);
    HANDLE h = handleOf(c, 0);
    // Starts at -1, so a position the routine never wrote shows as -1.
    int64_t position = -1;
    // Five words: the handle's low 32 bits, script arguments 1 and 2, a pointer to position, then
    // script argument 3, which the event reports as "method".
    uint32_t args[5] = {value(h), c.u32(1), c.u32(2), reinterpret_cast<uintptr_t>(&position), c.u32(3)};
    CallCheck check{};
    SetLastError(ERROR_MARK);
    uint32_t eax = callHostRoutine(reinterpret_cast<const void*>(&PalFileSetFilePointer), 0, 0, 5, args, &check);
    DWORD error = GetLastError();
    Event("seek")
        .text("var", c.arg(0))
        .num("handle", value(h))
        .num("method", args[4])
        .num("result", eax & 0xFF)
        .num("position", position)
        .num("last_error", error)
        .flag("convention_kept", check.ok())
        .emit();
}

// Closes through the system's CloseHandle. The variable stays in the map, so closing the same name
// again passes the same value a second time.
void close(const Command& c)
{
    c.expectArgs(1, 1);
    HANDLE h = handleOf(c, 0);
    SetLastError(ERROR_MARK);
    BOOL ok = CloseHandle(h);
    DWORD error = GetLastError();
    Event("close").text("var", c.arg(0)).num("handle", value(h)).num("result", ok).num("last_error", error).emit();
}

// One thread's tallies for one name. versions counts how often each (bytes read, FNV-1a hash) pair
// came back, and the failure counters count each failing step.
struct Seen {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> versions;
    uint32_t openFailures = 0, readFailures = 0, closeFailures = 0;
};
// One thread's work. names is shared and only read. seen points at this thread's own row, so no
// two threads write the same Seen. offset is the thread's index.
struct Job {
    const std::vector<std::string>* names;
    std::vector<Seen>* seen;
    uint32_t rounds, offset;
};

DWORD WINAPI fileThreadMain(LPVOID p)
{
    Job& job = *static_cast<Job*>(p);
    std::vector<unsigned char> buffer;
    for (uint32_t r = 0; r < job.rounds; ++r) {
        for (size_t k = 0; k < job.names->size(); ++k) {
            // Rotates the starting name by thread and round: i = (k + offset + r) mod n. Example
            // with 3 names: thread 1 in round 0 visits 1, 2, 0, and in round 1 visits 2, 0, 1. At
            // any moment, different threads tend to be on different names.
            size_t i = (k + job.offset + r) % job.names->size();
            Seen& s = (*job.seen)[i];
            uint32_t info[3] = {};
            // Calls the engine export directly rather than through callHostRoutine, with all four
            // words 0. info[1] is then taken as the file's size.
            HANDLE h = PalFileCreateEx((*job.names)[i].c_str(), 0, 0, 0, 0, info);
            if (h == INVALID_HANDLE_VALUE) { ++s.openFailures; continue; }
            // Room for one byte more than info[1], so a file holding more than that shows up as a
            // larger count.
            buffer.assign(info[1] + 1, 0);
            DWORD got = 0;
            // A failed read is counted, but whatever count it left is still hashed and recorded as
            // a version.
            if (!ReadFile(h, buffer.data(), info[1] + 1, &got, nullptr))
                ++s.readFailures;
            // FNV-1a over the bytes read: the 32-bit offset basis, then xor and multiply by the
            // FNV prime for each byte.
            uint32_t hash = 2166136261u;
            for (DWORD b = 0; b < got; ++b)
                hash = (hash ^ buffer[b]) * 16777619u;
            ++s.versions[{got, hash}];
            if (!CloseHandle(h))
                ++s.closeFailures;
        }
    }
    return 0;
}

// Several threads open, read whole and close the named files through the
// engine at once, each name many times. For every name the event lists each
// distinct (size, FNV-1a of the bytes) seen, so a test sees that every read
// of a name got the same, right bytes; failures are counted.
void fileThreads(const Command& c)
{
    // Arguments: thread count, rounds, then 1 to 62 file names.
    c.expectArgs(3, 64);
    const uint32_t threadCount = c.u32(0), rounds = c.u32(1);
    if (threadCount == 0 || threadCount > 32)
        throw ScenarioError(c.line, "file_threads: 1 to 32 threads");
    std::vector<std::string> names(c.args.begin() + 2, c.args.end());
    // One row per thread, one Seen per name in each row. Threads write only their own row, and the
    // rows are merged after all threads have ended.
    std::vector<std::vector<Seen>> seen(threadCount, std::vector<Seen>(names.size()));
    // Sized before any thread starts, so each &jobs[t] handed to a thread stays valid until the
    // wait below returns.
    std::vector<Job> jobs(threadCount);
    std::vector<HANDLE> threads;
    DWORD handlesBefore = 0, handlesAfter = 0;
    // Counts the process's handles around the run. The thread handles are closed before the second
    // count, so a difference comes from the file work.
    GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);
    for (uint32_t t = 0; t < threadCount; ++t) {
        jobs[t] = Job{&names, &seen[t], rounds, t};
        threads.push_back(CreateThread(nullptr, 0, fileThreadMain, &jobs[t], 0, nullptr));
    }
    // Waits for every thread. The cap of 32 threads keeps the count under the 64 objects
    // WaitForMultipleObjects accepts.
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE h : threads)
        CloseHandle(h);
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    Event e("file_threads");
    e.num("threads", threadCount).num("rounds", rounds);
    e.num("handles_before", handlesBefore).num("handles_after", handlesAfter);
    std::string summary = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        // Adds the per-thread tallies for name i into one total.
        Seen total;
        for (auto& perThread : seen) {
            for (auto& kv : perThread[i].versions)
                total.versions[kv.first] += kv.second;
            total.openFailures += perThread[i].openFailures;
            total.readFailures += perThread[i].readFailures;
            total.closeFailures += perThread[i].closeFailures;
        }
        summary += (i ? "," : "") + std::string("{\"name\":\"") + names[i] + "\",\"versions\":[";
        bool first = true;
        for (auto& kv : total.versions) {
            // Each version is written as [size, hash, count]. The map iterates in order of size,
            // then hash.
            summary += (first ? "" : ",") + std::string("[") + std::to_string(kv.first.first) + "," +
                       std::to_string(kv.first.second) + "," + std::to_string(kv.second) + "]";
            first = false;
        }
        summary += "],\"open_failures\":" + std::to_string(total.openFailures) +
                   ",\"read_failures\":" + std::to_string(total.readFailures) +
                   ",\"close_failures\":" + std::to_string(total.closeFailures) + "}";
    }
    summary += "]";
    e.raw("files", summary).emit();
}

// Walks the process's address space and adds up the mapped views of files
// whose name ends with SUFFIX (case-insensitive): what of a file the process
// holds mapped right now.
void mappedViews(const Command& c)
{
    c.expectArgs(1, 1);
    const std::string suffix = c.arg(0);
    // Case-insensitive match on the tail of the name. Names shorter than the suffix never match.
    auto endsWith = [&](const char* name) {
        const size_t n = std::strlen(name);
        return n >= suffix.size() && _stricmp(name + n - suffix.size(), suffix.c_str()) == 0;
    };
    uint64_t bytes = 0, largest = 0;
    uint32_t views = 0;
    const void* lastBase = nullptr;
    MEMORY_BASIC_INFORMATION info;
    // Walks from address 0 one region at a time until VirtualQuery stops returning a full record.
    for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
        // Only mapped-section regions are checked. GetMappedFileNameA gives the file's name, and
        // only its ending is compared.
        if (info.State != MEM_FREE && info.Type == MEM_MAPPED) {
            char name[MAX_PATH * 2];
            if (GetMappedFileNameA(GetCurrentProcess(), info.BaseAddress, name, sizeof name) && endsWith(name)) {
                bytes += info.RegionSize;
                // Consecutive matching regions of one view share an AllocationBase, so a view is
                // counted once. Only the last matched base is remembered.
                if (info.AllocationBase != lastBase) {
                    ++views;
                    lastBase = info.AllocationBase;
                }
                // The largest single region, not the largest view.
                largest = info.RegionSize > largest ? info.RegionSize : largest;
            }
        }
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        // Stops if the next address does not move forward, as when it wraps past the top of the
        // address space.
        if (next <= at)
            break;
        at = next;
    }
    Event("mapped_views").text("file", suffix).num("bytes", bytes).num("views", views).num("largest", largest).emit();
}

}  // namespace

// Runs the command if its name belongs to this group and returns true. Otherwise it does nothing
// and returns false.
bool runFileCommand(const Command& c)
{
    const std::string& n = c.name;
    if (n == "open") open(c);
    else if (n == "create_file") createFile(c);
    else if (n == "handle") setHandle(c);
    else if (n == "read") read(c);
    else if (n == "seek") seek(c);
    else if (n == "close") close(c);
    else if (n == "file_threads") fileThreads(c);
    else if (n == "mapped_views") mappedViews(c);
    else return false;
    return true;
}
