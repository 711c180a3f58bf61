#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/support/client.hpp"
#include "e2e/support/daemon.hpp"

namespace vemto::e2e {

// A daemon started in its own home, listening when the test body begins.
struct RunningDaemon {
    explicit RunningDaemon(std::vector<std::string> extra_arguments = {},
                           const std::map<std::string, std::string>& environment = {})
        : home(),
          process(home, DaemonProcess::config_arguments(home, std::move(extra_arguments)),
                  environment) {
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
};

}  // namespace vemto::e2e
