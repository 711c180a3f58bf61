#include "errors/fatal_error.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

namespace vemto::daemon::errors {
namespace {

// Set once and never freed: a fatal error on another thread may be reading it at any time.
std::atomic<const FatalErrorHook*> installed_hook{nullptr};

std::string describe_termination() {
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        return "std::terminate was called without an exception in flight.";
    }
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& exception) {
        return std::string("Uncaught exception: ") + exception.what();
    } catch (...) {
        return "Uncaught exception of an unknown type.";
    }
}

[[noreturn]] void end_process(int exit_code) {
    std::fflush(stderr);
    std::fflush(stdout);
    // Other threads may still hold the state lock, so static destructors must not run.
    std::_Exit(exit_code);
}

}  // namespace

void set_fatal_error_hook(FatalErrorHook hook) {
    installed_hook.store(new FatalErrorHook(std::move(hook)), std::memory_order_release);
}

void report_uncaught_exceptions() {
    std::set_terminate([] { fatal_error(describe_termination()); });
}

void fatal_error(std::string_view message) {
    const FatalErrorHook* hook = installed_hook.load(std::memory_order_acquire);
    const int exit_code = hook != nullptr ? exit_code_after_hook : exit_code_before_hook;
    static std::atomic_flag entered = ATOMIC_FLAG_INIT;
    thread_local bool entered_here = false;
    if (entered.test_and_set()) {
        if (entered_here) {
            // The hook itself failed: the first error has been reported, end now.
            end_process(exit_code);
        }
        // Another thread is reporting and cleaning up, and will end the process.
        while (true) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    entered_here = true;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    if (hook != nullptr && *hook) {
        (*hook)();
    }
    end_process(exit_code);
}

}  // namespace vemto::daemon::errors
