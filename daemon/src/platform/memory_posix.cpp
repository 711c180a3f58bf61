#include "platform/memory.hpp"

// Any C library header tells whether the library is glibc, whose trim is the one used here.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vemto::daemon::platform {

void return_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace vemto::daemon::platform
