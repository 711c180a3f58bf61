#include "errors/fatal_error.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vemto::daemon::errors {
namespace {

FatalErrorHook& installed_hook() {
    static FatalErrorHook hook;
    return hook;
}

}  // namespace

void set_fatal_error_hook(FatalErrorHook hook) {
    installed_hook() = std::move(hook);
}

void fatal_error(std::string_view message) {
    // A second fatal error, from the hook itself or another thread, must not run the hook again.
    static std::atomic_flag entered = ATOMIC_FLAG_INIT;
    if (!entered.test_and_set()) {
        if (const auto& hook = installed_hook()) {
            hook(message);
        } else {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
        }
    }
    std::fflush(stderr);
    std::fflush(stdout);
    // Other threads may still hold the state lock, so static destructors must not run.
    std::_Exit(1);
}

}  // namespace vemto::daemon::errors
