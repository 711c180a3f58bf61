#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/support/client.hpp"
#include "e2e/support/daemon.hpp"

namespace vemto::e2e {

// A daemon started in its own home, listening when the test body begins. A `launcher` (a program
// and its first arguments, such as prlimit and a limit) runs the daemon given after them.
struct RunningDaemon {
    explicit RunningDaemon(std::vector<std::string> extra_arguments = {},
                           const std::map<std::string, std::string>& environment = {},
                           const std::vector<std::string>& launcher = {})
        : home(),
          process(home,
                  launcher.empty() ? daemon_binary() : std::filesystem::path(launcher.front()),
                  launched_arguments(home, launcher, std::move(extra_arguments)), environment) {
        EXPECT_TRUE(process.wait_listening()) << process.standard_error();
    }

    // A client past the handshake; fails the test when the handshake fails.
    std::unique_ptr<Client> connect() {
        auto client = Client::connect(home);
        EXPECT_NE(client, nullptr) << process.standard_error();
        return client;
    }

    // Polls Status until task `id` is Done, and returns that Status answer.
    vemto_lib::cbor::Value wait_until_done(Client& client, std::uint64_t id) {
        std::optional<vemto_lib::cbor::Value> status;
        EXPECT_TRUE(eventually([&] {
            status = client.request(status_request());
            return status && task_status(*status, id) == "Done";
        })) << process.standard_error();
        return status.value_or(vemto_lib::cbor::Value{});
    }

    DaemonHome home;
    DaemonProcess process;

  private:
    static std::vector<std::string> launched_arguments(const DaemonHome& home,
                                                       const std::vector<std::string>& launcher,
                                                       std::vector<std::string> extra_arguments) {
        auto daemon_arguments = DaemonProcess::config_arguments(home, std::move(extra_arguments));
        if (launcher.empty()) {
            return daemon_arguments;
        }
        std::vector<std::string> arguments(launcher.begin() + 1, launcher.end());
        arguments.push_back(daemon_binary().string());
        arguments.insert(arguments.end(), daemon_arguments.begin(), daemon_arguments.end());
        return arguments;
    }
};

}  // namespace vemto::e2e
