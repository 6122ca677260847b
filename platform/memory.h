// Memory about to be written whole.
#pragma once

#include <cstddef>

namespace kivu::platform {

// Has the system provide the pages of [data, data + bytes) now, in one call, rather than one
// page fault at a time as they are first written: a picture or a framebuffer is hundreds of
// fresh pages, and on a virtual machine each fault costs microseconds. Best effort: the memory
// is the same either way, and where the system has no such call nothing is done.
void PrepareForWriting(void* data, std::size_t bytes);

}  // namespace kivu::platform
