#pragma once

// Shared by the fuzz targets: a silent log, and a finding that libFuzzer records as a crash.

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

namespace vemto_fuzz {

// Log lines would only slow the runs down; the targets look at results, not at the log.
inline void silence_logging() {
    spdlog::set_level(spdlog::level::off);
}

// A property that the code under test broke: abort, so that libFuzzer keeps the input.
[[noreturn]] inline void finding(const char* what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

}  // namespace vemto_fuzz
