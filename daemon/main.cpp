/*
 * Passes the command-line arguments, as a span, to the daemon's start-up entry and returns its
 * result.
 */
#include <span>

#include "startup/startup.hpp"

int main(int argc, char** argv) {
    return vemto::daemon::startup::daemon_entry(
        std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
