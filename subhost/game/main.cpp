// The substitute game: sets up its host items, records message boxes, loads
// the patch and runs a scenario, writing a transcript of events.
//
//   game.exe [--scenario FILE] [--transcript FILE] [--patch PATH | --no-patch]
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hostif/host_items.h"
#include "game/commands.h"
#include "game/first_instruction.h"
#include "game/host_image.h"
#include "game/host_state.h"
#include "game/msgbox.h"
#include "game/threads.h"
#include "game/transcript.h"
#include "pal/pal.h"

// Filled in by main before any command runs; --patch replaces the default beside the executable.
std::string defaultPatchPath;

namespace {

// Folder of the running executable without a trailing separator, or "." when the path has no
// separator.
std::string exeFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    size_t cut = s.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : s.substr(0, cut);
}

// What the engine reports of its calls and of threads coming and going.
void observeEngine(const char* call, const char* text, const uint32_t* v, int count)
{
    if (std::strcmp(call, "thread_attach") == 0)
        noteThreadStart();
    // Process detach goes through emitAtProcessEnd, which can write without the transcript lock,
    // and returns early so no ordinary engine event is built; v[0] tells whether the process is
    // ending.
    if (std::strcmp(call, "process_detach") == 0) {
        emitAtProcessEnd("pal_detach", count > 0 && v[0] != 0);
        return;
    }
    Event e("engine");
    e.text("call", call);
    if (text)
        e.bytes("text", text, std::strlen(text));
    static const char* const createNames[] = {"a2", "a3", "a4", "a5", "info", "result"};
    static const char* const seekNames[] = {"handle", "a2", "a3", "a4", "method", "result"};
    static const char* const videoNames[] = {"name_ptr", "a2", "a3", "result"};
    static const char* const threadNames[] = {"thread"};
    // Picks the field names by call. Any other call, thread_attach included, uses the single name
    // thread for its first value. Example: PalFileSetFilePointer with six values writes handle,
    // a2, a3, a4, method and result.
    const char* const* names = std::strcmp(call, "PalFileCreateEx") == 0        ? createNames
                               : std::strcmp(call, "PalFileSetFilePointer") == 0 ? seekNames
                               : std::strcmp(call, "PalVideoPlay") == 0          ? videoNames
                                                                                 : threadNames;
    for (int i = 0; i < count; ++i)
        e.num(names[i], v[i]);
    e.emit();
}

// Reads in binary mode so scenario bytes reach the parser unchanged. ok is false only when the
// file cannot be opened; an empty file gives ok with empty text.
std::string readWhole(const char* path, bool& ok)
{
    std::string out;
    FILE* f = std::fopen(path, "rb");
    ok = f != nullptr;
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

void startEvent(bool withPatch)
{
    char exe[MAX_PATH], cwd[MAX_PATH];
    DWORD exeLen = GetModuleFileNameA(nullptr, exe, sizeof exe);
    DWORD cwdLen = GetCurrentDirectoryA(sizeof cwd, cwd);
    // The game really uses version.dll, so the import stays and the DLL is in
    // the process before the patch arrives.
    DWORD unused = 0;
    DWORD versionSize = GetFileVersionInfoSizeA(exe, &unused);
    HMODULE engine = GetModuleHandleA(host::ENGINE_MODULE);
    // The first event of every run, even a failed one. GetCurrentDirectoryA returns the size it
    // needs when the buffer is too small, so such a length writes an empty cwd rather than reading
    // past the buffer.
    Event("start")
        .num("acp", GetACP())
        .num("oemcp", GetOEMCP())
        .num("pid", GetCurrentProcessId())
        .bytes("exe", exe, exeLen)
        .bytes("cwd", cwd, cwdLen < sizeof cwd ? cwdLen : 0)
        .num("exe_base", reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)))
        .num("pal_base", reinterpret_cast<uintptr_t>(engine))
        .flag("pal_at_preferred_base", reinterpret_cast<uintptr_t>(engine) == host::ENGINE_PREFERRED_BASE)
        .flag("version_loaded", GetModuleHandleA("version.dll") != nullptr)
        .num("version_size", versionSize)
        .flag("patch_present", GetModuleHandleA("belquin_tw.dll") != nullptr)
        .flag("patch_at_first_instruction", patchAtFirstInstruction)
        .flag("will_load_patch", withPatch)
        .bytes("folder_text", hostFolderText, std::strlen(hostFolderText))
        .emit();
}

// Every module loaded from the game's folder (the game, the engine, the
// patch, a loader) with the range of its image, so that a reader can tell
// whether an exception was raised in code that came with the game.
std::string folderModules()
{
    // Matches modules by comparing their folder with the executable's folder case-insensitively,
    // so subfolders do not match. The result is a JSON array, or the literal null when no snapshot
    // can be taken, and goes raw into the end event.
    const std::string folder = exeFolder();
    std::string json = "[";
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return "null";
    MODULEENTRY32 m;
    m.dwSize = sizeof m;
    for (BOOL more = Module32First(snap, &m); more; more = Module32Next(snap, &m)) {
        const std::string path = m.szExePath;
        const size_t cut = path.find_last_of("\\/");
        if (cut == std::string::npos || lstrcmpiA(path.substr(0, cut).c_str(), folder.c_str()) != 0)
            continue;
        if (json.size() > 1)
            json += ',';
        const std::string name = utf8FromAnsi(path.data() + cut + 1, path.size() - cut - 1);
        json += "{\"name\":" + jsonText(name) + ",\"base\":" +
                std::to_string(reinterpret_cast<uintptr_t>(m.modBaseAddr)) + ",\"size\":" +
                std::to_string(m.modBaseSize) + "}";
    }
    CloseHandle(snap);
    return json + "]";
}

// Writes the error event (with its scenario line when that is positive), then the end event, then
// flushes the transcript. Returns the exit code: 0 on success, 2 on failure.
int finish(bool ok, const char* message, int line)
{
    if (!ok) {
        Event e("error");
        e.text("message", message);
        if (line > 0)
            e.num("line", line);
        e.emit();
    }
    Event("end").flag("ok", ok).raw("folder_modules", folderModules()).emit();
    transcriptClose();
    return ok ? 0 : 2;
}

}  // namespace

// Families are tried in a fixed order and the first one that takes the name wins. The exit command
// returns false, which stops the run, and a name no family takes raises ScenarioError on the
// command's line.
bool runCommand(const Command& c)
{
    if (c.name == "exit")
        return false;
    if (runHostCommand(c) || runFileCommand(c) || runFontCommand(c) || runPresentationCommand(c) || runSystemCommand(c) ||
        runLiveCommand(c))
        return true;
    throw ScenarioError(c.line, "unknown command " + c.name);
}

int main(int argc, char** argv)
{
    const char* scenarioPath = nullptr;
    const char* transcriptPath = nullptr;
    bool withPatch = true;
    defaultPatchPath = exeFolder() + "\\belquin_tw.dll";
    // A flag missing its value, such as a trailing --scenario, falls through to the usage text
    // with exit code 2 before any transcript is opened.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--scenario" && i + 1 < argc) scenarioPath = argv[++i];
        else if (a == "--transcript" && i + 1 < argc) transcriptPath = argv[++i];
        else if (a == "--patch" && i + 1 < argc) defaultPatchPath = argv[++i];
        else if (a == "--no-patch") withPatch = false;
        else {
            std::fprintf(stderr, "usage: game.exe [--scenario FILE] [--transcript FILE] [--patch PATH | --no-patch]\n");
            return 2;
        }
    }
    transcriptOpen(transcriptPath);
    // Registered after the transcript is open, so the engine's reports reach the file.
    PalSubhostObserve(observeEngine);

    // The game's folder, as the real game keeps it; a scenario may change it.
    std::string folder = exeFolder();
    // Copies the folder with its terminator only when it fits in FOLDER_TEXT_ROOM; a longer folder
    // copies nothing and leaves hostFolderText as it was.
    std::memcpy(hostFolderText, folder.c_str(), folder.size() < FOLDER_TEXT_ROOM ? folder.size() + 1 : 0);

    std::vector<Command> commands;
    bool explicitLoad = false;
    std::string source;
    // Without --scenario the source stays empty and parses to no commands, so the run does only
    // its start-up steps and ends.
    if (scenarioPath) {
        bool ok = false;
        source = readWhole(scenarioPath, ok);
        // A read or parse failure still writes a start event, with will_load_patch false, before
        // the error and end events.
        if (!ok) {
            startEvent(false);
            return finish(false, "cannot read the scenario file", 0);
        }
    }
    try {
        commands = parseScenario(source);
    } catch (const ScenarioError& e) {
        startEvent(false);
        return finish(false, e.what(), e.line);
    }
    // A load_patch anywhere in the scenario turns off the automatic load, so the patch is loaded
    // only where the scenario says.
    for (const auto& c : commands)
        explicitLoad = explicitLoad || c.name == "load_patch";

    startEvent(withPatch && !explicitLoad);
    // Order matters: the start event, then the recorder, then the patch, so any message box the
    // patch shows while it loads is already recorded.
    installMessageBoxRecorder();
    if (withPatch && !explicitLoad)
        loadPatch(defaultPatchPath);

    try {
        for (const auto& c : commands) {
            // Each command's event is written before the command runs, so the command's own events
            // follow it in the transcript; a ScenarioError from a command ends the run at that
            // command.
            Event("command").num("line", c.line).text("name", c.name).emit();
            if (!runCommand(c))
                break;
        }
    } catch (const ScenarioError& e) {
        return finish(false, e.what(), e.line);
    }
    return finish(true, nullptr, 0);
}
