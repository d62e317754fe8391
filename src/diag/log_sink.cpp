/*
 * Counts each byte the writer takes, so append can test the limit before it writes. The first
 * failed write, or the stop line, clears writer_, and that ends the log for good.
 */
#include "diag/log_sink.h"

#include <new>

void LogSink::start(uint64_t existingSize, Writer writer, void* context)
{
    size_ = existingSize;
    writer_ = existingSize + STOP_LINE.size() <= LIMIT ? writer : nullptr;
    context_ = context;
}

bool LogSink::write(const char* bytes, size_t size)
{
    if (!writer_(context_, bytes, size)) {
        writer_ = nullptr;
        return false;
    }
    size_ += size;
    return true;
}

bool LogSink::append(std::string_view line)
{
    if (!writer_)
        return false;
    // The +1 is the newline. Room for STOP_LINE is always left, so it still fits.
    if (size_ + line.size() + 1 + STOP_LINE.size() > LIMIT) {
        write(STOP_LINE.data(), STOP_LINE.size());
        writer_ = nullptr;
        return false;
    }
    try {
        buffer_.assign(line);
        buffer_ += '\n';
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i + 1 < buffer_.size(); ++i)
        if (buffer_[i] == '\n' || buffer_[i] == '\r')
            buffer_[i] = ' ';
    return write(buffer_.data(), buffer_.size());
}
