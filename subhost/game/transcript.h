#pragma once
// The transcript: one JSON object per event and line, written to stdout and
// to the --transcript file. Every event carries "event", "seq" (its place in
// the transcript) and "tid" (the thread that wrote it). Byte strings are
// written twice: as text (UTF-8) where they are valid UTF-8, else null, and
// as "<key>_hex".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

void transcriptOpen(const char* path);  // null: stdout only
void transcriptClose();
// Writes {"event":NAME,"process_ending":ENDING,"seq":..,"tid":..} from a
// detach at process end: no heap, and no wait for a lock that a thread the
// exit stopped may hold.
void emitAtProcessEnd(const char* name, bool ending);

class Event {
public:
    explicit Event(const char* name);
    Event& num(const char* key, int64_t value);
    Event& flag(const char* key, bool value);
    Event& text(const char* key, const std::string& utf8);  // escaped as given
    Event& null(const char* key);
    Event& raw(const char* key, const std::string& json);  // already JSON
    Event& bytes(const char* key, const void* data, size_t size);  // text + _hex
    Event& hex(const char* key, const void* data, size_t size);    // _hex only
    Event& list(const char* key, const std::vector<uint32_t>& values);
    Event& texts(const char* key, const std::vector<std::string>& utf8);
    void emit();

private:
    void key(const char* k);
    std::string body_;
};

bool isUtf8(const void* data, size_t size);
std::string jsonText(const std::string& utf8);  // a JSON string, quotes included
std::string toHex(const void* data, size_t size);
// Wide or ANSI text converted to UTF-8 for reading.
std::string utf8FromWide(const wchar_t* text, size_t count);
std::string utf8FromAnsi(const char* text, size_t count);
