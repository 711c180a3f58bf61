#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/running_daemon.hpp"
#include "e2e/support/control_requests.hpp"
#include "e2e/support/process_readings.hpp"
#include "e2e/support/group_log_requests.hpp"
#include "support/snappy_decoder.hpp"

namespace vemto::e2e {
namespace {

using vemto_lib::cbor::Value;

std::uint64_t added_task_id(const Value& response) {
    const auto* id = field(response_body(response), "task_id");
    const auto* integer =
        id != nullptr ? std::get_if<vemto_lib::cbor::Integer>(&id->data) : nullptr;
    return integer != nullptr ? integer->argument : ~0ull;
}

// A command that waits until the file `name` appears in the tasks' working directory.
std::string waiting_for(std::string_view name) {
    return fmt::format("while [ ! -e {} ]; do sleep 0.05; done", name);
}

struct GroupLogFollow : ::testing::Test {
    std::uint64_t add(std::string_view command, const AddOptions& options = {}) {
        auto answer = client->request(add_request(command, daemon.home.root(), options));
        EXPECT_TRUE(answer);
        return answer ? added_task_id(*answer) : ~0ull;
    }
    Value request(const Bytes& payload) {
        auto answer = client->request(payload);
        EXPECT_TRUE(answer) << daemon.process.standard_error();
        return answer.value_or(Value{});
    }
    std::string status_of(std::uint64_t id) { return task_status(request(status_request()), id); }
    // The next answer of a follow.
    // A follower looks once a second, and on a busy machine a few of its rounds may pass before
    // the task has written what is awaited: the wait only ends a hung run.
    Value next_answer() {
        auto frame = client->receive_frame(std::chrono::seconds(30));
        EXPECT_TRUE(frame) << daemon.process.standard_error();
        return frame ? decode_answer(*frame).value_or(Value{}) : Value{};
    }
    // The output a Stream answer carries for task `id`; the answer's kind when it is no Stream.
    static std::string streamed_text(const Value& answer, std::uint64_t id) {
        const Value* logs = field(response_body(answer), "logs");
        const Value* text = logs != nullptr ? entry(*logs, id) : nullptr;
        return text != nullptr ? text_of(*text) : response_kind(answer);
    }
    void release(std::string_view name) {
        vemto_test::write_file(daemon.home.root() / name, "");
    }

    RunningDaemon daemon;
    std::unique_ptr<Client> client = daemon.connect();
};

TEST_F(GroupLogFollow, GroupsAreAddedListedRemovedAndTheirLimitAppliesAtTheNextPass) {
    EXPECT_EQ(response_text(request(group_add_request("limited", 1))),
              "New group \"limited\" has been created");
    EXPECT_EQ(response_text(request(group_add_request("spare", std::nullopt))),
              "New group \"spare\" has been created");
    const Value listed = request(group_list_request());
    ASSERT_EQ(response_kind(listed), "Group");
    const Value* groups = field(response_body(listed), "groups");
    ASSERT_NE(groups, nullptr);
    for (const char* name : {"default", "limited", "spare"}) {
        EXPECT_NE(field(*groups, name), nullptr) << name;
    }

    const auto first = add(waiting_for("release"), {.group = "limited"});
    const auto second = add(waiting_for("release"), {.group = "limited"});
    ASSERT_TRUE(eventually([&] { return status_of(first) == "Running"; }));
    EXPECT_EQ(status_of(second), "Queued");
    EXPECT_EQ(response_text(request(parallel_request("limited", 2))),
              "Parallel tasks setting for group \"limited\" adjusted");
    EXPECT_TRUE(eventually([&] { return status_of(second) == "Running"; }));

    EXPECT_EQ(response_text(request(group_remove_request("limited"))),
              "You cannot remove a group, if there're still tasks in it.");
    EXPECT_EQ(response_text(request(group_remove_request("default"))),
              "You cannot delete the default group");
    EXPECT_EQ(response_text(request(group_remove_request("spare"))),
              "Group \"spare\" has been removed");
    const Value after = request(group_list_request());
    EXPECT_EQ(field(*field(response_body(after), "groups"), "spare"), nullptr);
    release("release");
    daemon.wait_until_done(*client, second);
}

TEST_F(GroupLogFollow, EnvSetsAndUnsetsAVariableOfAWaitingTask) {
    const auto id = add("true", {.stashed = true});
    EXPECT_EQ(response_text(request(env_set_request(id, "COLOUR", "blue"))),
              "Environment variable set.");
    // The variable's value in a Status answer; empty when the task has no such variable.
    const auto colour = [&] {
        const Value status = request(status_request());
        const Value* task = entry(*field(response_body(status), "tasks"), id);
        const Value* envs = task != nullptr ? field(*task, "envs") : nullptr;
        const Value* value = envs != nullptr ? field(*envs, "COLOUR") : nullptr;
        return value != nullptr ? text_of(*value) : std::string();
    };
    EXPECT_EQ(colour(), "blue");

    EXPECT_EQ(response_text(request(env_unset_request(id, "COLOUR"))),
              "Environment variable unset.");
    EXPECT_EQ(colour(), "");
    const Value again = request(env_unset_request(id, "COLOUR"));
    EXPECT_EQ(response_kind(again), "Failure");
    EXPECT_EQ(response_text(again), "No environment variable with key 'COLOUR' found.");
}

TEST_F(GroupLogFollow, LogSendsTheWholeOutputOrItsLastLinesCompressed) {
    const auto done = add("printf 'one\\ntwo\\nthree\\n'");
    const auto stashed = add("true", {.stashed = true});
    daemon.wait_until_done(*client, done);

    const auto output_of = [](const Value& log, std::uint64_t id) {
        const Value* task_log = entry(response_body(log), id);
        const Value* output = task_log != nullptr ? field(*task_log, "output") : nullptr;
        // Clients get the compressed bytes as a list of numbers.
        const auto* numbers =
            output != nullptr ? std::get_if<vemto_lib::cbor::Array>(&output->data) : nullptr;
        if (numbers == nullptr) {
            return std::optional<std::string>();
        }
        std::vector<std::uint8_t> bytes;
        for (const Value& number : *numbers) {
            bytes.push_back(
                static_cast<std::uint8_t>(std::get<vemto_lib::cbor::Integer>(number.data).argument));
        }
        return std::optional(vemto_test::decode_snappy_frames(bytes));
    };
    const auto complete = [](const Value& log, std::uint64_t id) {
        const Value* flag = field(*entry(response_body(log), id), "output_complete");
        return flag != nullptr && std::get<bool>(flag->data);
    };

    const Value whole = request(log_request(std::nullopt, true, std::nullopt));
    ASSERT_EQ(response_kind(whole), "Log");
    EXPECT_EQ(output_of(whole, done), "one\ntwo\nthree\n");
    EXPECT_TRUE(complete(whole, done));
    // A task that never ran has no log yet; the others are still answered.
    EXPECT_EQ(output_of(whole, stashed), std::nullopt);
    EXPECT_TRUE(complete(whole, stashed));

    const Value last = request(log_request(std::vector<std::uint64_t>{done}, true, 2));
    EXPECT_EQ(output_of(last, done), "two\nthree\n");
    EXPECT_FALSE(complete(last, done));
    EXPECT_EQ(entry(response_body(last), stashed), nullptr);
}

TEST_F(GroupLogFollow, AFollowReceivesTheOutputAsItGrowsAndThenClose) {
    const auto id = add(fmt::format("echo first; {}; echo second", waiting_for("go")));
    ASSERT_TRUE(client->send_frame(stream_request(id, std::nullopt)));

    EXPECT_EQ(streamed_text(next_answer(), id), "first\n");
    // Another client is served while this one follows.
    auto other = daemon.connect();
    ASSERT_TRUE(other->request(status_request()));
    release("go");
    EXPECT_EQ(streamed_text(next_answer(), id), "second\n");
    EXPECT_EQ(response_kind(next_answer()), "Close");
    // The connection goes on with the next request.
    EXPECT_EQ(response_kind(request(status_request())), "Status");
}

TEST_F(GroupLogFollow, AFollowAcrossARestartInPlaceReceivesTheNewRunsOutput) {
    const auto id = add(fmt::format("echo first run, long output; {}", waiting_for("go")));
    ASSERT_TRUE(client->send_frame(stream_request(id, std::nullopt)));
    EXPECT_EQ(streamed_text(next_answer(), id), "first run, long output\n");

    // The run ends and the next one begins in place, with a log shorter than what was read of the
    // first. The follower looks once a second: on a busy machine it may find the first run ended
    // before the restart and end itself, which is right too (the unit tests hold it between the
    // two). When it sees the new run, it sends that run's log from its beginning.
    auto other = daemon.connect();
    release("go");
    daemon.wait_until_done(*other, id);
    const auto restarted = other->request(restart_request(
        {{id, fmt::format("echo 2nd; {}", waiting_for("again")), daemon.home.root()}}, true,
        false));
    ASSERT_TRUE(restarted);
    ASSERT_EQ(response_kind(*restarted), "Success") << response_text(*restarted);

    const auto answer = next_answer();
    release("again");
    if (response_kind(answer) == "Close") {
        return;
    }
    EXPECT_EQ(streamed_text(answer, id), "2nd\n");
    EXPECT_EQ(response_kind(next_answer()), "Close");
}

TEST_F(GroupLogFollow, FollowersWhoseClientsLeftReleaseTheirConnections) {
    const auto id = add("true", {.stashed = true});
    const auto open_descriptors = [this] {
        const auto folder = "/proc/" + std::to_string(daemon.process.pid()) + "/fd";
        return std::distance(std::filesystem::directory_iterator(folder),
                             std::filesystem::directory_iterator());
    };
    const auto before = open_descriptors();
    for (int follower = 0; follower < 30; ++follower) {
        auto leaving = daemon.connect();
        ASSERT_TRUE(leaving->send_frame(stream_request(id, std::nullopt)));
    }
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; }))
        << open_descriptors() << " descriptors, " << before << " before";
    // The task is still there to be followed by a client that stays.
    EXPECT_EQ(status_of(id), "Stashed");
}

// Nothing more to send and nothing read from the client: only the follower's look at its
// client's end of the connection lets the connection go.
TEST_F(GroupLogFollow, AFollowerOfASilentRunningTaskReleasesItsConnectionOnceItsClientLeaves) {
    const auto id = add("echo ready; sleep 60");
    const pid_t pid = daemon.process.pid();
    const auto sockets_before = open_sockets(pid);
    auto leaving = daemon.connect();
    ASSERT_TRUE(leaving->send_frame(stream_request(id, std::nullopt)));
    const auto first = leaving->receive_frame();
    ASSERT_TRUE(first);
    ASSERT_EQ(streamed_text(decode_answer(*first).value_or(Value{}), id), "ready\n");
    EXPECT_EQ(open_sockets(pid), sockets_before + 1);

    leaving.reset();
    EXPECT_TRUE(eventually([&] { return open_sockets(pid) == sockets_before; }))
        << open_sockets(pid) - sockets_before << " sockets left";
    EXPECT_EQ(status_of(id), "Running");
}

}  // namespace
}  // namespace vemto::e2e
