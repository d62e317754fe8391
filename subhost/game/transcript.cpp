/*
 * Writes the run's transcript as one JSON object per line to standard output and, when a path was
 * given, to a file. Event builds the object's text field by field. emit appends a sequence number
 * and the thread id under one lock, so sequence order matches write order across threads.
 * emitAtProcessEnd is the path used at process exit, and the helpers turn ANSI and wide text into
 * UTF-8 and bytes into hex for the fields.
 */
#include "game/transcript.h"

#include <windows.h>

#include <cstdio>

namespace {

// Written once before the first event; a mutex from the start so that the
// patch's threads and the loader-lock thread can all write.
CRITICAL_SECTION lock;
struct LockInit {
    LockInit() { InitializeCriticalSection(&lock); }
} lockInit;

// Stays invalid when no path is given. transcriptClose only flushes it, so events written at
// process detach still reach the file.
HANDLE file = INVALID_HANDLE_VALUE;
// Shared by emit and emitAtProcessEnd, and changed under the lock except when the exit path cannot
// take it.
long sequence = 0;

void writeAll(HANDLE h, const std::string& s)
{
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
        DWORD done = 0;
        // A failed or zero-byte write ends the attempt, so the loop cannot spin.
        if (!WriteFile(h, p, static_cast<DWORD>(left), &done, nullptr) || done == 0)
            return;
        p += done;
        left -= done;
    }
}

void escapeInto(std::string& out, const std::string& s)
{
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace

void transcriptOpen(const char* path)
{
    // Without a path, events go to standard output only; CREATE_ALWAYS truncates an existing file.
    if (path)
        file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
}

void transcriptClose()
{
    EnterCriticalSection(&lock);
    if (file != INVALID_HANDLE_VALUE)
        FlushFileBuffers(file);
    LeaveCriticalSection(&lock);
}

std::string jsonText(const std::string& utf8)
{
    std::string out;
    escapeInto(out, utf8);
    return out;
}

bool isUtf8(const void* data, size_t size)
{
    if (size == 0)
        return true;
    // MB_ERR_INVALID_CHARS makes the counting call fail on any invalid sequence; an empty buffer
    // counts as valid.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, static_cast<const char*>(data),
                               static_cast<int>(size), nullptr, 0) > 0;
}

std::string toHex(const void* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    auto p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string utf8FromWide(const wchar_t* text, size_t count)
{
    if (count == 0)
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(count), &out[0], n, nullptr, nullptr);
    return out;
}

std::string utf8FromAnsi(const char* text, size_t count)
{
    if (count == 0)
        return {};
    // Windows converts code pages only to and from UTF-16, so ANSI text goes through a wide
    // string.
    int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(count), nullptr, 0);
    std::wstring wide(n > 0 ? n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(count), &wide[0], n);
    return utf8FromWide(wide.data(), wide.size());
}

Event::Event(const char* name)
{
    // The event name is the first field; key puts a comma before each later field, so the body
    // never ends in a separator.
    body_ = "{\"event\":";
    escapeInto(body_, name);
}

void Event::key(const char* k)
{
    body_ += ',';
    escapeInto(body_, k);
    body_ += ':';
}

Event& Event::num(const char* k, int64_t value)
{
    key(k);
    body_ += std::to_string(value);
    return *this;
}

Event& Event::flag(const char* k, bool value)
{
    key(k);
    body_ += value ? "true" : "false";
    return *this;
}

Event& Event::text(const char* k, const std::string& utf8)
{
    key(k);
    escapeInto(body_, utf8);
    return *this;
}

Event& Event::null(const char* k)
{
    key(k);
    body_ += "null";
    return *this;
}

Event& Event::raw(const char* k, const std::string& json)
{
    key(k);
    body_ += json;
    return *this;
}

Event& Event::bytes(const char* k, const void* data, size_t size)
{
    // Valid UTF-8 goes in as text and anything else as null, and a k_hex field always follows, so
    // bytes("exe", ...) writes exe and exe_hex. A null pointer gives null and empty hex.
    if (data && isUtf8(data, size))
        text(k, std::string(static_cast<const char*>(data), size));
    else
        null(k);
    return hex(k, data, data ? size : 0);
}

Event& Event::hex(const char* k, const void* data, size_t size)
{
    std::string name = std::string(k) + "_hex";
    key(name.c_str());
    body_ += '"';
    body_ += toHex(data, size);
    body_ += '"';
    return *this;
}

Event& Event::list(const char* k, const std::vector<uint32_t>& values)
{
    key(k);
    body_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            body_ += ',';
        body_ += std::to_string(values[i]);
    }
    body_ += ']';
    return *this;
}

Event& Event::texts(const char* k, const std::vector<std::string>& values)
{
    key(k);
    body_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            body_ += ',';
        escapeInto(body_, values[i]);
    }
    body_ += ']';
    return *this;
}

void Event::emit()
{
    // Saved and restored, so emitting leaves GetLastError as the caller set it.
    DWORD error = GetLastError();
    EnterCriticalSection(&lock);
    // Works on a copy of the body, so emit can be called again; seq and tid are added under the
    // lock so their order matches the order of the lines.
    std::string line = body_;
    line += ",\"seq\":" + std::to_string(sequence++);
    line += ",\"tid\":" + std::to_string(GetCurrentThreadId());
    line += "}\n";
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), line);
    if (file != INVALID_HANDLE_VALUE)
        writeAll(file, line);
    LeaveCriticalSection(&lock);
    SetLastError(error);
}

void emitAtProcessEnd(const char* name, bool ending)
{
    // By now the exit has stopped every other thread wherever it stood; one
    // that held the lock is gone, so the line is written without it.
    const bool locked = TryEnterCriticalSection(&lock) != FALSE;
    char line[256];
    // No std::string is built here. The name is inserted as it is, and a line that would not fit
    // in 256 bytes is not written.
    const int n = std::snprintf(line, sizeof line, "{\"event\":\"%s\",\"process_ending\":%s,\"seq\":%ld,\"tid\":%lu}\n",
                                name, ending ? "true" : "false", sequence++, GetCurrentThreadId());
    if (n > 0 && static_cast<size_t>(n) < sizeof line) {
        DWORD done;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, n, &done, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            WriteFile(file, line, n, &done, nullptr);
    }
    if (locked)
        LeaveCriticalSection(&lock);
}
