/*
 * Starts the daemon under test as a child process in a throwaway home and watches it from outside.
 * DaemonHome makes the temporary directory, writes a configuration naming its data folder and
 * port, and builds the child's environment. When no port is given, a PortClaim holds one by lock
 * file for as long as the home lives. DaemonProcess forks and execs the binary with its output
 * captured in files, then polls through eventually for its exit, its listening socket and its log
 * text. Listening is read from the /proc socket tables and the process's own descriptors rather
 * than by connecting.
 */
#include "e2e/support/daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/process_fixtures.hpp"

namespace vemto::e2e {

std::filesystem::path daemon_binary() {
    // The variable, when set, takes precedence over the path built in at compile time.
    const char* binary = std::getenv("VEMTOD_BINARY");
    return binary != nullptr ? binary : VEMTOD_BINARY;
}

namespace {

// The inodes of the sockets that listen on the port, as "socket:[INODE]", the way a process's
// descriptor links name them.
std::set<std::string> listening_sockets(unsigned short port) {
    char wanted[16];
    // /proc/net/tcp prints a local address as a hex address, a colon and four uppercase hex port
    // digits. Port 6924 therefore becomes ":1B0C", which is matched as a suffix.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::set<std::string> sockets;
    for (const char* table_path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(table_path);
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // State 0A is a listening socket, so the header line and any connected sockets fail
            // this test. An unreadable table yields no lines and so no sockets.
            if (local.ends_with(wanted) && state == "0A") {
                sockets.insert("socket:[" + inode + "]");
            }
        }
    }
    return sockets;
}

}  // namespace

bool listening_on(unsigned short port) {
    return !listening_sockets(port).empty();
}

bool process_listens_on(pid_t pid, unsigned short port) {
    const auto sockets = listening_sockets(port);
    std::error_code error;
    for (const auto& descriptor :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(descriptor.path(), unreadable);
        if (!unreadable && sockets.contains(target.string())) {
            return true;
        }
    }
    return false;
}

namespace {

// The lowest port the kernel hands out by itself.
unsigned short ephemeral_ports_start() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned int low = 0;
    // Only the low end of the range is read. Anything unparsable or outside 2049..65535 falls back
    // to 32768.
    return range >> low && low > 2048 && low <= 65535 ? static_cast<unsigned short>(low) : 32768;
}

}  // namespace

PortClaim::PortClaim() {
    const auto locks = std::filesystem::temp_directory_path() / "vemto-test-ports";
    std::error_code ignored;
    if (std::filesystem::create_directory(locks, ignored)) {
        // Every user's tests claim their ports here.
        std::filesystem::permissions(locks, std::filesystem::perms::all |
                                                std::filesystem::perms::sticky_bit, ignored);
    }
    const unsigned short end = ephemeral_ports_start();
    // Ports come from the lower half below the ephemeral start: with end 32768 that is
    // 16384..32767, a count of 16384.
    const unsigned short first = end / 2;
    const unsigned int count = end - first;
    // Each process starts its search elsewhere, so that parallel tests rarely meet on a lock.
    const unsigned int start = static_cast<unsigned int>(::getpid()) * 7919u % count;
    for (unsigned int step = 0; step < count; ++step) {
        // The search wraps around the range so that every port is tried once. For example, pid
        // 1000 gives start 7919000 % 16384 = 5528, so the first port tried is 21912.
        const auto port = static_cast<unsigned short>(first + (start + step) % count);
        const int lock = ::open((locks / std::to_string(port)).c_str(),
                                O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0) {
            continue;
        }
        // The non-blocking lock skips a port another test holds at once. On success the descriptor
        // stays open, because closing it would drop the flock and free the port. A port that
        // anything already listens on is passed over even when its lock is free.
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0 && !listening_on(port)) {
            lock_ = lock;
            port_ = port;
            return;
        }
        ::close(lock);
    }
    // Reached only when every port in the range was locked, unopenable or in use.
    throw std::runtime_error("no port left to claim below " + std::to_string(end));
}

// Closing the descriptor releases the flock and frees the port for other tests.
PortClaim::~PortClaim() {
    ::close(lock_);
}

// The initializers rely on declaration order: directory_ comes first so the data path can be built
// from it, and claim_ comes before port_ so port_ can read the claimed port. The configuration
// quotes the port as a string.
DaemonHome::DaemonHome(std::optional<unsigned short> port)
    : vemto_directory_(directory_ / "data"),
      claim_(port ? std::nullopt : std::make_optional<PortClaim>()),
      port_(port ? *port : claim_->port()) {
    std::filesystem::create_directories(directory_ / "home");
    vemto_test::write_file(config_file(),
                           "shared:\n  vemto_directory: " + vemto_directory().string() +
                               "\n  host: 127.0.0.1\n  port: \"" + std::to_string(port_) + "\"\n");
}

// The data folder equals environment()'s XDG_DATA_HOME plus "vemto", matching the default data
// folder a daemon without a configuration file uses.
DaemonHome::DaemonHome(EmbeddedDefaults)
    : vemto_directory_(directory_ / "home" / ".local" / "share" / "vemto"), port_(default_port) {
    std::filesystem::create_directories(directory_ / "home");
}

std::filesystem::path DaemonHome::task_log(std::uint64_t id) const {
    return vemto_directory() / "task_logs" / (std::to_string(id) + ".log");
}

std::vector<std::string> DaemonHome::environment(
    const std::map<std::string, std::string>& extra) const {
    // A std::map keeps one value per name, so later assignments override earlier ones: the
    // sanitizer settings, then `extra`, which can replace even PATH or HOME. The result comes out
    // sorted by name as NAME=value strings.
    std::map<std::string, std::string> variables{
        {"PATH", std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"HOME", (directory_ / "home").string()},
        {"XDG_CONFIG_HOME", (directory_ / "home" / ".config").string()},
        {"XDG_DATA_HOME", (directory_ / "home" / ".local" / "share").string()},
        {"XDG_RUNTIME_DIR", (directory_ / "home" / "run").string()},
    };
    // A sanitizer's settings reach the daemon too, so that its reports land where the
    // sanitized run collects them.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            variables[name] = value;
        }
    }
    for (const auto& [name, value] : extra) {
        variables[name] = value;
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

std::vector<std::string> DaemonProcess::config_arguments(const DaemonHome& home,
                                                         std::vector<std::string> more) {
    std::vector<std::string> arguments{"--config", home.config_file().string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

DaemonProcess::DaemonProcess(const DaemonHome& home, std::vector<std::string> arguments,
                             const std::map<std::string, std::string>& environment,
                             const StreamFiles& streams)
    : DaemonProcess(home, daemon_binary(), std::move(arguments), environment, streams) {}

DaemonProcess::DaemonProcess(const DaemonHome& home, const std::filesystem::path& program,
                             std::vector<std::string> arguments,
                             const std::map<std::string, std::string>& environment,
                             const StreamFiles& streams)
    : home_(home) {
    // The counter gives every daemon started by this test process its own capture files
    // (daemon-1.out, daemon-2.out and so on), even when several share a home.
    static int started = 0;
    const std::string name = "daemon-" + std::to_string(++started);
    output_file_ = home.root() / (name + ".out");
    error_file_ = home.root() / (name + ".err");

    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> variables = home.environment(environment);
    // argv and envp point into `words` and `variables`, which must stay alive until execve. They
    // do, being locals of this constructor.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& variable : variables) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);

    // The capture files are opened close-on-exec. dup2 makes copies on descriptors 1 and 2 without
    // that flag, so only those copies reach the daemon.
    const int output = ::open(streams.output.value_or(output_file_).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int error = ::open(streams.error.value_or(error_file_).c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    // In the child only the streams and the working directory change before execve, which does no
    // PATH search. If execve fails, _exit(127) leaves without running the parent's exit handlers,
    // and wait_exit then reports 127.
    if (pid_ == 0) {
        ::dup2(output, STDOUT_FILENO);
        ::dup2(error, STDERR_FILENO);
        ::chdir(home.root().c_str());
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output);
    ::close(error);
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
}

DaemonProcess::~DaemonProcess() {
    // A process whose exit has already been reaped is not signalled again.
    if (!exit_code_) {
        kill_now();
    }
}

void DaemonProcess::kill_now() {
    if (exit_code_) {
        return;
    }
    // The daemon's tasks lead process groups of their own, and only their leaders end with it
    // (parent-death signal): what they started is ended here, or it would outlive the test. The
    // daemon stands still while its children are listed, so that it starts none meanwhile.
    ::kill(pid_, SIGSTOP);
    std::vector<pid_t> task_groups;
    for (const auto& entry : test::all_processes()) {
        if (entry.parent == pid_ && entry.group == entry.pid) {
            task_groups.push_back(entry.pid);
        }
    }
    ::kill(pid_, SIGKILL);
    wait_exit(5s);
    for (const pid_t group : task_groups) {
        ::killpg(group, SIGKILL);
    }
}

std::optional<int> DaemonProcess::wait_exit(std::chrono::milliseconds timeout) {
    // The exit code is cached because waitpid can reap a child only once; later calls return the
    // stored value. With a 0ms timeout the check runs exactly once, because eventually tests the
    // condition before it looks at the deadline.
    eventually(
        [&] {
            if (exit_code_) {
                return true;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // A clean exit(3) gives 3, and death by SIGKILL gives 128 + 9 = 137.
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return exit_code_.has_value();
        },
        timeout);
    return exit_code_;
}

bool DaemonProcess::wait_listening(std::chrono::milliseconds timeout) {
    // Matching the listener against this pid keeps another process on a fixed port from counting.
    // wait_exit(0ms) ends the poll early when the daemon dies, and the trailing check turns that
    // case into false.
    return eventually([&] { return process_listens_on(pid_, home_.port()) || wait_exit(0ms); },
                      timeout) &&
           !exit_code_;
}

bool DaemonProcess::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const {
    // Each poll rereads the whole error file.
    return eventually([&] { return standard_error().find(text) != std::string::npos; }, timeout);
}

std::string DaemonProcess::standard_output() const {
    // Reads the default capture file; with a StreamFiles override the process's output does not go
    // there.
    return vemto_test::read_file(output_file_);
}
std::size_t DaemonProcess::times_logged(std::string_view text) const {
    const std::string logged = standard_error();
    std::size_t times = 0;
    // The next search starts one past the last match, so overlapping matches count: "aa" appears
    // twice in "aaa".
    for (auto at = logged.find(text); at != std::string::npos; at = logged.find(text, at + 1)) {
        ++times;
    }
    return times;
}

std::string DaemonProcess::standard_error() const {
    return vemto_test::read_file(error_file_);
}

}  // namespace vemto::e2e
