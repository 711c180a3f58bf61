/*
 * Tests the `service` subcommands of the vemtod binary end to end, each run as a child process
 * whose environment points it at mocked service and session managers. ServiceCommand starts one
 * command and waits for it to exit. The tests then check its exit code, its standard output and
 * error, the unit file and the list of manager calls the mock recorded. The ServiceRun fixture
 * needs root: it hands the daemon's home to the session user, then starts `service run` and waits
 * for a new READY=1 report. It then adds or removes sessions on the mock and follows each spawned
 * daemon through its pid file and /proc. TearDown sends SIGTERM to a service that is still
 * running, so each test leaves no service behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>

#include "e2e/support/client.hpp"
#include "e2e/support/daemon.hpp"
#include "e2e/support/mocked_managers.hpp"
#include "errors/fatal_error.hpp"
#include "support/process_fixtures.hpp"

namespace vemto::e2e {
namespace {

using vemto_test::read_file;

// Runs one `service` action against the mocked managers and waits for its end.
struct ServiceCommand {
    // The process starts in the member initialiser and the constructor blocks in wait_exit, so a
    // constructed ServiceCommand already holds final outputs and exit code. Entries in
    // `environment` override the managers' entries of the same name through with().
    ServiceCommand(const DaemonHome& home, const MockedManagers& managers,
                   std::vector<std::string> arguments,
                   std::map<std::string, std::string> environment = {})
        : process(home, std::move(arguments), with(managers.environment(), environment)) {
        exit_code = process.wait_exit();
    }

    // Takes `base` by value and overlays `more`, where a key in `more` replaces the same key in
    // `base`; for example {A:1,B:2} with {B:3} gives {A:1,B:3}.
    static std::map<std::string, std::string> with(std::map<std::string, std::string> base,
                                                   const std::map<std::string, std::string>& more) {
        for (const auto& [name, value] : more) {
            base[name] = value;
        }
        return base;
    }

    DaemonProcess process;
    // Empty when wait_exit reports no exit code; an empty optional compares unequal to 0 or 1, so
    // the tests' expectations fail then.
    std::optional<int> exit_code;
};

// Returns the ExecStart line without its newlines, or an empty string when no line after the first
// begins with `ExecStart=`; a match on the very first line is never seen because the search needs
// a preceding newline.
std::string exec_start_line(const std::string& unit_file) {
    const auto start = unit_file.find("\nExecStart=");
    if (start == std::string::npos) {
        return {};
    }
    const auto end = unit_file.find('\n', start + 1);
    // Worked case: for "[Unit]\nExecStart=x run\n", start is 6 and end is 22, so substr(7, 15)
    // gives "ExecStart=x run". When the line has no trailing newline, end is npos and substr takes
    // the rest of the file.
    return unit_file.substr(start + 1, end - start - 1);
}

TEST(ServiceInstall, WritesTheUnitWithTheLaunchArgumentsAndEnablesIt) {
    const std::string executable = std::filesystem::canonical(VEMTOD_BINARY).string();
    // Options given before `service install` must reach ExecStart ahead of `service run`. The
    // second case expects an argument with spaces to be double-quoted, with `%` doubled and `$`
    // doubled, because systemd unit syntax expands both characters.
    const struct {
        std::vector<std::string> options;
        std::string exec_start;
    } cases[] = {
        {{}, "ExecStart=" + executable + " service run"},
        {{"--config", "/tmp/my configs/50% $HOME.yml", "--profile", "work"},
         "ExecStart=" + executable +
             " --config \"/tmp/my configs/50%% $$HOME.yml\" --profile work service run"},
    };
    for (const auto& test_case : cases) {
        // A fresh home and managers for each case, so the refused second install below fails only
        // because of this case's own unit file.
        DaemonHome home;
        MockedManagers managers;
        auto arguments = test_case.options;
        arguments.insert(arguments.end(), {"service", "install"});
        ServiceCommand install(home, managers, arguments);
        EXPECT_EQ(install.exit_code, 0) << install.process.standard_error();
        EXPECT_EQ(install.process.standard_output(),
                  "Successfully installed `vemtod` Windows service\n");
        const std::string unit = read_file(managers.unit_file());
        EXPECT_EQ(exec_start_line(unit), test_case.exec_start) << unit;
        for (const char* line : {"\nType=notify\n", "\nKillMode=mixed\n",
                                 "\nWantedBy=multi-user.target\n",
                                 "\nDescription=vemtod daemon is a task management tool for "
                                 "sequential and parallel execution of long-running tasks.\n"}) {
            EXPECT_NE(unit.find(line), std::string::npos) << line;
        }
        // Installing reloads the manager and then enables the unit, and makes no other manager
        // call.
        EXPECT_EQ(managers.manager_calls(),
                  (std::vector<std::string>{"Reload", "EnableUnitFiles"}));
        // Without a verdict from verify_unit_file this check is skipped; with one, the verifier
        // must exit 0.
        if (const auto verdict = vemto::test::verify_unit_file(managers.unit_file())) {
            EXPECT_EQ(verdict->exit_code, 0) << unit << verdict->output;
        }

        // Repeating the same install must fail with the file-exists error and print nothing on
        // stdout. It must also leave the unit exactly as the first install wrote it.
        ServiceCommand again(home, managers, arguments);
        EXPECT_EQ(again.exit_code, 1);
        EXPECT_EQ(again.process.standard_output(), "");
        EXPECT_NE(again.process.standard_error().find("File exists"), std::string::npos)
            << again.process.standard_error();
        EXPECT_EQ(read_file(managers.unit_file()), unit);
    }
}

TEST(ServiceInstall, RefusesAUnitTheManagerCouldNotLoadAndWritesNothing) {
    DaemonHome home;
    MockedManagers managers;
    // The configuration path holds a byte that is not valid UTF-8. Install must fail before
    // writing any unit and before any manager call.
    ServiceCommand install(home, managers,
                           {"--config", "/etc/vemto\xff.yml", "service", "install"});
    EXPECT_EQ(install.exit_code, 1);
    EXPECT_EQ(install.process.standard_output(), "");
    EXPECT_TRUE(
        install.process.standard_error().starts_with("Error: Failed to install the service"))
        << install.process.standard_error();
    EXPECT_NE(install.process.standard_error().find("is not valid UTF-8"), std::string::npos)
        << install.process.standard_error();
    EXPECT_FALSE(std::filesystem::exists(managers.unit_file()));
    EXPECT_EQ(managers.manager_calls(), std::vector<std::string>{});
}

TEST(ServiceInstall, ARelativeConfigurationPathIsWrittenAbsolute) {
    DaemonHome home;
    MockedManagers managers;
    // The command runs in the home's directory.
    ServiceCommand install(home, managers, {"--config", "vemto.yml", "service", "install"});
    EXPECT_EQ(install.exit_code, 0) << install.process.standard_error();
    // The relative `vemto.yml` must appear as the absolute home.config_file(), with a space on
    // each side, so a mere suffix of a longer path does not match.
    EXPECT_NE(read_file(managers.unit_file()).find(" --config " + home.config_file().string() + " "),
              std::string::npos)
        << read_file(managers.unit_file());
}

TEST(ServiceStartStop, EachStatePrintsItsTextAndOnlyAStoppedOrRunningUnitChanges) {
    // Each row gives the ActiveState before the command, the action, the expected stdout and
    // stderr, and the state afterwards. Every row expects exit 0, including rows that only report
    // a state. Starting a deactivating unit prints nothing and changes nothing, and stopping a
    // reloading unit stops it as an active one does.
    const struct {
        const char* state;
        const char* action;
        const char* out;
        const char* error;
        const char* state_after;
    } cases[] = {
        {"inactive", "start", "Successfully started service\n", "", "active"},
        {"failed", "start", "Successfully started service\n", "", "active"},
        {"activating", "start", "", "Service is already starting\n", "activating"},
        {"active", "start", "", "Service is already running\n", "active"},
        {"deactivating", "start", "", "", "deactivating"},
        {"inactive", "stop", "", "Service is already stopped\n", "inactive"},
        {"activating", "stop", "",
         "Service cannot stop because it is starting (please wait until it fully started to "
         "stop it)\n",
         "activating"},
        {"reloading", "stop", "Successfully stopped service\n", "", "inactive"},
        {"active", "stop", "Successfully stopped service\n", "", "inactive"},
    };
    // One home and mock serve every row; set_unit_state sets the state again before each command,
    // so a row does not start from the previous row's end state.
    DaemonHome home;
    MockedManagers managers;
    for (const auto& test_case : cases) {
        managers.set_unit_state(test_case.state);
        ServiceCommand command(home, managers, {"service", test_case.action});
        EXPECT_EQ(command.exit_code, 0) << test_case.state << " " << test_case.action;
        EXPECT_EQ(command.process.standard_output(), test_case.out);
        EXPECT_EQ(command.process.standard_error(), test_case.error);
        EXPECT_EQ(managers.active_state(), test_case.state_after);
    }
}

// The manager answers for any unit name, with LoadState "not-found" when it has no unit file.
TEST(ServiceStartStop, AServiceThatIsNotInstalledFailsToOpen) {
    DaemonHome home;
    MockedManagers managers;
    for (const char* action : {"start", "stop"}) {
        // The unit is set to not-found before each action. After each command the recorded calls
        // must be just LoadUnit, so neither action goes on to start or stop the unit.
        managers.set_unit_state("inactive", "not-found");
        ServiceCommand command(home, managers, {"service", action});
        EXPECT_EQ(command.exit_code, 1) << action;
        EXPECT_EQ(command.process.standard_output(), "");
        EXPECT_TRUE(command.process.standard_error().starts_with(
            "Error: Service is not installed: the service manager has no unit vemtod.service"))
            << command.process.standard_error();
        EXPECT_EQ(managers.manager_calls(), std::vector<std::string>{"LoadUnit"}) << action;
    }
}

// The texts are the commands' answers: one lost to a failed write must not pass for success.
TEST(ServiceManagement, AnAnswerThatCannotBeWrittenIsAFatalError) {
    // `streams` redirects the child's stdout and stderr to the given files, and a write to
    // /dev/full always fails with ENOSPC. Install and start print their success text on stdout.
    // Stop of an inactive unit prints "already stopped" on stderr, so that case fills stderr
    // instead.
    const struct {
        const char* action;
        const char* unit_state;
        StreamFiles streams;
    } cases[] = {
        {"install", nullptr, {"/dev/full", std::nullopt}},
        {"start", "inactive", {"/dev/full", std::nullopt}},
        {"stop", "inactive", {std::nullopt, "/dev/full"}},
    };
    DaemonHome home;
    MockedManagers managers;
    for (const auto& test_case : cases) {
        // Install has no unit state to prepare; a null state skips set_unit_state.
        if (test_case.unit_state != nullptr) {
            managers.set_unit_state(test_case.unit_state);
        }
        DaemonProcess command(home, {"service", test_case.action}, managers.environment(),
                              test_case.streams);
        // A lost answer must end with exit_code_before_hook rather than 0.
        EXPECT_EQ(command.wait_exit(), daemon::errors::exit_code_before_hook) << test_case.action;
        // When stderr itself is /dev/full nothing can be read back from it, so the message check
        // runs only for the stdout cases.
        if (!test_case.streams.error) {
            EXPECT_NE(command.standard_error().find("Failed to write \"Successfully"),
                      std::string::npos)
                << command.standard_error();
        }
    }
}

TEST(ServiceManagement, FailingManagerCallsEndWithTheBusError) {
    DaemonHome home;
    MockedManagers managers;
    // In the second case, DBUS_SYSTEM_BUS_ADDRESS names a socket path that does not exist, so the
    // connection fails with ENOENT. Both failures must share the prefix "IO error in service
    // manager call", each with its own cause.
    const struct {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        const char* cause;
    } cases[] = {
        // The mocked manager knows no unit yet.
        {{"service", "start"}, {}, "KeyError"},
        {{"service", "stop"},
         {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string()}},
         "No such file or directory"},
    };
    for (const auto& test_case : cases) {
        ServiceCommand command(home, managers, test_case.arguments, test_case.environment);
        EXPECT_EQ(command.exit_code, 1);
        const std::string error = command.process.standard_error();
        EXPECT_TRUE(error.starts_with("Error: IO error in service manager call")) << error;
        EXPECT_NE(error.find(test_case.cause), std::string::npos) << error;
    }
    // An ActiveState the commands do not know.
    managers.set_unit_state("refreshing");
    ServiceCommand unknown(home, managers, {"service", "start"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_TRUE(unknown.process.standard_error().starts_with("Error: invalid service status value"))
        << unknown.process.standard_error();
}

// Uninstall disables the unit, reloads the manager and loads the unit to read its state, in that
// order. It adds StopUnit only when the unit was active. Either way the unit file is removed and
// the state ends inactive.
TEST(ServiceUninstall, RemovesTheUnitAndStopsItWhenItRuns) {
    for (const char* state : {"active", "inactive"}) {
        DaemonHome home;
        MockedManagers managers;
        ServiceCommand install(home, managers, {"service", "install"});
        ASSERT_EQ(install.exit_code, 0) << install.process.standard_error();
        managers.set_unit_state(state);
        ServiceCommand uninstall(home, managers, {"service", "uninstall"});
        EXPECT_EQ(uninstall.exit_code, 0) << uninstall.process.standard_error();
        EXPECT_EQ(uninstall.process.standard_output(),
                  "Successfully uninstalled `vemtod` Windows service\n");
        EXPECT_FALSE(std::filesystem::exists(managers.unit_file()));
        std::vector<std::string> expected{"DisableUnitFiles", "Reload", "LoadUnit"};
        if (std::string(state) == "active") {
            expected.push_back("StopUnit");
        }
        EXPECT_EQ(managers.manager_calls(), expected) << state;
        EXPECT_EQ(managers.active_state(), "inactive");
    }
}

// ---- The service run: one daemon for the user logged on, as that user.

// The user the spawned daemons run as: `nobody`, which owns the daemon's home.
constexpr uid_t session_user = 65534;
// A display manager's system user, behind its greeter's session: `daemon`.
constexpr uid_t greeter_user = 1;

// Empty while the pid file is missing or does not begin with an integer, for example during a
// daemon's start-up or when the file holds "left behind".
std::optional<int> read_pid(const DaemonHome& home) {
    std::ifstream file(home.pid_file());
    int pid = 0;
    if (file >> pid) {
        return pid;
    }
    return std::nullopt;
}

// A pid counts as running while /proc has an entry for it, which includes a zombie that is not yet
// reaped.
bool process_runs(int pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Reads the real uid, the first number after "Uid:" in /proc/<pid>/status; stoul skips the tab
// before it and stops at the next one. For example, "Uid:\t65534\t65534\t65534\t65534" gives
// 65534. The result is empty once the process is gone.
std::optional<uid_t> process_user(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Uid:")) {
            return static_cast<uid_t>(std::stoul(line.substr(4)));
        }
    }
    return std::nullopt;
}

// The children file lists the main thread's child pids, each followed by a space. One child 4321
// reads "4321 " and no child reads "".
std::string children_of(pid_t pid) {
    return read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                     "/children");
}

class ServiceRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // Spawning the daemon as session_user needs root; without root the test is skipped rather
        // than failed.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "starting a daemon as another user needs root";
        }
        // The root gains full owner rights and search rights for others. Every entry below it, and
        // the root itself, become session_user's, so a daemon running as that user can use its
        // files.
        std::filesystem::permissions(home.root(), std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root())) {
            ASSERT_EQ(::chown(entry.path().c_str(), session_user, session_user), 0);
        }
        // recursive_directory_iterator does not yield the directory it starts from, so the root is
        // chowned separately.
        ASSERT_EQ(::chown(home.root().c_str(), session_user, session_user), 0);
    }

    // The service ends its daemons itself; SIGKILL would leave that to their parent-death signal.
    void TearDown() override {
        // A zero timeout only polls for an exit. A service still running is sent SIGTERM and must
        // then exit 0.
        if (service && !service->wait_exit(std::chrono::milliseconds(0))) {
            ::kill(service->pid(), SIGTERM);
            EXPECT_EQ(service->wait_exit(), 0) << service->standard_error();
        }
    }

    // Starts a service (again, once an earlier one has ended) and waits until it is ready.
    void start_service() {
        // Counting the READY=1 reports before the start lets a restarted service be told apart
        // from an earlier one whose report is still in the mock's list.
        const auto ready_before = reports("READY=1");
        service.emplace(home, DaemonProcess::config_arguments(home, {"-vv", "service", "run"}),
                        managers.environment());
        ASSERT_TRUE(eventually([&] { return reports("READY=1") > ready_before; }))
            << service->standard_error();
    }

    std::size_t reports(const std::string& status) {
        // The number of status reports the mock received that equal `status` exactly.
        return std::ranges::count(managers.status_reports(), status);
    }
    bool reported(const std::string& status) { return reports(status) > 0; }

    // Stops the service as `signal_number` asks and waits for its end.
    void stop_service(int signal_number = SIGTERM) {
        ASSERT_EQ(::kill(service->pid(), signal_number), 0);
        EXPECT_EQ(service->wait_exit(), 0) << service->standard_error();
    }

    // Whether the service logged "spawner code" with exactly `code`.
    bool logged_code(int code) const {
        // A match counts only when no digit follows it, so "spawner code 13" does not match inside
        // "spawner code 137".
        const std::string error = service->standard_error();
        const std::string line = "spawner code " + std::to_string(code);
        for (auto at = error.find(line); at != std::string::npos; at = error.find(line, at + 1)) {
            const auto after = at + line.size();
            if (after == error.size() || !std::isdigit(static_cast<unsigned char>(error[after]))) {
                return true;
            }
        }
        return false;
    }

    // The daemon that has written its pid file and runs, other than `previous`.
    std::optional<int> wait_daemon(std::optional<int> previous = std::nullopt) {
        // The result of eventually is not used; the pid read on its last try decides. No pid, or
        // one equal to `previous`, counts as no daemon started and records a failure.
        std::optional<int> pid;
        eventually([&] {
            pid = read_pid(home);
            return pid && pid != previous && process_runs(*pid);
        });
        if (pid && pid != previous) {
            return pid;
        }
        ADD_FAILURE() << "no daemon started\n" << service->standard_error();
        return std::nullopt;
    }

    DaemonHome home;
    MockedManagers managers;
    // Empty until start_service; emplace replaces a service that has already ended.
    std::optional<DaemonProcess> service;
};

TEST_F(ServiceRun, RunsADaemonForEachConsoleSessionUntilItIsStopped) {
    managers.add_session("c1", session_user, false);
    start_service();
    const auto first = wait_daemon();
    ASSERT_TRUE(first);
    EXPECT_EQ(process_user(*first), session_user);

    // Its session ends: the daemon ends, the service goes on.
    managers.remove_session("c1");
    EXPECT_TRUE(eventually([&] { return !process_runs(*first); }));
    // A 300 ms wait that ends without an exit shows the service outlived its daemon.
    EXPECT_FALSE(service->wait_exit(std::chrono::milliseconds(300)));

    // The next logon gets a daemon of its own.
    managers.add_session("c2", session_user, true);
    const auto second = wait_daemon(first);
    ASSERT_TRUE(second);

    ::kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->wait_exit(), 0) << service->standard_error();
    // SIGTERM to the service must also end the daemon it had spawned.
    EXPECT_FALSE(process_runs(*second));
    EXPECT_TRUE(reported("STOPPING=1"));
}

TEST_F(ServiceRun, EachDaemonEndsOnlyWithItsOwnSession) {
    managers.add_session("c1", session_user, false);
    start_service();
    const auto first = wait_daemon();
    ASSERT_TRUE(first);

    // A logon while a daemon runs starts nothing.
    managers.add_session("c2", session_user, true);
    // Its session ends and the next logon comes before that daemon is gone: the new daemon
    // starts once the old one has ended, and the old one's end stops nothing.
    managers.remove_session("c1");
    managers.add_session("c3", session_user, true);
    const auto second = wait_daemon(first);
    ASSERT_TRUE(second);
    EXPECT_FALSE(process_runs(*first));
    // The service's only child is the second daemon; the first has been reaped.
    EXPECT_EQ(children_of(service->pid()), std::to_string(*second) + " ");

    // A session without a daemon of its own ends: the daemon of c3 stays.
    managers.remove_session("c2");
    EXPECT_FALSE(service->wait_exit(std::chrono::milliseconds(300)));
    EXPECT_TRUE(process_runs(*second));
}

TEST_F(ServiceRun, StartsNoDaemonUntilSomeoneLogsOn) {
    managers.add_empty_console_seat();
    start_service();
    // A console seat with no session gives the service no child and no pid file.
    EXPECT_EQ(children_of(service->pid()), "");
    EXPECT_FALSE(std::filesystem::exists(home.pid_file()));

    managers.add_session("c7", session_user, true);
    const auto daemon = wait_daemon();
    ASSERT_TRUE(daemon);
    EXPECT_EQ(process_user(*daemon), session_user);
}

TEST_F(ServiceRun, StopsWhenItsDaemonShutsDownByItself) {
    managers.add_session("c1", session_user, false);
    start_service();
    const auto daemon = wait_daemon();
    ASSERT_TRUE(daemon);
    // The secret is written before the daemon listens.
    ASSERT_TRUE(eventually([&] { return listening_on(home.port()); }));
    auto client = Client::connect(home);
    ASSERT_NE(client, nullptr) << service->standard_error();
    client->request(shutdown_request("Graceful"));

    // A daemon that shuts itself down gracefully ends the service too, with exit 0 and a
    // STOPPING=1 report.
    EXPECT_EQ(service->wait_exit(), 0) << service->standard_error();
    EXPECT_TRUE(reported("STOPPING=1"));
    EXPECT_FALSE(process_runs(*daemon));
}

// The usual display-manager order: the greeter's session first, then the user's, then the
// greeter's ends. Only the user's session is anyone's to run a daemon for.
TEST_F(ServiceRun, TheUserGetsTheDaemonAndKeepsItWhenTheGreetersSessionEnds) {
    managers.add_empty_console_seat();
    start_service();
    managers.add_session("g1", greeter_user, true, "greeter");
    ASSERT_TRUE(service->wait_for_log("session g1 of class greeter is not a user's"))
        << service->standard_error();
    EXPECT_EQ(children_of(service->pid()), "");

    managers.add_session("c2", session_user, true);
    const auto daemon = wait_daemon();
    ASSERT_TRUE(daemon);
    EXPECT_EQ(process_user(*daemon), session_user);

    managers.remove_session("g1");
    // Waiting for the logoff to be handled makes the checks that follow see its outcome.
    ASSERT_TRUE(service->wait_for_log("event logoff")) << service->standard_error();
    EXPECT_FALSE(service->wait_exit(std::chrono::milliseconds(300)));
    EXPECT_TRUE(process_runs(*daemon));
    EXPECT_EQ(children_of(service->pid()), std::to_string(*daemon) + " ");
}

// A lock screen or a background session belongs to the very user a daemon would run for: only
// its class keeps it from getting one.
TEST_F(ServiceRun, AConsoleSessionWithNoUserBehindItGetsNoDaemon) {
    const struct {
        const char* id;
        const char* session_class;
        uid_t user;
    } sessions[] = {{"g1", "greeter", greeter_user},
                    {"l1", "lock-screen", session_user},
                    {"b1", "background", session_user}};
    for (const auto& [id, session_class, user] : sessions) {
        // Each session is added before a fresh start, so the service finds it at start-up, and
        // stop_service ends that service before the next round. Sessions from earlier rounds are
        // not removed.
        managers.add_session(id, user, false, session_class);
        start_service();
        ASSERT_TRUE(service->wait_for_log(std::string("session ") + id + " of class " +
                                          session_class + " is not a user's"))
            << service->standard_error();
        EXPECT_EQ(children_of(service->pid()), "") << session_class;
        EXPECT_FALSE(std::filesystem::exists(home.pid_file())) << session_class;
        stop_service();
    }
}

// In the foreground a Ctrl-C or a closed terminal, under the manager `systemctl kill -s INT`:
// each stops the service as the manager's stop does, and its daemon ends in order.
TEST_F(ServiceRun, EveryStopSignalEndsTheDaemonGracefully) {
    managers.add_session("c1", session_user, false);
    // Holds the last round's daemon pid, so wait_daemon does not mistake a stale reading of it for
    // the new daemon.
    std::optional<int> previous;
    for (const int signal_number : {SIGINT, SIGHUP, SIGQUIT, SIGTERM}) {
        start_service();
        const auto daemon = wait_daemon(previous);
        ASSERT_TRUE(daemon);
        // Its signal handlers are in place once it serves clients.
        ASSERT_TRUE(eventually([&] { return listening_on(home.port()); }));
        stop_service(signal_number);
        EXPECT_FALSE(process_runs(*daemon)) << ::strsignal(signal_number);
        // Only a daemon that ended in order removes its pid file.
        EXPECT_FALSE(std::filesystem::exists(home.pid_file())) << ::strsignal(signal_number);
        // "stop() killed" in the log shows that the service ended the daemon itself.
        EXPECT_NE(service->standard_error().find("stop() killed"), std::string::npos)
            << service->standard_error();
        previous = daemon;
    }
}

// Without the capabilities to change user and groups no logon could ever get a daemon: the
// service says why and ends at once. Root keeps its user id here and loses only the capabilities.
TEST(ServiceRunWithoutPrivileges, ReportsStoppedAndEndsWithTheReason) {
    DaemonHome home;
    MockedManagers managers;
    managers.add_session("c1", session_user, false);
    // The test is not a ServiceRun test, so it also runs without root. As root, setpriv first
    // drops the inheritable and bounding capability sets and then runs the daemon binary;
    // otherwise the binary runs directly.
    std::filesystem::path program = daemon_binary();
    auto arguments = DaemonProcess::config_arguments(home, {"service", "run"});
    if (::geteuid() == 0) {
        arguments.insert(arguments.begin(),
                         {"--inh-caps=-all", "--bounding-set=-all", "--", program.string()});
        program = "/usr/bin/setpriv";
    }
    DaemonProcess service(home, program, arguments, managers.environment());
    EXPECT_EQ(service.wait_exit(), 1) << service.standard_error();
    EXPECT_NE(service.standard_error().find(
                  "failed to set privileges: Operation not permitted (os error 1)"),
              std::string::npos)
        << service.standard_error();
    // STOPPING=1 is the only report; no READY=1 is ever sent.
    EXPECT_EQ(managers.status_reports(), std::vector<std::string>{"STOPPING=1"});
    EXPECT_FALSE(std::filesystem::exists(home.pid_file()));
}

TEST_F(ServiceRun, TheEndOfADaemonIsLoggedWithItsExitCode) {
    managers.add_session("c1", session_user, false);

    // Killed from outside: 128 + the signal.
    start_service();
    const auto killed = wait_daemon();
    ASSERT_TRUE(killed);
    ::kill(*killed, SIGKILL);
    EXPECT_EQ(service->wait_exit(), 0) << service->standard_error();
    // SIGKILL is 9, so the expected code is 137.
    EXPECT_TRUE(logged_code(128 + SIGKILL)) << service->standard_error();
    EXPECT_NE(service->standard_error().find("spawner wait()"), std::string::npos);

    // Failing at start-up: the pid file it left behind is not a number.
    vemto_test::write_file(home.pid_file(), "left behind");
    start_service();
    EXPECT_EQ(service->wait_exit(), 0) << service->standard_error();
    EXPECT_TRUE(logged_code(1)) << service->standard_error();
    EXPECT_NE(service->standard_error().find("Failed to parse PID from file"), std::string::npos)
        << service->standard_error();
}

}  // namespace
}  // namespace vemto::e2e
