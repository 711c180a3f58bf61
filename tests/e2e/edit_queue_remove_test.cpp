/*
 * End-to-end tests that drive a daemon through a client to check task editing, stashing and
 * enqueueing, switching, removing, cleaning and resetting by the exact answer texts and the task
 * states that follow. Each test adds tasks, sends one kind of request and then reads a fresh
 * Status answer through task_field, task_state and id_list to see what changed. Most tests run the
 * daemon in UTC so that its time texts are fixed, and today_at builds times for the current day.
 * Several tests check that a switch followed by a remove or reset leaves no dependency on a freed
 * id that a new task then takes.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "e2e/running_daemon.hpp"
#include "e2e/support/control_requests.hpp"
#include "e2e/support/group_log_requests.hpp"
#include "vemto_lib/cbor/writer.hpp"

namespace vemto::e2e {
namespace {

using vemto_lib::cbor::Value;

// A daemon in a fixed time zone, so that the answers' time texts can be predicted.
struct QueueDaemon : RunningDaemon {
    // Answers that name an enqueue time, such as "2033-05-18\n03:33:20", are checked against fixed
    // text, and that text only holds when the daemon's zone is UTC.
    QueueDaemon() : RunningDaemon({}, {{"TZ", "UTC0"}}) {}
};

// The request's answer as "Kind: text".
std::string answer(Client& client, const Bytes& request) {
    // A request that gets no response becomes "no answer", so the test's comparison fails with
    // readable text instead of dereferencing an empty optional.
    const auto response = client.request(request);
    return response ? response_kind(*response) + ": " + response_text(*response) : "no answer";
}

// A field of task `id` in a fresh Status answer.
Value task_field(Client& client, std::uint64_t id, std::string_view key) {
    // Each step checks the step before it: a missing response, tasks map, entry for `id` or `key`
    // gives CBOR Null. A removed task therefore reads as Null, not as an error.
    const auto status = client.request(status_request());
    const Value* tasks = status ? field(response_body(*status), "tasks") : nullptr;
    const Value* task = tasks != nullptr ? entry(*tasks, id) : nullptr;
    const Value* value = task != nullptr ? field(*task, key) : nullptr;
    return value != nullptr ? *value : Value{vemto_lib::cbor::Null{}};
}

// A value that is not an array, such as the Null from task_field, gives an empty list. An element
// that is not an Integer makes std::get throw std::bad_variant_access.
std::vector<std::uint64_t> id_list(const Value& value) {
    std::vector<std::uint64_t> ids;
    if (const auto* array = std::get_if<vemto_lib::cbor::Array>(&value.data)) {
        for (const Value& element : *array) {
            ids.push_back(std::get<vemto_lib::cbor::Integer>(element.data).argument);
        }
    }
    return ids;
}

// The kind of the status field, such as "Queued", "Stashed" or "Locked". The tests expect empty
// text for a task that is gone, because task_field then gives Null.
std::string task_state(Client& client, std::uint64_t id) {
    return response_kind(task_field(client, id, "status"));
}

// The current UTC date with the given time, in the shape YYYY-MM-DDTHH:MM:SSZ. The 16-byte buffer
// holds the 10 date characters and the terminator.
std::string today_at(std::string_view time_of_day) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    return std::string(date) + "T" + std::string(time_of_day) + "Z";
}

TEST(EditQueueRemove, AnEditCycleWritesTheEditBackAndARestoreKeepsTheEnqueueTime) {
    QueueDaemon daemon;
    auto client = daemon.connect();
    const auto root = daemon.home.root();
    ASSERT_EQ(answer(*client, add_request("echo one", root, {.stashed = true})), "AddedTask: ");
    ASSERT_EQ(answer(*client, add_request("echo two", root, {.stashed = true})), "AddedTask: ");
    // Only task 1 gets a scheduled enqueue. The answer splits date and time across a newline, and
    // the restore below must keep that time.
    ASSERT_EQ(answer(*client, queue_request("Enqueue", std::vector<std::uint64_t>{1},
                                            "2033-05-18T03:33:20Z")),
              "Success: Stashed tasks will be enqueued at 2033-05-18\n03:33:20: 1");

    // Both tasks are locked and handed out together, so a second EditRequest for task 1 fails
    // while it is locked.
    const auto edit = client->request(ids_request("EditRequest", {0, 1}));
    ASSERT_TRUE(edit);
    ASSERT_EQ(response_kind(*edit), "Edit");
    const auto* handed_out = std::get_if<vemto_lib::cbor::Array>(&response_body(*edit).data);
    ASSERT_NE(handed_out, nullptr);
    ASSERT_EQ(handed_out->size(), 2u);
    EXPECT_EQ(text_of(*field((*handed_out)[0], "command")), "echo one");
    EXPECT_EQ(task_state(*client, 0), "Locked");
    EXPECT_EQ(answer(*client, ids_request("EditRequest", {1})),
              "Failure: You can only edit a queued/stashed task");

    // Aliases are read for every edit.
    const auto aliases = daemon.home.root() / "home" / ".config" / "vemto" / "vemto_aliases.yml";
    // The aliases file is written after the tasks were added. Seeing "greet you" expand to "echo
    // hello you" shows the file is read when the edit comes back, while original_command keeps the
    // text as written.
    std::filesystem::create_directories(aliases.parent_path());
    vemto_test::write_file(aliases, "greet: echo hello\n");
    EXPECT_EQ(answer(*client, edited_task_request(0, "greet you", "edited")),
              "Success: All tasks have been updated");
    EXPECT_EQ(text_of(task_field(*client, 0, "original_command")), "greet you");
    EXPECT_EQ(text_of(task_field(*client, 0, "command")), "echo hello you");
    EXPECT_EQ(text_of(task_field(*client, 0, "label")), "edited");
    EXPECT_EQ(task_state(*client, 0), "Stashed");

    // Sending the edit back already unlocked task 0, so only task 0 is reported. Task 1 is still
    // restored and keeps its enqueue_at.
    EXPECT_EQ(answer(*client, ids_request("EditRestore", {1, 0})),
              "Failure: Some tasks couldn't be unlocked:\nTask 0 isn't locked! Cannot be unlocked");
    const Value restored = task_field(*client, 1, "status");
    EXPECT_EQ(response_kind(restored), "Stashed");
    const Value* enqueue_at = field(response_body(restored), "enqueue_at");
    ASSERT_NE(enqueue_at, nullptr);
    EXPECT_EQ(text_of(*enqueue_at), "2033-05-18T03:33:20Z");
    // After the restore, task 1 is no longer locked, so an edited version of it is refused.
    EXPECT_EQ(answer(*client, edited_task_request(1, "echo late", "")),
              "Failure: Task 1 is no longer locked.");
}

TEST(EditQueueRemove, StashAndEnqueueAnswerWithTheClientsTimeFormats) {
    QueueDaemon daemon;
    auto client = daemon.connect();
    const auto root = daemon.home.root();
    // Task 1 waits for the stashed task 0, so it stays queued.
    ASSERT_EQ(answer(*client, add_request("true", root, {.stashed = true})), "AddedTask: ");
    ASSERT_EQ(answer(*client, add_request("true", root, {.dependencies = {0}})), "AddedTask: ");
    EXPECT_EQ(task_state(*client, 1), "Queued");

    // Task 1 is stashed and task 0, already stashed, is still listed as a success. The unknown id
    // 5 is reported on its own line after them.
    EXPECT_EQ(answer(*client, queue_request("Stash", std::vector<std::uint64_t>{1, 0, 5})),
              "Success: Enqueued tasks have been stashed: 1, 0\n"
              "The command failed for tasks: 5");
    EXPECT_EQ(task_state(*client, 1), "Stashed");
    EXPECT_EQ(answer(*client, queue_request("Enqueue", std::vector<std::uint64_t>{1})),
              "Success: Stashed tasks have been enqueued: 1");
    // For a time on the current day, the answer gives the time alone; the future date below adds
    // the date.
    EXPECT_EQ(answer(*client, queue_request("Stash", AllTasks{}, today_at("23:59:59"))),
              "Success: Enqueue all stashed tasks at 23:59:59.");
    EXPECT_EQ(answer(*client, queue_request("Enqueue", AllTasks{}, "2033-05-18T03:33:20Z")),
              "Success: Enqueue all stashed tasks at 2033-05-18\n03:33:20.");
    // A scheduled enqueue does not enqueue anything at once, so task 0 is still stashed.
    EXPECT_EQ(task_state(*client, 0), "Stashed");

    EXPECT_EQ(answer(*client, queue_request("Enqueue", AllTasks{})),
              "Success: All stashed tasks have been enqueued.");
    // Task 1 depends on task 0, so both finish only after the enqueue of all stashed tasks.
    daemon.wait_until_done(*client, 1);
    EXPECT_EQ(task_result(daemon.wait_until_done(*client, 0), 0), "Success");
}

TEST(EditQueueRemove, SwitchExchangesTheTasksAndRewritesDependencies) {
    QueueDaemon daemon;
    auto client = daemon.connect();
    const auto root = daemon.home.root();
    ASSERT_EQ(answer(*client, add_request("echo a", root, {.stashed = true})), "AddedTask: ");
    ASSERT_EQ(answer(*client, add_request("echo b", root, {.stashed = true})), "AddedTask: ");
    ASSERT_EQ(answer(*client, add_request("echo c", root, {.stashed = true, .dependencies = {0}})),
              "AddedTask: ");

    EXPECT_EQ(answer(*client, switch_request(0, 1)), "Success: Tasks have been switched");
    EXPECT_EQ(text_of(task_field(*client, 0, "command")), "echo b");
    EXPECT_EQ(text_of(task_field(*client, 1, "command")), "echo a");
    // Task 2 depended on "echo a", which now sits at id 1, so its dependency is rewritten from 0
    // to 1.
    EXPECT_EQ(id_list(task_field(*client, 2, "dependencies")), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(answer(*client, switch_request(2, 2)),
              "Failure: You cannot switch a task with itself.");
    // An id with no task gets the same answer as a task that is neither queued nor stashed.
    EXPECT_EQ(answer(*client, switch_request(2, 9)),
              "Failure: Tasks have to be either queued or stashed.");
}

TEST(EditQueueRemove, SwitchTakesEachTasksLogAlong) {
    QueueDaemon daemon;
    auto client = daemon.connect();
    const auto root = daemon.home.root();
    ASSERT_EQ(answer(*client, add_request("echo a", root)), "AddedTask: ");
    daemon.wait_until_done(*client, 0);
    ASSERT_EQ(answer(*client, add_request("echo b", root)), "AddedTask: ");
    daemon.wait_until_done(*client, 1);
    ASSERT_EQ(answer(*client, add_request("echo c", root, {.stashed = true})), "AddedTask: ");
    // Both tasks ran once, so each has a log before the restart, and the switch below must move
    // those logs with the tasks.
    ASSERT_EQ(
        answer(*client, restart_request({{0, "echo a", root}, {1, "echo b", root}}, false, true)),
        "Success: Tasks has restarted: 0, 1");

    EXPECT_EQ(answer(*client, switch_request(0, 1)), "Success: Tasks have been switched");
    EXPECT_EQ(vemto_test::read_file(daemon.home.task_log(0)), "b\n");
    EXPECT_EQ(vemto_test::read_file(daemon.home.task_log(1)), "a\n");
    // Task 2 has never run: its log goes nowhere and it takes none along.
    EXPECT_EQ(answer(*client, switch_request(1, 2)), "Success: Tasks have been switched");
    // Task 2 had no log, so id 1 is left without one and id 2 takes "a\n".
    EXPECT_FALSE(std::filesystem::exists(daemon.home.task_log(1)));
    EXPECT_EQ(vemto_test::read_file(daemon.home.task_log(2)), "a\n");
}

// A switch can give a dependant a lower id than its dependency, which then holds the largest id:
// once it is removed, the next task added gets its id.
TEST(EditQueueRemove, ATaskAddedUnderARemovedDependencysIdIsNoDependency) {
    QueueDaemon daemon;
    auto client = daemon.connect();
    const auto root = daemon.home.root();
    ASSERT_EQ(answer(*client, add_request("true", root, {.stashed = true})), "AddedTask: ");
    ASSERT_EQ(answer(*client, add_request("true", root, {.stashed = true, .dependencies = {0}})),
              "AddedTask: ");
    // After the switch, task 0 is the dependant and depends on task 1, which now holds the largest
    // id.
    ASSERT_EQ(answer(*client, switch_request(0, 1)), "Success: Tasks have been switched");
    ASSERT_EQ(answer(*client, queue_request("Enqueue", AllTasks{})),
              "Success: All stashed tasks have been enqueued.");
    // Task 0 can only finish after task 1, its dependency, has run.
    ASSERT_EQ(task_result(daemon.wait_until_done(*client, 0), 0), "Success");

    ASSERT_EQ(answer(*client, ids_request("Remove", {1})), "Success: Tasks removed from list: 1");
    // Removing task 1 clears it from task 0's dependencies. Without that, the failing task added
    // next would take id 1 and block the restart of task 0.
    EXPECT_EQ(id_list(task_field(*client, 0, "dependencies")), std::vector<std::uint64_t>{});
    ASSERT_EQ(answer(*client, add_request("false", root)), "AddedTask: ");
    ASSERT_EQ(task_result(daemon.wait_until_done(*client, 1), 1), "Failed");
    ASSERT_EQ(answer(*client, restart_request({{0, "true", root}}, false, false)),
              "Success: Tasks has restarted: 0");
    EXPECT_EQ(task_result(daemon.wait_until_done(*client, 0), 0), "Success");
}

// The same through a reset: the reset group's task held the largest id after a switch.
TEST(EditQueueRemove, ATaskAddedUnderAResetTasksIdIsNoDependency) {
    QueueDaemon daemon;
    auto client = daemon.connect();
    const auto root = daemon.home.root();
    // The dependency sits in group g; the switch below moves it to id 1, which is the largest id,
    // before the reset clears the group.
    ASSERT_EQ(answer(*client, group_add_request("g", std::nullopt)),
              "Success: New group \"g\" has been created");
    ASSERT_EQ(answer(*client, add_request("true", root, {.group = "g", .stashed = true})),
              "AddedTask: ");
    ASSERT_EQ(answer(*client, add_request("true", root, {.stashed = true, .dependencies = {0}})),
              "AddedTask: ");
    ASSERT_EQ(answer(*client, switch_request(0, 1)), "Success: Tasks have been switched");
    ASSERT_EQ(answer(*client, reset_request(std::vector<std::string>{"g"})),
              "Success: Everything is being reset right now.");
    // The reset ends asynchronously, so the test waits until task 1 no longer shows a status.
    ASSERT_TRUE(eventually([&] { return task_state(*client, 1).empty(); }));
    EXPECT_EQ(id_list(task_field(*client, 0, "dependencies")), std::vector<std::uint64_t>{});

    // The new task takes the freed id 1 and fails. Task 0 still succeeds, which shows it no longer
    // waits on that id.
    ASSERT_EQ(answer(*client, add_request("exit 3", root)), "AddedTask: ");
    ASSERT_EQ(task_result(daemon.wait_until_done(*client, 1), 1), "Failed");
    ASSERT_EQ(answer(*client, queue_request("Enqueue", std::vector<std::uint64_t>{0})),
              "Success: Stashed tasks have been enqueued: 0");
    EXPECT_EQ(task_result(daemon.wait_until_done(*client, 0), 0), "Success");
}

TEST(EditQueueRemove, AnswersWriteTimesWithTheCLibrarysFormats) {
    DaemonHome home;
    // The daemon is started directly from a config file so these client formats apply. "%-d.%-m.%Y
    // %k%P" turns 03:33:20 on 2033-05-18 into "18.5.2033  3am"; %k pads the hour with a space,
    // which gives the double space.
    std::ofstream(home.config_file(), std::ios::app)
        << "client:\n  status_time_format: \"%-H:%M\"\n"
           "  status_datetime_format: \"%-d.%-m.%Y %k%P\"\n";
    DaemonProcess process(home, DaemonProcess::config_arguments(home), {{"TZ", "UTC0"}});
    ASSERT_TRUE(process.wait_listening()) << process.standard_error();
    auto client = Client::connect(home);
    ASSERT_NE(client, nullptr);

    EXPECT_EQ(answer(*client, queue_request("Stash", AllTasks{}, today_at("07:05:00"))),
              "Success: Enqueue all stashed tasks at 7:05.");
    EXPECT_EQ(answer(*client, queue_request("Enqueue", AllTasks{}, "2033-05-18T03:33:20Z")),
              "Success: Enqueue all stashed tasks at 18.5.2033  3am.");
}

TEST(EditQueueRemove, RemoveAndCleanKeepWhatUnfinishedTasksNeedAndDeleteLogs) {
    QueueDaemon daemon;
    auto client = daemon.connect();
    const auto root = daemon.home.root();
    ASSERT_EQ(answer(*client, add_request("false", root)), "AddedTask: ");
    daemon.wait_until_done(*client, 0);
    ASSERT_EQ(answer(*client, add_request("true", root)), "AddedTask: ");
    daemon.wait_until_done(*client, 1);
    ASSERT_EQ(answer(*client, add_request("true", root, {.stashed = true, .dependencies = {0}})),
              "AddedTask: ");
    ASSERT_TRUE(std::filesystem::exists(daemon.home.task_log(0)));
    ASSERT_TRUE(std::filesystem::exists(daemon.home.task_log(1)));

    // The stashed task 2 still depends on task 0, so task 0 cannot be removed.
    EXPECT_EQ(answer(*client, ids_request("Remove", {0})),
              "Failure: The command failed for tasks: 0");
    // Clean removes the finished task 1 and its log. It keeps task 0 and its log because the
    // unfinished task 2 still depends on it.
    EXPECT_EQ(answer(*client, clean_request()), "Success: All finished tasks have been removed");
    EXPECT_EQ(task_state(*client, 1), "");
    EXPECT_FALSE(std::filesystem::exists(daemon.home.task_log(1)));
    EXPECT_EQ(task_state(*client, 0), "Done");
    EXPECT_TRUE(std::filesystem::exists(daemon.home.task_log(0)));

    // Removing the dependant and its dependency in one request succeeds, and the ids are listed in
    // the order they were given.
    EXPECT_EQ(answer(*client, ids_request("Remove", {2, 0})),
              "Success: Tasks removed from list: 2, 0");
    EXPECT_EQ(task_state(*client, 0), "");
    EXPECT_FALSE(std::filesystem::exists(daemon.home.task_log(0)));
}

}  // namespace
}  // namespace vemto::e2e
