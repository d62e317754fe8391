#include "text/pack_file.h"

#include <new>

#include "redirect/redirect.h"

namespace {

bool packReady()
{
    return pack != nullptr && fileTable != nullptr;
}

}  // namespace

bool openPackFile(const char* name, EntryHandle* handle)
{
    if (!packReady() || !handle || *handle)
        return false;
    auto* buffer = new (std::nothrow) MyPack::EntryBuffer();
    if (!buffer)
        return false;
    // OpenEntry reports every failure by its result and leaves the buffer
    // cleared, so a missing entry simply reads as empty.
    pack->OpenEntry(name, buffer);
    *handle = buffer;
    return true;
}

bool getPackFileSize(EntryHandle* handle, uint32_t* size)
{
    if (!packReady() || !handle || !*handle || !size)
        return false;
    *size = (*handle)->size;
    return true;
}

bool getPackFileData(EntryHandle* handle, const uint8_t** data)
{
    if (!packReady() || !handle || !*handle || !data)
        return false;
    *data = (*handle)->data;
    return true;
}

bool closePackFile(EntryHandle* handle)
{
    if (!packReady() || !handle || !*handle)
        return false;
    pack->ReleaseEntry(*handle);
    delete *handle;
    *handle = nullptr;
    return true;
}
