#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vemto::e2e {

// A private system bus with mocked service and login managers (python3-dbusmock's systemd and
// logind templates), a unit directory and a socket that receives the service's status reports.
// Everything it starts ends with it.
class MockedManagers {
  public:
    MockedManagers();
    ~MockedManagers();
    MockedManagers(const MockedManagers&) = delete;
    MockedManagers& operator=(const MockedManagers&) = delete;

    // The variables that point vemtod at all of it.
    std::map<std::string, std::string> environment() const;

    std::filesystem::path unit_file() const { return directory_ / "units" / "vemtod.service"; }

    // Runs Python code with `systemd`, `logind` (the managers' main objects), `bus` and `MOCK`
    // (the mock interface's name) at hand; returns what it printed.
    std::string python(const std::string& code) const;

    // The mocked systemd knows the unit, in `active_state` (and `load_state`, as for a unit
    // without a unit file); the calls seen so far are forgotten.
    void set_unit_state(const std::string& active_state,
                        const std::string& load_state = "loaded") const;
    std::string active_state() const;
    // The names of the manager methods called so far, in order.
    std::vector<std::string> manager_calls() const;

    // A session of `uid` on seat0, which becomes the seat's active one; `announce` sends the
    // login manager's SessionNew for it. `session_class` is logind's: "user", "greeter", ...
    void add_session(const std::string& id, uid_t uid, bool announce,
                     const std::string& session_class = "user") const;
    // The session ends, with the login manager's SessionRemoved.
    void remove_session(const std::string& id) const;
    // seat0 exists with no one logged on.
    void add_empty_console_seat() const;

    // The status reports received so far ("READY=1", ...), one a datagram.
    std::vector<std::string> status_reports();

  private:
    vemto_test::TempDir directory_;
    std::string address_;
    int notify_socket_ = -1;
    std::vector<std::string> reports_;
    std::vector<pid_t> processes_;
};

}  // namespace vemto::e2e
