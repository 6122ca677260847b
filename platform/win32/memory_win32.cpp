#include "platform/memory.h"

namespace kivu::platform {

// Windows has no call that commits and zeroes a range of the heap ahead of its first writes.
void PrepareForWriting(void*, std::size_t) {}

}  // namespace kivu::platform
