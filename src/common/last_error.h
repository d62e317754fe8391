#pragma once
// Hooks answer for the host, so on their own paths they leave the thread's
// last-error value as they found it. The keeper puts it back when it goes out
// of scope; end its scope before calling the function behind a hook, whose
// own last-error value must reach the caller.
#include <windows.h>

class LastErrorKeeper {
public:
    LastErrorKeeper() : saved_(GetLastError()) {}
    ~LastErrorKeeper() { SetLastError(saved_); }
    LastErrorKeeper(const LastErrorKeeper&) = delete;
    LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

private:
    DWORD saved_;
};
