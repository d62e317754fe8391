// A process ends while a thread of a DLL with the module's entry point
// holds a lock that the DLL's runtime exit list takes. The process must end
// and the DLL's DllMain must still see the detach. The list is not run on
// FreeLibrary either: the module's hooks outlive any detach of it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string besideTest(const char* name)
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of("\\/") + 1) + name;
}

struct Case {
    const char* label;
    const char* mode;
    const char* expected;  // the marker file's content
};

TEST(ModuleEntry, DetachRunsDllMainButNeverTheExitList)
{
    const Case cases[] = {
        {"process end with the lock held by a stopped thread", "end", "detach at process end\n"},
        {"FreeLibrary", "unload", "detach at unload\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string marker = besideTest("exit_marker.txt");
        DeleteFileA(marker.c_str());
        std::string command = "\"" + besideTest("entry_exit_child.exe") + "\" \"" +
                              besideTest("entry_exit_probe.dll") + "\" \"" + marker + "\" " + c.mode;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process))
            << GetLastError();
        // Under emulation a process takes a few seconds to start and end; one
        // waiting on a lock nobody will release never ends.
        const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
        if (waited != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 99);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_EQ(waited, WAIT_OBJECT_0) << "the process did not end within 60 s";
        EXPECT_EQ(code, 0u);
        std::ifstream in(marker, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str(), c.expected);
    }
}

}  // namespace
