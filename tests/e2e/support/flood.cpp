#include "e2e/support/flood.hpp"

#include <fmt/format.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "e2e/support/client.hpp"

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

WrongSecretFlood::WrongSecretFlood(const DaemonHome& home, std::size_t attackers) {
    for (std::size_t attacker = 0; attacker < attackers; ++attacker) {
        attackers_.emplace_back([this, &home] {
            const Bytes wrong(32, 'x');
            while (!stopping_) {
                Client client(home);
                if (client.tls_connected() && client.send_frame(wrong)) {
                    ++sent_;
                }
            }
        });
    }
}

void WrongSecretFlood::stop() {
    stopping_ = true;
    for (auto& attacker : attackers_) {
        if (attacker.joinable()) {
            attacker.join();
        }
    }
}

void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

namespace {

// The number after "`field`:" in the process's status file.
std::optional<std::size_t> status_number(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stoull(line.substr(field.size() + 1));
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> kibibytes_as_bytes(std::optional<std::size_t> kibibytes) {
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
    return bytes ? fmt::format("{:.1f} MiB", static_cast<double>(*bytes) / (1024 * 1024)) : "gone";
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
