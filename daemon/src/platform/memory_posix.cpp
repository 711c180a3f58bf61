#include <malloc.h>

#include "platform/memory.hpp"

namespace vemto::daemon::platform {

void return_freed_memory() {
    // One heap for all threads: what one request frees, the next one reuses, whatever thread
    // serves it. Requests hold the state lock for most of their work, so they rarely contend.
    ::mallopt(M_ARENA_MAX, 1);
    // A fixed threshold: buffers of a megabyte and more (state documents, Status answers) are
    // mapped for themselves and unmapped when freed.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void trim_free_memory() {
    ::malloc_trim(0);
}

}  // namespace vemto::daemon::platform
