// The pack file off Windows (the native tool, tests, benchmarks): mmap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "pack/pack_file.h"

namespace MyPack {

// The descriptor is stored plus one so that descriptor 0 still gives a non-null `file`, which the
// destructor tests before closing.
static int descriptorOf(void* file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)) - 1; }

std::unique_ptr<PackFile> PackFile::Open(const char* fileName) {
    if (!fileName) return nullptr;
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // Only regular files are taken; a directory or device is refused with its descriptor closed
    // before any PackFile exists.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<PackFile> f(new (std::nothrow) PackFile());
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    f->file = reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
    f->size = static_cast<int64_t>(st.st_size);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return f;
}

PackFile::~PackFile() {
    if (file) ::close(descriptorOf(file));
}

const uint8_t* PackFile::Map(uint64_t offset, size_t length) const {
    // The subtraction cannot wrap, since offset was checked first: size 100, offset 0, length 101
    // fails.
    if (length == 0 || offset % VIEW_ALIGN != 0 || offset > static_cast<uint64_t>(size) ||
        length > static_cast<uint64_t>(size) - offset)
        return nullptr;
    void* at = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptorOf(file), static_cast<off_t>(offset));
    // mmap reports failure as MAP_FAILED, not null, so it is turned into the null the header
    // promises.
    return at == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(at);
}

void PackFile::Unmap(const uint8_t* address, size_t length) {
    if (address) ::munmap(const_cast<uint8_t*>(address), length);
}

}  // namespace MyPack
