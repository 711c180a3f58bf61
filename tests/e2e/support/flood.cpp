#include "e2e/support/flood.hpp"

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vemto::e2e {

bool SilentConnections::open(unsigned short port, std::size_t count) {
    const asio::ip::tcp::endpoint daemon(asio::ip::make_address("127.0.0.1"), port);
    for (std::size_t made = 0; made < count; ++made) {
        asio::ip::tcp::socket socket(io_);
        std::error_code error;
        socket.connect(daemon, error);
        if (error) {
            return false;
        }
        sockets_.push_back(std::move(socket));
    }
    return true;
}

void SilentConnections::close_all() {
    sockets_.clear();
}

void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::optional<std::size_t> resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return std::nullopt;
}

std::size_t open_sockets(pid_t pid) {
    std::size_t sockets = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable)
                .native()
                .starts_with("socket:")) {
            ++sockets;
        }
    }
    return sockets;
}

}  // namespace vemto::e2e
