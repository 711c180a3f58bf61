/*
 * Reads a process's memory, thread and socket figures from its /proc entries, where a process that
 * has gone reads as nothing, or as zero sockets, and builds the sanitizer options for daemons
 * whose memory a test bounds.
 */
#include "e2e/support/process_readings.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace vemto::e2e {

namespace {

// The number after "`field`:" in the process's status file.
std::optional<std::size_t> status_number(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon check keeps `field` from matching a longer name that begins with it. stoull
        // skips the tab and spaces and stops at " kB", so "VmRSS:\t  1234 kB" gives 1234.
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stoull(line.substr(field.size() + 1));
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> kibibytes_as_bytes(std::optional<std::size_t> kibibytes) {
    // 1234 KiB becomes 1263616 bytes; an absent reading stays absent.
    return kibibytes ? std::optional(*kibibytes * 1024) : std::nullopt;
}

}  // namespace

std::optional<std::size_t> resident_bytes(pid_t pid) {
    return kibibytes_as_bytes(status_number(pid, "VmRSS"));
}

std::optional<std::size_t> peak_resident_bytes(pid_t pid) {
    return kibibytes_as_bytes(status_number(pid, "VmHWM"));
}

std::optional<std::size_t> thread_count(pid_t pid) {
    return status_number(pid, "Threads");
}

std::string mebibytes(std::optional<std::size_t> bytes) {
    // 1572864 bytes gives "1.5 MiB".
    return bytes ? fmt::format("{:.1f} MiB", static_cast<double>(*bytes) / (1024 * 1024)) : "gone";
}

std::size_t open_sockets(pid_t pid) {
    std::size_t sockets = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        // A link that cannot be read yields an empty path and is not counted; socket descriptors
        // link to "socket:[inode]".
        if (std::filesystem::read_symlink(entry.path(), unreadable)
                .native()
                .starts_with("socket:")) {
            ++sockets;
        }
    }
    return sockets;
}

std::map<std::string, std::string> environment_for_memory_bounds() {
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    // Options already in ASAN_OPTIONS are kept in front, joined with ':'; an unset or empty
    // variable adds nothing.
    std::string combined = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
    return {{"ASAN_OPTIONS", combined + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:"
                                        "detect_stack_use_after_return=0"}};
#else
    return {};
#endif
}

}  // namespace vemto::e2e
