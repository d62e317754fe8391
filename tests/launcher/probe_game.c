/* A stand-in game for the launcher's tests. It reports, into the file that
 * PROBE_REPORT names, whether the patch module was in the process before any
 * of its own code ran, what the patch's ordinal-1 export returns, its working
 * folder and every argument it got; then it exits with the code given by
 * "--exit N", after "--sleep MS" if asked. */
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Set by a constructor, so before main but after every imported module has
 * been initialised; the probe patch reads it from its DllMain. */
__declspec(dllexport) volatile int probeGameCodeRan = 0;

__attribute__((constructor)) static void gameCodeStarts(void) { probeGameCodeRan = 1; }

static void utf8(FILE* f, const wchar_t* text)
{
    char buffer[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    fputs(n > 0 ? buffer : "?", f);
}

int main(void)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int exitCode = 0, sleepMs = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (wcscmp(argv[i], L"--exit") == 0) exitCode = _wtoi(argv[i + 1]);
        if (wcscmp(argv[i], L"--sleep") == 0) sleepMs = _wtoi(argv[i + 1]);
    }

    const char* path = getenv("PROBE_REPORT");
    FILE* f = path ? fopen(path, "wb") : NULL;
    if (f) {
        HMODULE patch = GetModuleHandleA("belquin_tw.dll");
        fprintf(f, "patch=%d\n", patch != NULL);
        if (patch) {
            int (*marker)(void) = (int (*)(void))(void*)GetProcAddress(patch, (LPCSTR)1);
            int* seen = (int*)(void*)GetProcAddress(patch, "probeSawGameCode");
            fprintf(f, "marker=%d\n", marker ? marker() : -1);
            fprintf(f, "game_code_before_patch=%d\n", seen ? *seen : -1);
        }
        wchar_t cwd[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, cwd);
        fputs("cwd=", f);
        utf8(f, cwd);
        fputc('\n', f);
        fprintf(f, "argc=%d\n", argc - 1);
        for (int i = 1; i < argc; ++i) {
            fprintf(f, "arg%d=", i);
            utf8(f, argv[i]);
            fputs("\n", f);
        }
        fclose(f);
    }
    if (sleepMs) Sleep((DWORD)sleepMs);
    return exitCode;
}
