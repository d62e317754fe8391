#pragma once
// The translator's log as a sink of whole lines with a hard size limit.
//
// Portable: the bytes leave through a writer callback, so the limit and the
// line rules are tested off Windows. Not thread-safe; the caller serialises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class LogSink {
public:
    // Appends `size` bytes in one write; false when they were not all written.
    using Writer = bool (*)(void* context, const char* bytes, size_t size);

    // The file never grows past this, whatever ran before and however long
    // the game runs: a player's disk is not ours to fill.
    static constexpr uint64_t LIMIT = 1u << 20;
    static constexpr std::string_view STOP_LINE = "log stopped: it reached its 1 MiB limit\n";

    // `existingSize` is what the file already holds; a file already too full
    // for even the stop line gets nothing more.
    void start(uint64_t existingSize, Writer writer, void* context);

    // Writes `line` and a newline in one write, line breaks inside it turned
    // into blanks so every line is one event. The line that would pass the
    // limit is replaced by STOP_LINE and nothing follows. A failed write
    // (full disk, file gone) silently ends the log.
    bool append(std::string_view line);

    bool active() const { return writer_ != nullptr; }
    uint64_t size() const { return size_; }

private:
    bool write(const char* bytes, size_t size);

    Writer writer_ = nullptr;
    void* context_ = nullptr;
    uint64_t size_ = 0;
    std::string buffer_;
};
