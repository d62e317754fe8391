/* A program that imports every DLL a loader is built for, run with all the
 * loader builds beside it: checks that every export of each build jumps to
 * the export of the same name (or ordinal) in the real DLL, or to the
 * build's own resolver for a name the real DLL lacks, that the build lacks
 * no export of the real DLL, and calls a harmless export through each
 * build, comparing with the real DLL. Prints one line per failure and
 * "N passed, N failed". The builds to check are named on the command line.
 * With --call-missing DLL NAME it calls a build's export that the real DLL
 * lacks instead. */
#include <windows.h>
#include <mmsystem.h>
#include <psapi.h>
#include <stdio.h>
#include <string.h>

/* Referenced so that the program imports each DLL; never called. */
HRESULT WINAPI DirectSoundCreate(void*, void**, void*);
HRESULT WINAPI DirectInput8Create(HINSTANCE, DWORD, const void*, void**, void*);
void* volatile keepImports[] = {(void*)DirectSoundCreate, (void*)DirectInput8Create, (void*)timeGetTime,
                                (void*)GetFileVersionInfoSizeA};

static int passed, failed;

static void check(int ok, const char* what, const char* dll, const char* detail)
{
    if (ok) { ++passed; return; }
    ++failed;
    printf("FAIL %s %s: %s\n", dll, what, detail);
}

/* The module loaded from `path`, compared without regard to case (the
 * loader keeps the case the import named the DLL with). */
static HMODULE moduleAt(const char* path)
{
    HMODULE modules[512];
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) return NULL;
    for (DWORD i = 0; i < bytes / sizeof modules[0] && i < 512; ++i) {
        char name[MAX_PATH];
        if (GetModuleFileNameA(modules[i], name, MAX_PATH) && lstrcmpiA(name, path) == 0) return modules[i];
    }
    return NULL;
}

static IMAGE_EXPORT_DIRECTORY* exportsOf(HMODULE m)
{
    BYTE* base = (BYTE*)m;
    IMAGE_NT_HEADERS32* nt = (IMAGE_NT_HEADERS32*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    return (IMAGE_EXPORT_DIRECTORY*)(base + nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
}

/* Name of the export at function index i, or NULL. */
static const char* nameAt(HMODULE m, IMAGE_EXPORT_DIRECTORY* d, DWORD i)
{
    BYTE* base = (BYTE*)m;
    DWORD* names = (DWORD*)(base + d->AddressOfNames);
    WORD* ordinals = (WORD*)(base + d->AddressOfNameOrdinals);
    for (DWORD n = 0; n < d->NumberOfNames; ++n)
        if (ordinals[n] == i) return (const char*)(base + names[n]);
    return NULL;
}

typedef HRESULT(WINAPI* CanUnload)(void);

static void walk(const char* dll, const char* folder, const char* system)
{
    char path[MAX_PATH * 2], detail[300];
    snprintf(path, sizeof path, "%s\\%s", folder, dll);
    HMODULE proxy = moduleAt(path);
    check(proxy != NULL, "loader build loaded from the program's folder", dll, path);
    if (!proxy) return;

    /* A harmless call through the build first: it brings the real DLL in. */
    if (strcmp(dll, "version.dll") == 0) {
        /* Wine's system DLLs carry a version resource. */
        char self[MAX_PATH * 2];
        snprintf(self, sizeof self, "%s\\kernel32.dll", system);
        DWORD h1 = 1, h2 = 1;
        DWORD viaProxy = ((DWORD(WINAPI*)(LPCSTR, DWORD*))GetProcAddress(proxy, "GetFileVersionInfoSizeA"))(self, &h1);
        snprintf(path, sizeof path, "%s\\%s", system, dll);
        DWORD viaReal = 0;
        HMODULE real = moduleAt(path);
        if (real) viaReal = ((DWORD(WINAPI*)(LPCSTR, DWORD*))GetProcAddress(real, "GetFileVersionInfoSizeA"))(self, &h2);
        snprintf(detail, sizeof detail, "%lu vs %lu", viaProxy, viaReal);
        check(viaProxy == viaReal && viaProxy > 0, "GetFileVersionInfoSizeA", dll, detail);
    } else if (strcmp(dll, "winmm.dll") == 0) {
        DWORD(WINAPI * t)(void) = (DWORD(WINAPI*)(void))GetProcAddress(proxy, "timeGetTime");
        DWORD a = t();
        Sleep(50);
        DWORD b = t();
        snprintf(detail, sizeof detail, "%lu then %lu", a, b);
        check(b - a >= 40 && b - a < 10000, "timeGetTime advances", dll, detail);
    } else {
        CanUnload viaProxy = (CanUnload)GetProcAddress(proxy, "DllCanUnloadNow");
        HRESULT r = viaProxy();
        snprintf(path, sizeof path, "%s\\%s", system, dll);
        HMODULE real = moduleAt(path);
        HRESULT expected = real ? ((CanUnload)GetProcAddress(real, "DllCanUnloadNow"))() : E_FAIL;
        snprintf(detail, sizeof detail, "0x%lx vs 0x%lx", (unsigned long)r, (unsigned long)expected);
        check(r == expected, "DllCanUnloadNow", dll, detail);
    }

    snprintf(path, sizeof path, "%s\\%s", system, dll);
    HMODULE real = moduleAt(path);
    check(real != NULL && real != proxy, "real DLL loaded from the system folder", dll, path);
    if (!real || real == proxy) return;

    /* Every export of the build: a name the real DLL has, or an ordinal it
     * exports by ordinal only, jumps to the real function; a name it lacks
     * still jumps into the build, to the resolver that tells the player. */
    IMAGE_EXPORT_DIRECTORY* p = exportsOf(proxy);
    DWORD* functions = (DWORD*)((BYTE*)proxy + p->AddressOfFunctions);
    BYTE* proxyEnd = (BYTE*)proxy + ((IMAGE_NT_HEADERS32*)((BYTE*)proxy + ((IMAGE_DOS_HEADER*)proxy)->e_lfanew))
                                         ->OptionalHeader.SizeOfImage;
    for (DWORD i = 0; i < p->NumberOfFunctions; ++i) {
        if (!functions[i]) continue;
        const char* name = nameAt(proxy, p, i);
        char what[160];
        snprintf(what, sizeof what, "ordinal %lu (%s)", p->Base + i, name ? name : "no name");
        BYTE* stub = (BYTE*)proxy + functions[i];
        FARPROC target = GetProcAddress(real, name ? name : MAKEINTRESOURCEA(p->Base + i));
        BYTE* jumpsTo = NULL;
        if (stub[0] == 0xFF && stub[1] == 0x25) jumpsTo = **(BYTE***)(stub + 2);
        if (target || !name) {
            snprintf(detail, sizeof detail, "stub jumps to %p, real export %p", (void*)jumpsTo, (void*)target);
            check(target != NULL && jumpsTo == (BYTE*)target, what, dll, detail);
        } else {
            snprintf(detail, sizeof detail, "not in the real DLL; stub jumps to %p, outside the build", (void*)jumpsTo);
            check(jumpsTo >= (BYTE*)proxy && jumpsTo < proxyEnd, what, dll, detail);
        }
    }
    /* And the build lacks nothing the real DLL exports. */
    IMAGE_EXPORT_DIRECTORY* r = exportsOf(real);
    DWORD* realFunctions = (DWORD*)((BYTE*)real + r->AddressOfFunctions);
    for (DWORD i = 0; i < r->NumberOfFunctions; ++i) {
        if (!realFunctions[i]) continue;
        const char* name = nameAt(real, r, i);
        char what[160];
        snprintf(what, sizeof what, "real ordinal %lu (%s) exported by the build", r->Base + i, name ? name : "no name");
        check(GetProcAddress(proxy, name ? name : MAKEINTRESOURCEA(r->Base + i)) != NULL, what, dll,
              name ? "by name" : "by ordinal");
    }
}

/* Calls the export NAME of the build DLL from two threads at once, as a
 * game would call a function the real DLL lacks: the player is told once
 * and the process ends, so this never returns. */
static FARPROC missing;
static DWORD WINAPI callMissing(LPVOID unused)
{
    (void)unused;
    ((void(WINAPI*)(void))missing)();
    return 0;
}

static int callMissingExport(const char* dll, const char* name)
{
    missing = GetProcAddress(GetModuleHandleA(dll), name);
    if (!missing) {
        printf("the build %s does not export %s\n", dll, name);
        return 1;
    }
    HANDLE other = CreateThread(NULL, 0, callMissing, NULL, 0, NULL);
    callMissing(NULL);
    if (other) WaitForSingleObject(other, 10000);
    printf("the call of %s returned\n", name);
    return 1;
}

int main(int argc, char** argv)
{
    char folder[MAX_PATH], system[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, folder, MAX_PATH);
    while (n > 0 && folder[n - 1] != '\\') --n;
    folder[n > 0 ? n - 1 : 0] = 0;
    GetSystemDirectoryA(system, MAX_PATH);
    if (argc == 4 && strcmp(argv[1], "--call-missing") == 0) return callMissingExport(argv[2], argv[3]);
    /* The DLLs named on the command line (e.g. "winmm.dll"). */
    for (int i = 1; i < argc; ++i) walk(argv[i], folder, system);
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
