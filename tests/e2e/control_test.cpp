/*
 * Drives a running daemon through client connections and checks what control requests do to tasks
 * and groups. The requests covered are pause and start, kill by task, group or everything,
 * signals, restart, reset, sending input, delayed enqueue, and a dependency chain with a callback.
 * Each test starts its own daemon and adds tasks through Control, which counts ids up from zero in
 * the order of adds. The tests poll status until a task reaches an expected state, then check
 * answer texts, task and group statuses, log files and the task's processes. The Send tests also
 * watch the daemon's threads, sockets and memory while writes wait on full pipes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "e2e/running_daemon.hpp"
#include "e2e/support/control_requests.hpp"
#include "e2e/support/flood.hpp"
#include "e2e/support/process_readings.hpp"
#include "support/process_fixtures.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto::e2e {
namespace {

using vemto_lib::cbor::Value;
using vemto_test::read_file;

// Turns a brace list into the vector of ids the request builders take, so a call can read ids({0,
// 1}).
std::vector<std::uint64_t> ids(std::initializer_list<std::uint64_t> list) {
    return list;
}

// Walks body, groups, the named group, then status, and stops at the first missing level. It
// returns an empty string when any level is absent, so tests compare against a status name or ""
// alike.
std::string group_status(const Value& status_response, std::string_view name) {
    const Value* groups = field(response_body(status_response), "groups");
    const Value* group = groups != nullptr ? field(*groups, name) : nullptr;
    const Value* status = group != nullptr ? field(*group, "status") : nullptr;
    return status != nullptr ? text_of(*status) : std::string();
}

// A connected client of a running daemon, with the helpers these tests share.
struct Control {
    explicit Control(RunningDaemon& daemon) : daemon(daemon), client(daemon.connect()) {}

    // Joins kind and text as "Kind: text", e.g. "Success: Tasks have been paused: 0", or gives "no
    // answer", so each test compares a whole answer as one string.
    std::string answer(const Bytes& request) {
        auto response = client->request(request);
        return response ? response_kind(*response) + ": " + response_text(*response)
                        : std::string("no answer");
    }

    // The returned id is only what the daemon is expected to assign. next_id goes up on every
    // call, even when the add is refused, because the check is an EXPECT and does not stop the
    // test. Ids therefore stay in step with add calls as long as every add succeeds.
    std::uint64_t add(const std::string& command, const AddOptions& options = {}) {
        auto response = client->request(add_request(command, daemon.home.root(), options));
        EXPECT_TRUE(response && response_kind(*response) == "AddedTask");
        return next_id++;
    }

    // An empty Value on no answer makes later lookups yield "" instead of failing.
    Value status() { return client->request(status_request()).value_or(Value{}); }

    // Polls full status until the task shows the expected status. Passing "" waits for the task to
    // disappear.
    bool task_becomes(std::uint64_t id, const std::string& expected) {
        return eventually([&] { return task_status(status(), id) == expected; });
    }

    std::filesystem::path file(const std::string& name) const { return daemon.home.root() / name; }

    RunningDaemon& daemon;
    std::unique_ptr<Client> client;
    // Tests rewind this to 0 when the daemon starts numbering again after a reset.
    std::uint64_t next_id = 0;
};

TEST(Control, PauseStopsTheWholeTreeUnlessAskedToWaitAndStartResumesIt) {
    RunningDaemon daemon;
    Control control(daemon);
    // The shell writes the pid of its background sleep to "child", so the test can watch a
    // grandchild and not only the task's own shell.
    control.add("sleep 30 & echo $! > child; wait");
    ASSERT_TRUE(control.task_becomes(0, "Running"));
    // The file can exist before the pid is written into it, so wait for content before parsing.
    ASSERT_TRUE(eventually([&] { return !read_file(control.file("child")).empty(); }));
    const int child = std::stoi(read_file(control.file("child")));

    EXPECT_EQ(control.answer(pause_request(ids({0}), false)), "Success: Tasks have been paused: 0");
    EXPECT_EQ(task_status(control.status(), 0), "Paused");
    // 'T' is the kernel's stopped state. A pause that stopped only the shell would leave the sleep
    // in another state.
    EXPECT_TRUE(eventually([&] { return test::process_state(child) == 'T'; }));

    EXPECT_EQ(control.answer(start_request(ids({0}))),
              "Success: Tasks have been started/resumed: 0");
    EXPECT_EQ(task_status(control.status(), 0), "Running");
    EXPECT_TRUE(eventually([&] { return test::process_state(child) != 'T'; }));

    // The second argument asks the pause to wait. The group is marked Paused while its running
    // task goes on, which the next three checks confirm.
    EXPECT_EQ(control.answer(pause_request(std::string("default"), true)),
              "Success: Group \"default\" is being paused.");
    const auto status = control.status();
    EXPECT_EQ(group_status(status, "default"), "Paused");
    EXPECT_EQ(task_status(status, 0), "Running");
    EXPECT_NE(test::process_state(child), 'T');
}

TEST(Control, KillOneTaskAGroupWithQueuedTasksAndEverything) {
    RunningDaemon daemon;
    Control control(daemon);
    control.add("sleep 30");
    control.add("sleep 30");
    ASSERT_TRUE(control.task_becomes(0, "Running"));

    // Task 1 is still queued behind 0, so only 0 can be killed and 1 is listed as failed.
    EXPECT_EQ(control.answer(kill_request(ids({0, 1}))),
              "Success: Tasks are being killed: 0\nThe command failed for tasks: 1");
    // The default group runs one task at a time, so 1 starting shows that the kill of 0 has
    // finished.
    ASSERT_TRUE(control.task_becomes(1, "Running"));
    EXPECT_EQ(task_result(control.status(), 0), "Failed");

    control.add("sleep 30");
    // A group kill also pauses the group. Task 2, queued before the kill, therefore stays queued
    // after 1 is done.
    EXPECT_EQ(control.answer(kill_request(std::string("default"))),
              "Success: All tasks of group \"default\" are being killed. The group will also be "
              "paused!!!");
    ASSERT_TRUE(control.task_becomes(1, "Done"));
    auto status = control.status();
    EXPECT_EQ(group_status(status, "default"), "Paused");
    EXPECT_EQ(task_status(status, 2), "Queued");

    // Resuming all groups lets 2 run. The global kill that follows ends 2 and pauses again,
    // leaving 3 queued.
    EXPECT_EQ(control.answer(start_request(AllTasks{})), "Success: All groups are being resumed.");
    ASSERT_TRUE(control.task_becomes(2, "Running"));
    control.add("sleep 30");
    EXPECT_EQ(control.answer(kill_request(AllTasks{})),
              "Success: All tasks are being killed. All groups will be paused!!!");
    ASSERT_TRUE(control.task_becomes(2, "Done"));
    status = control.status();
    EXPECT_EQ(task_result(status, 2), "Failed");
    EXPECT_EQ(task_status(status, 3), "Queued");
    EXPECT_EQ(group_status(status, "default"), "Paused");
}

TEST(Control, SigTermReachesATaskThatTrapsIt) {
    RunningDaemon daemon;
    Control control(daemon);
    // The task prints "ready" only after its trap is set, and the test waits for that line so the
    // signal cannot arrive earlier. Catching TERM makes it print "caught" and exit 7.
    control.add("trap 'echo caught; exit 7' TERM; echo ready; sleep 30 & wait");
    ASSERT_TRUE(eventually([&] { return read_file(daemon.home.task_log(0)) == "ready\n"; }));
    EXPECT_EQ(control.answer(kill_request(ids({0}), "SigTerm")),
              "Success: Tasks are being killed: 0");
    ASSERT_TRUE(control.task_becomes(0, "Done"));
    // The trap handled the signal, but exit code 7 still makes the result Failed. The "caught"
    // line proves the TERM itself reached the shell.
    EXPECT_EQ(task_result(control.status(), 0), "Failed");
    EXPECT_EQ(read_file(daemon.home.task_log(0)), "ready\ncaught\n");
}

TEST(Control, RestartInPlaceStashedOrStartedAtOnce) {
    RunningDaemon daemon;
    Control control(daemon);
    control.add("exit 1");
    ASSERT_TRUE(control.task_becomes(0, "Done"));
    const auto root = daemon.home.root();
    // With these flags the restarted task is stashed instead of queued.
    EXPECT_EQ(control.answer(restart_request({{0, "echo again", root}}, false, true)),
              "Success: Tasks has restarted: 0");
    EXPECT_EQ(task_status(control.status(), 0), "Stashed");
    // The flags the other way round are refused while task 0 is stashed.
    EXPECT_EQ(control.answer(restart_request({{0, "echo again", root}}, true, false)),
              "Failure: The command failed for tasks: 0");
    // Starting the stashed task runs it with its new command.
    EXPECT_EQ(control.answer(start_request(ids({0}))),
              "Success: Tasks have been started/resumed: 0");
    ASSERT_TRUE(control.task_becomes(0, "Done"));
    // With both flags set the task runs again at once. Its log then holds only "third\n", so a
    // restart in place replaces the earlier output.
    EXPECT_EQ(control.answer(restart_request({{0, "echo third", root}}, true, true)),
              "Success: Tasks has restarted: 0");
    const auto status = daemon.wait_until_done(*control.client, 0);
    EXPECT_EQ(task_result(status, 0), "Success");
    EXPECT_EQ(read_file(daemon.home.task_log(0)), "third\n");
}

TEST(Control, ResetRemovesTheGroupsTasksAndTheirLogs) {
    RunningDaemon daemon;
    Control control(daemon);
    control.add("echo first");
    ASSERT_TRUE(control.task_becomes(0, "Done"));
    control.add("echo running; sleep 30");
    control.add("true");
    ASSERT_TRUE(control.task_becomes(1, "Running"));

    // A reset naming an unknown group is refused before anything is removed.
    EXPECT_EQ(control.answer(reset_request(std::vector<std::string>{"nope"})),
              "Failure: Group 'nope' doesn't exist.");
    EXPECT_EQ(control.answer(reset_request(std::vector<std::string>{"default"})),
              "Success: Everything is being reset right now.");
    // Task 0 vanishing marks the reset as done before the remaining checks. The running task 1 and
    // the queued task 2 go with it, and their logs are deleted.
    ASSERT_TRUE(control.task_becomes(0, ""));
    auto status = control.status();
    EXPECT_EQ(task_status(status, 1), "");
    EXPECT_EQ(task_status(status, 2), "");
    EXPECT_EQ(group_status(status, "default"), "Running");
    EXPECT_FALSE(std::filesystem::exists(daemon.home.task_log(0)));
    EXPECT_FALSE(std::filesystem::exists(daemon.home.task_log(1)));

    // After the reset the daemon numbers from 0 again, as the new task 0's log shows, so the
    // helper's counter is rewound to match.
    control.next_id = 0;
    control.add("echo new");
    control.add("sleep 30", {.stashed = true});
    ASSERT_TRUE(control.task_becomes(0, "Done"));
    EXPECT_EQ(read_file(daemon.home.task_log(0)), "new\n");
    EXPECT_EQ(control.answer(reset_request()), "Success: Everything is being reset right now.");
    // A reset with no groups also removes the stashed task 1, not only finished ones.
    ASSERT_TRUE(control.task_becomes(1, ""));
    EXPECT_EQ(task_status(control.status(), 0), "");
}

TEST(Control, SendDeliversLargeInputsWholeAndNeverHoldsUpOtherClients) {
    RunningDaemon daemon;
    Control control(daemon);
    control.add("cat > received");
    ASSERT_TRUE(control.task_becomes(0, "Running"));
    // The input is 1 MiB of 'x' with a letter every 997 bytes, so a lost, doubled or reordered
    // chunk changes the content. For example, at i = 997, 997 % 26 = 9 gives 'j'.
    std::string input(1 << 20, 'x');
    for (std::size_t i = 0; i < input.size(); i += 997) {
        input[i] = static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(control.answer(send_request(0, input)),
              "Success: Message is being send to the process.");
    EXPECT_TRUE(eventually([&] { return read_file(control.file("received")) == input; }))
        << read_file(control.file("received")).size();

    // A task that reads a little, then never again: the Send waits on a full pipe while other
    // clients are served.
    control.add("head -c 10 > started; sleep 30", {.start_immediately = true});
    ASSERT_TRUE(control.task_becomes(1, "Running"));
    // Only the frame is sent here. The answer comes when the write ends, and that happens only
    // once the task dies.
    ASSERT_TRUE(control.client->send_frame(send_request(1, input)));
    // head has read its 10 bytes and the task never reads again, so the 1 MiB Send is now stuck on
    // a full pipe.
    ASSERT_TRUE(eventually([&] { return read_file(control.file("started")).size() == 10; }));
    auto other = daemon.connect();
    // The status round trip of a second client is timed while the Send waits. The time is recorded
    // as a property, not asserted.
    const auto asked = std::chrono::steady_clock::now();
    auto status = other->request(status_request());
    const auto waited = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(status);
    EXPECT_EQ(task_status(*status, 1), "Running");
    ::testing::Test::RecordProperty(
        "status_while_send_blocks_us",
        static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(waited).count()));
    // The Send was still writing all along: only the end of the task ends it, with a failure.
    EXPECT_EQ(Control(daemon).answer(kill_request(ids({1}))), "Success: Tasks are being killed: 1");
    // The kill went through a fresh connection because this client is still waiting for its Send's
    // answer. Ending the task breaks the pipe, and only then does that answer arrive here.
    auto answer = control.client->receive_frame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(response_text(decode_answer(*answer).value_or(Value{})),
              "Failed to send input to task 1 with err Broken pipe (os error 32)");
}

TEST(Control, PendingSendsHoldNoThreadAndEndWithTheirClients) {
    // 200 clients need more descriptors than a default limit may allow.
    raise_descriptor_limit();
    RunningDaemon daemon;
    Control control(daemon);
    // Outlives the test however long 200 handshakes take on a busy machine; it ends with the
    // daemon.
    control.add("sleep 3600");
    ASSERT_TRUE(control.task_becomes(0, "Running"));
    const pid_t pid = daemon.process.pid();
    // Baselines are taken with one task running and before any sender connects.
    const auto threads_before = thread_count(pid);
    const std::size_t sockets_before = open_sockets(pid);

    constexpr std::size_t pending = 200;
    std::vector<std::unique_ptr<Client>> senders;
    for (std::size_t index = 0; index < pending; ++index) {
        senders.push_back(daemon.connect());
        ASSERT_NE(senders.back(), nullptr);
    }
    // Memory is measured after the 200 connects, so the later reading isolates the waiting Sends.
    const auto resident_before = resident_bytes(pid);
    // The first fills the pipe; the others wait for their turn.
    for (std::size_t index = 0; index < pending; ++index) {
        const std::string input(index == 0 ? 100'000 : 1'000, 'x');
        ASSERT_TRUE(senders[index]->send_frame(send_request(0, input)));
    }
    // Each waiting Send keeps its socket open, so the count settles at the baseline plus 200.
    EXPECT_TRUE(eventually([&] { return open_sockets(pid) == sockets_before + pending; }));
    EXPECT_EQ(response_kind(control.status()), "Status");
    // An unchanged thread count shows the waiting Sends take no thread each, while status is still
    // served.
    EXPECT_EQ(thread_count(pid), threads_before);
    const auto resident_during = resident_bytes(pid);

    // Dropping the clients must close all 200 sockets on the daemon side and leave the task
    // running.
    senders.clear();
    EXPECT_TRUE(eventually([&] { return open_sockets(pid) == sockets_before; }))
        << open_sockets(pid) - sockets_before << " sockets left";
    EXPECT_EQ(thread_count(pid), threads_before);
    EXPECT_EQ(task_status(control.status(), 0), "Running");
    std::cout << pending << " pending Sends: threads " << threads_before.value_or(0)
              << " before and while they wait; resident set with their clients connected "
              << mebibytes(resident_before) << ", while the Sends wait "
              << mebibytes(resident_during) << "\n";
}

TEST(Control, ADelayedTaskEntersTheQueueAtItsTime) {
    RunningDaemon daemon;
    Control control(daemon);
    // The enqueue time is two whole seconds from now, with no fraction.
    const auto at = vemto_lib::time::DateTime::from_unix(
        vemto_lib::time::DateTime::now().unix_seconds() + 2, 0, 0);
    control.add("true", {.enqueue_at = at.to_rfc3339()});
    // Until its time the task is reported as Stashed.
    EXPECT_EQ(task_status(control.status(), 0), "Stashed");
    ASSERT_TRUE(control.task_becomes(0, "Done"));
    // The task cannot have finished before its enqueue time.
    EXPECT_GE(vemto_lib::time::DateTime::now().unix_seconds(), at.unix_seconds());
}

TEST(Control, EnqueueTimesAtTheEndsOfTheCalendarKeepTheDaemonServing) {
    RunningDaemon daemon;
    Control control(daemon);
    const std::pair<const char*, const char*> cases[] = {
        {"2262-04-11T23:47:17Z", "Stashed"},
        {"9999-12-31T23:59:59.999999999-23:59", "Stashed"},
        {"0001-01-01T00:00:00+23:59", "Done"},
        {"1970-01-01T00:00:00Z", "Done"},
    };
    for (const auto& [at, expected] : cases) {
        // Ids 0 to 3 follow the order of the cases, which the final loop relies on.
        control.add("true", {.enqueue_at = at});
    }
    // The past ones ran, so passes went on after the far times were seen.
    ASSERT_TRUE(control.task_becomes(3, "Done")) << daemon.process.standard_error();
    ASSERT_TRUE(control.task_becomes(2, "Done"));
    std::uint64_t id = 0;
    for (const auto& [at, expected] : cases) {
        // Each case takes a fresh status, and the time is printed on failure.
        EXPECT_EQ(task_status(control.status(), id++), expected) << at;
    }
    // wait_exit returning false means the daemon is still alive a second after handling the
    // extreme times.
    EXPECT_FALSE(daemon.process.wait_exit(1s)) << daemon.process.standard_error();
}

// A daemon whose callback appends each task's id, result and output to a file.
struct CallbackDaemon {
    CallbackDaemon() {
        // The callback settings are appended to the config before the process starts, so the
        // daemon starts with them.
        std::ofstream(home.config_file(), std::ios::app)
            << "daemon:\n  callback_log_lines: 1\n  callback: 'echo {{ id }} {{ result }} "
               "{{ output }} >> "
            << (home.root() / "callbacks").string() << "'\n";
        process.emplace(home, DaemonProcess::config_arguments(home));
        EXPECT_TRUE(process->wait_listening()) << process->standard_error();
    }

    DaemonHome home;
    // Optional so the process is built in the constructor body, after the config has been written.
    std::optional<DaemonProcess> process;
};

TEST(Control, ADependencyChainFailsLinkByLinkWithCallbacksAndNoInjectedCommand) {
    CallbackDaemon daemon;
    auto client = Client::connect(daemon.home);
    ASSERT_TRUE(client);
    const auto pwned = daemon.home.root() / "pwned";
    const auto root = daemon.home.root();
    // The output holds a quote, a command and a comment sign. Pasted as raw text into the
    // callback's shell line, it would run the touch and create the file checked at the end.
    const std::string output = "'; touch " + pwned.string() + " #";
    // Each add takes its own dependency list; ASSERT inside the lambda only ends the lambda.
    auto add = [&](const std::string& command, std::vector<std::uint64_t> dependencies) {
        auto response = client->request(add_request(command, root, {.dependencies = dependencies}));
        ASSERT_TRUE(response && response_kind(*response) == "AddedTask");
    };
    add("echo \"" + output + "\"; exit 1", {});
    // Task 1 waits on 0 and task 2 on 1, so the failure of 0 has to travel down the chain.
    add("true", {0});
    add("true", {1});
    std::vector<std::string> lines;
    // Each poll clears the lines and rereads the whole callbacks file, until it holds exactly
    // three lines.
    ASSERT_TRUE(eventually([&] {
        lines.clear();
        std::istringstream text(read_file(root / "callbacks"));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines.size() == 3;
    })) << daemon.process->standard_error();
    // Sorting makes the check independent of the order the callbacks arrive in.
    std::ranges::sort(lines);
    // Only task 0 produced output, and it comes back as the same text. The dependants' lines end
    // at their result.
    EXPECT_EQ(lines, (std::vector<std::string>{"0 Failed " + output, "1 DependencyFailed",
                                               "2 DependencyFailed"}));
    const auto status = client->request(status_request()).value_or(Value{});
    EXPECT_EQ(task_result(status, 1), "DependencyFailed");
    EXPECT_EQ(task_result(status, 2), "DependencyFailed");
    EXPECT_FALSE(std::filesystem::exists(pwned));
}

// Both Sends find the pipe full until the task reads: they wait side by side, and each one's
// input must still arrive in one piece.
TEST(Control, TwoSendsToATaskThatReadsLateArriveWholeOneAfterTheOther) {
    RunningDaemon daemon;
    Control control(daemon);
    // The one-second sleep keeps the pipe unread while both 300,000-byte Sends start.
    control.add("sleep 1; cat > received");
    ASSERT_TRUE(control.task_becomes(0, "Running"));
    const std::string first(300'000, 'a');
    const std::string second(300'000, 'b');
    auto other = daemon.connect();
    ASSERT_TRUE(control.client->send_frame(send_request(0, first)));
    ASSERT_TRUE(other->send_frame(send_request(0, second)));
    // Each client gets up to 30 seconds for its own answer.
    for (auto* client : {control.client.get(), other.get()}) {
        const auto answer = client->receive_frame(30s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(response_text(decode_answer(*answer).value_or(Value{})),
                  "Message is being send to the process.");
    }
    std::string received;
    ASSERT_TRUE(eventually([&] {
        received = read_file(control.file("received"));
        return received.size() == first.size() + second.size();
    })) << received.size();
    // Either order passes, but each input has to be contiguous. Any interleaving of a's and b's
    // fails.
    EXPECT_TRUE(received == first + second || received == second + first);
}

}  // namespace
}  // namespace vemto::e2e
