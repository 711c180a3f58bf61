/*
 * Starts a private D-Bus daemon with two dbusmock servers on it and drives the mocks by running
 * short Python scripts against that bus. The constructor brings things up in order: the bus, its
 * socket file, the systemd and logind templates, their name ownership, then extra methods, and it
 * binds a datagram socket for status reports. Every later query or change goes through python,
 * which prepends a shared prelude and passes the bus address as the script's first argument.
 * Started processes are kept in start order and ended in reverse by the destructor.
 */
#include "e2e/support/mocked_managers.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "e2e/support/daemon.hpp"

namespace vemto::e2e {
namespace {

constexpr const char* mock_interface = "org.freedesktop.DBus.Mock";

// Forks and execs `words` in the child, with stdout and stderr sent to `log` and
// DBUS_SYSTEM_BUS_ADDRESS set to `bus_address`, and returns the child's pid; if exec fails the
// child exits with 127.
pid_t start_process(std::vector<std::string> words, const std::filesystem::path& log,
                    const std::string& bus_address) {
    // These pointers refer into `words`, a by-value parameter that lives until execvp replaces the
    // child's image.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_address.c_str(), 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    return pid;
}

}  // namespace

MockedManagers::MockedManagers() {
    std::filesystem::create_directories(directory_ / "units");
    const auto socket_path = directory_ / "system_bus";
    address_ = "unix:path=" + socket_path.string();
    // The session configuration is used, with --address placing the bus at socket_path instead.
    processes_.push_back(start_process({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        "--address=" + address_},
                                       directory_ / "dbus-daemon.log", address_));
    // The templates started next connect to the bus as soon as they run, so the socket must exist
    // first.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(socket_path); }));
    // --system makes dbusmock use the bus named by DBUS_SYSTEM_BUS_ADDRESS, which start_process
    // sets in each child.
    for (const char* template_name : {"systemd", "logind"}) {
        processes_.push_back(start_process(
            {VEMTO_TEST_PYTHON, "-m", "dbusmock", "--system", "--template", template_name},
            directory_ / (std::string(template_name) + ".log"), address_));
    }
    // Ready once both own their names.
    vemto_test::run_python(R"(
import dbus, sys, time
bus = dbus.bus.BusConnection(sys.argv[1])
for _ in range(500):
    if bus.name_has_owner('org.freedesktop.systemd1') and bus.name_has_owner('org.freedesktop.login1'):
        break
    time.sleep(0.02)
)", address_);
    // Methods the systemd template lacks; LoadUnit answers like its GetUnit.
    python(R"(
systemd.AddMethod('org.freedesktop.systemd1.Manager', 'Reload', '', '', '', dbus_interface=MOCK)
systemd.AddMethod('org.freedesktop.systemd1.Manager', 'EnableUnitFiles', 'asbb', 'ba(sss)', 'ret = (False, [])', dbus_interface=MOCK)
systemd.AddMethod('org.freedesktop.systemd1.Manager', 'DisableUnitFiles', 'asb', 'a(sss)', 'ret = []', dbus_interface=MOCK)
systemd.AddMethod('org.freedesktop.systemd1.Manager', 'LoadUnit', 's', 'o', 'ret = self.units[args[0]]', dbus_interface=MOCK)
)");

    // Non-blocking, so status_reports can drain whatever has arrived and return once the queue is
    // empty instead of waiting.
    notify_socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string notify_path = (directory_ / "notify").string();
    // address was zeroed and at most sun_path's size minus one byte is copied, so the path stays
    // null-terminated; a longer path would be cut short.
    std::strncpy(address.sun_path, notify_path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(notify_socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

MockedManagers::~MockedManagers() {
    ::close(notify_socket_);
    // Reverse order ends the mock servers before the bus they sit on; waitpid reaps each child so
    // none outlives the object.
    for (auto pid = processes_.rbegin(); pid != processes_.rend(); ++pid) {
        ::kill(*pid, SIGTERM);
        int status = 0;
        ::waitpid(*pid, &status, 0);
    }
}

std::map<std::string, std::string> MockedManagers::environment() const {
    return {{"DBUS_SYSTEM_BUS_ADDRESS", address_},
            {"VEMTO_SERVICE_UNIT_DIR", (directory_ / "units").string()},
            {"NOTIFY_SOCKET", (directory_ / "notify").string()}};
}

// Each call runs a new interpreter with a fresh bus connection; sys.argv[1] receives address_, and
// the prelude binds bus, MOCK, systemd and logind for the caller's code.
std::string MockedManagers::python(const std::string& code) const {
    const std::string prelude =
        "import dbus, sys\n"
        "bus = dbus.bus.BusConnection(sys.argv[1])\n"
        "MOCK = '" + std::string(mock_interface) + "'\n"
        "systemd = bus.get_object('org.freedesktop.systemd1', '/org/freedesktop/systemd1')\n"
        "logind = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1')\n";
    return vemto_test::run_python(prelude + code, address_);
}

void MockedManagers::set_unit_state(const std::string& active_state,
                                    const std::string& load_state) const {
    // GetUnit raises for a unit systemd does not know, so the first call adds it as a mock unit.
    // ClearCalls at the end means manager_calls afterwards lists only calls made after this setup.
    python(
        "try:\n"
        "    unit_path = systemd.GetUnit('vemtod.service')\n"
        "except dbus.exceptions.DBusException:\n"
        "    systemd.AddMockUnit('vemtod.service', dbus_interface=MOCK)\n"
        "    unit_path = systemd.GetUnit('vemtod.service')\n"
        "unit = bus.get_object('org.freedesktop.systemd1', unit_path)\n"
        "unit.UpdateProperties('org.freedesktop.systemd1.Unit', {'ActiveState': '" +
        active_state + "', 'LoadState': '" + load_state +
        "'}, dbus_interface=MOCK)\n"
        "systemd.ClearCalls(dbus_interface=MOCK)\n");
}

std::string MockedManagers::active_state() const {
    std::string state = python(
        "unit = bus.get_object('org.freedesktop.systemd1', systemd.GetUnit('vemtod.service'))\n"
        "print(unit.Get('org.freedesktop.systemd1.Unit', 'ActiveState', "
        "dbus_interface='org.freedesktop.DBus.Properties'))\n");
    // print ends its output with a newline, removed here so the result compares equal to a plain
    // state such as "active".
    while (!state.empty() && state.back() == '\n') {
        state.pop_back();
    }
    return state;
}

std::vector<std::string> MockedManagers::manager_calls() const {
    std::istringstream lines(
        python("for call in systemd.GetCalls(dbus_interface=MOCK):\n    print(call[1])\n"));
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) {
        calls.push_back(line);
    }
    return calls;
}

void MockedManagers::add_session(const std::string& id, uid_t uid, bool announce,
                                 const std::string& session_class) const {
    // The user name is built from the uid, so uid 1000 gives "user1000"; the True makes the new
    // session the seat's active one.
    std::string code = "path = logind.AddSession('" + id + "', 'seat0', dbus.UInt32(" +
                       std::to_string(uid) + "), 'user" + std::to_string(uid) +
                       "', True, dbus_interface=MOCK)\n"
                       "bus.get_object('org.freedesktop.login1', path).UpdateProperties("
                       "'org.freedesktop.login1.Session', {'Class': '" +
                       session_class + "'}, dbus_interface=MOCK)\n";
    if (announce) {
        code += "logind.EmitSignal('org.freedesktop.login1.Manager', 'SessionNew', 'so', ['" + id +
                "', dbus.ObjectPath(path)], dbus_interface=MOCK)\n";
    }
    python(code);
}

void MockedManagers::remove_session(const std::string& id) const {
    // The session's path is rebuilt from its id rather than looked up, and the signal is sent
    // after the object has been removed.
    python("path = '/org/freedesktop/login1/session/" + id +
           "'\n"
           "logind.RemoveObject(path, dbus_interface=MOCK)\n"
           "logind.EmitSignal('org.freedesktop.login1.Manager', 'SessionRemoved', 'so', ['" +
           id + "', dbus.ObjectPath(path)], dbus_interface=MOCK)\n");
}

void MockedManagers::add_empty_console_seat() const {
    python("logind.AddSeat('seat0', dbus_interface=MOCK)\n");
}

std::vector<std::string> MockedManagers::status_reports() {
    char buffer[4096];
    // On the non-blocking socket recv returns -1 once nothing is queued, which ends the loop;
    // reports from earlier calls stay in reports_ and are returned again.
    for (ssize_t got; (got = ::recv(notify_socket_, buffer, sizeof buffer, 0)) > 0;) {
        reports_.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    return reports_;
}

}  // namespace vemto::e2e
