#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace vemto::e2e {

using namespace std::chrono_literals;

// How long a wait for an event may take before the run counts as hung.
inline constexpr std::chrono::milliseconds hung_run_deadline = 60s;

// The daemon under test; the variable VEMTOD_BINARY names another build, as a benchmark may
// compare one.
std::filesystem::path daemon_binary();

// A loopback port held for the daemons of one test while this object lives. The ports come from
// below the kernel's ephemeral range, which bind() to port 0 and connect() never hand out, so no
// other test's clients or floods take one meanwhile. A lock file per port claims it among the test
// processes of every checkout on the machine, and a port that something else listens on is passed
// over.
class PortClaim {
  public:
    PortClaim();
    ~PortClaim();
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    unsigned short port() const { return port_; }

  private:
    int lock_ = -1;
    unsigned short port_ = 0;
};

// Everything one daemon under test owns: a temporary home with its own configuration file, data
// directory, XDG directories and a port of its own.
class DaemonHome {
  public:
    // Listens on `port` when given, else on one claimed for this home.
    explicit DaemonHome(std::optional<unsigned short> port = std::nullopt);
    // No configuration file: a daemon started here writes the default one and uses the default
    // port and the XDG data folder inside the home.
    struct EmbeddedDefaults {};
    explicit DaemonHome(EmbeddedDefaults);
    static constexpr unsigned short default_port = 6924;

    const std::filesystem::path& root() const { return directory_.path(); }
    std::filesystem::path config_file() const { return directory_ / "vemto.yml"; }
    const std::filesystem::path& vemto_directory() const { return vemto_directory_; }
    std::filesystem::path certificate() const {
        return vemto_directory() / "certs" / "daemon.cert";
    }
    std::filesystem::path key() const { return vemto_directory() / "certs" / "daemon.key"; }
    std::filesystem::path secret_file() const { return vemto_directory() / "shared_secret"; }
    std::filesystem::path pid_file() const { return vemto_directory() / "vemto.pid"; }
    std::filesystem::path state_file() const { return vemto_directory() / "state.json"; }
    std::filesystem::path task_log(std::uint64_t id) const;
    unsigned short port() const { return port_; }

    // The environment of a daemon started here: only PATH and the sanitizers' settings from the
    // test's own, then HOME and the XDG directories inside the home, then `extra`.
    std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const;

  private:
    vemto_test::TempDir directory_;
    std::filesystem::path vemto_directory_;
    std::optional<PortClaim> claim_;
    unsigned short port_;
};

// Files that take a process's standard output or error in place of the captured ones, such as
// "/dev/full" to make every write fail.
struct StreamFiles {
    std::optional<std::filesystem::path> output;
    std::optional<std::filesystem::path> error;
};

// One started vemtod process with its standard output and error captured in files.
class DaemonProcess {
  public:
    // Starts the daemon with `arguments`; the default uses the home's configuration file.
    DaemonProcess(const DaemonHome& home, std::vector<std::string> arguments,
                  const std::map<std::string, std::string>& environment = {},
                  const StreamFiles& streams = {});
    // Starts `program` (a script that ends by running the daemon) in the daemon's place.
    DaemonProcess(const DaemonHome& home, const std::filesystem::path& program,
                  std::vector<std::string> arguments,
                  const std::map<std::string, std::string>& environment,
                  const StreamFiles& streams = {});
    static std::vector<std::string> config_arguments(const DaemonHome& home,
                                                     std::vector<std::string> more = {});
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Every wait below has a deadline only to end a run that hangs: on a machine busy with other
    // builds a daemon under the sanitizers may take many seconds to start or answer.
    // Polls until the process ends; its exit code (128 + signal when killed), or nothing when it
    // still runs after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = hung_run_deadline);
    // Polls until the daemon itself listens on its home's port; false when it ended or time ran
    // out.
    bool wait_listening(std::chrono::milliseconds timeout = hung_run_deadline);
    // Polls until `text` appears on standard error.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = hung_run_deadline) const;
    // How many times `text` has appeared on standard error so far.
    std::size_t times_logged(std::string_view text) const;
    void kill_now();

    std::string standard_output() const;
    std::string standard_error() const;

  private:
    const DaemonHome& home_;
    std::filesystem::path output_file_;
    std::filesystem::path error_file_;
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

// Whether something listens on the port, read from the kernel's socket tables so that no probe
// connection shows up in the daemon's log.
bool listening_on(unsigned short port);

// Whether process `pid` itself holds a socket listening on the port: another process on the
// machine may hold a fixed port.
bool process_listens_on(pid_t pid, unsigned short port);

// Polls `condition` every 20 ms until it holds or `timeout` passes; the deadline only ends a
// run that hangs.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = hung_run_deadline) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace vemto::e2e
