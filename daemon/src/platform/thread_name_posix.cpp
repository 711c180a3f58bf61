#include <pthread.h>
#include <unistd.h>

#include "platform/thread_name.hpp"

namespace vemto::daemon::platform {
namespace {

// Empty until the thread is named; then the name, which the main thread keeps only here.
thread_local std::string given_name;

}  // namespace

void name_current_thread(const char* name) {
    given_name = name;
    if (::gettid() != ::getpid()) {
        ::pthread_setname_np(::pthread_self(), name);
    }
}

std::string current_thread_name() {
    if (!given_name.empty()) {
        return given_name;
    }
    // Linux keeps at most 15 bytes and the terminating zero.
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

}  // namespace vemto::daemon::platform
