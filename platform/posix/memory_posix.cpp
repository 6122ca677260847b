#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory.h"

// Linux 5.14 and later; glibc's headers may predate it, and an older kernel refuses it.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace kivu::platform {

void PrepareForWriting(void* data, std::size_t bytes) {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (data == nullptr || page == 0) return;
    // Only the whole pages inside the range: the partial ones at its ends may hold other data,
    // and they are two faults at most.
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) / page * page, end = (start + bytes) / page * page;
    if (end <= first || end - first < 4 * page) return;  // a few faults cost less than the call
    // A refusal leaves the pages to be provided as they are first written.
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

}  // namespace kivu::platform
