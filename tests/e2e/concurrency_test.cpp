#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/running_daemon.hpp"
#include "e2e/support/control_requests.hpp"
#include "e2e/support/group_log_requests.hpp"
#include "vemto_lib/compress/gzip.hpp"
#include "vemto_lib/state_file/state_json.hpp"
#include "vemto_lib/task/task.hpp"

// Several clients send a random mix of every request kind while saves take milliseconds, and a
// shutdown comes at a random moment. What every answer promises is checked when it arrives, and
// what the daemon leaves behind once it has ended.
namespace vemto::e2e {
namespace {

using vemto_lib::task::State;
using vemto_lib::task::TaskStatus;
using vemto_lib::time::DateTime;

// Finished tasks that make every save write a few megabytes. The last one has a group of its own,
// which no request removes or cleans, so that it stays the largest of them and every added task
// gets an id above them all.
constexpr std::uint64_t finished_tasks = 10'000;
constexpr std::uint64_t first_added_id = finished_tasks;

std::string large_state_document(const std::filesystem::path& path) {
    State state;
    state.groups["default"] = vemto_lib::task::Group{vemto_lib::task::GroupRunState::Running, 2};
    state.groups["old"] = vemto_lib::task::Group{};
    state.groups["keep"] = vemto_lib::task::Group{};
    const DateTime then = DateTime::from_unix(1'700'000'000, 0, 0);
    for (std::uint64_t id = 0; id < finished_tasks; ++id) {
        const bool last = id + 1 == finished_tasks;
        auto task = vemto_lib::task::create_task(
            "echo finished", path, {}, last ? "keep" : "old",
            TaskStatus::Done{
                then, then, then,
                id % 2 == 0
                    ? vemto_lib::task::TaskOutcome{vemto_lib::task::TaskOutcome::Success{}}
                    : vemto_lib::task::TaskOutcome{vemto_lib::task::TaskOutcome::Failed{1}}},
            {}, 0, std::nullopt);
        task.id = id;
        state.tasks.emplace(id, std::move(task));
    }
    return vemto_lib::state_file::write_state_json(state).value();
}

// Where the state file is: compressed, a save takes longer still.
struct StateFile {
    std::filesystem::path path;
    bool compressed;

    void write(std::string_view document) const {
        vemto_test::write_file(path, compressed
                                         ? vemto_lib::compress::gzip_compress(document).value()
                                         : std::string(document));
    }
    std::optional<State> read() const {
        std::string document = vemto_test::read_file(path);
        if (compressed) {
            auto inflated = vemto_lib::compress::gzip_decompress(document);
            if (!inflated) {
                return std::nullopt;
            }
            document = std::move(*inflated);
        }
        auto state = vemto_lib::state_file::read_state_json(document);
        return state ? std::optional<State>(std::move(*state)) : std::nullopt;
    }
};

// A daemon that restores the large state at its start.
struct DaemonWithLargeState {
    explicit DaemonWithLargeState(bool compressed)
        : state_file{home.vemto_directory() / (compressed ? "state.json.gz" : "state.json"),
                     compressed} {
        if (compressed) {
            std::ofstream(home.config_file(), std::ios::app)
                << "daemon:\n  compress_state_file: true\n";
        }
        std::filesystem::create_directories(home.vemto_directory());
        state_file.write(large_state_document(home.root()));
        // At the info level: the log tells when tasks start and when the shutdown kills them.
        process.emplace(home, DaemonProcess::config_arguments(home, {"-v"}));
    }

    DaemonHome home;
    StateFile state_file;
    std::optional<DaemonProcess> process;
};

// What the clients learned from their answers, shared between them.
struct Record {
    std::mutex mutex;
    std::set<std::uint64_t> added;
    std::vector<std::string> violations;
    std::atomic<bool> daemon_gone = false;

    void violation(std::string text) {
        std::lock_guard lock(mutex);
        violations.push_back(std::move(text));
    }
    void add(std::uint64_t id) {
        std::lock_guard lock(mutex);
        added.insert(id);
    }
    std::uint64_t largest_added() {
        std::lock_guard lock(mutex);
        return added.empty() ? first_added_id : *added.rbegin();
    }
};

class ConcurrentClient {
  public:
    ConcurrentClient(const DaemonHome& home, const StateFile& state_file, Record& record,
                     std::uint32_t seed)
        : home_(home), state_file_(state_file), record_(record), random_(seed) {}

    void run(int requests) {
        client_ = Client::connect(home_);
        for (int sent = 0; client_ != nullptr && sent < requests && !record_.daemon_gone; ++sent) {
            if (!one_request()) {
                return;
            }
        }
    }

  private:
    std::uint64_t pick(std::uint64_t low, std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(random_);
    }
    // An id that an added task may hold: a known one or one about to be given.
    std::uint64_t some_task_id() { return pick(first_added_id, record_.largest_added() + 2); }
    std::vector<std::uint64_t> some_task_ids() {
        std::vector<std::uint64_t> ids(pick(1, 3));
        for (auto& id : ids) {
            id = some_task_id();
        }
        return ids;
    }
    // Stash and Enqueue take a task locked for editing from whoever edits it; they get the even
    // ids, editing gets the odd ones.
    std::vector<std::uint64_t> some_even_task_ids() {
        auto ids = some_task_ids();
        for (auto& id : ids) {
            id &= ~std::uint64_t{1};
        }
        return ids;
    }

    // Sends the request; false once the daemon does not answer (it may have ended).
    std::optional<vemto_lib::cbor::Value> ask(const Bytes& request) {
        auto answer = client_->request(request);
        if (!answer) {
            client_.reset();
        }
        return answer;
    }

    bool one_request() {
        const auto& root = home_.root();
        switch (pick(0, 16)) {
            case 0:
            case 1: {
                AddOptions options;
                options.stashed = pick(0, 3) == 0;
                options.start_immediately = pick(0, 1) == 0;
                const auto answer =
                    ask(add_request("sleep 0.0" + std::to_string(pick(1, 9)), root, options));
                if (!answer) {
                    return false;
                }
                const auto* id = field(response_body(*answer), "task_id");
                if (response_kind(*answer) != "AddedTask" || id == nullptr) {
                    record_.violation("Add was not answered AddedTask");
                    return true;
                }
                const auto task_id = std::get<vemto_lib::cbor::Integer>(id->data).argument;
                record_.add(task_id);
                const auto on_disk = state_file_.read();
                if (!on_disk || !on_disk->tasks.contains(task_id)) {
                    record_.violation("added task " + std::to_string(task_id) +
                                      " is not on disk when its answer arrives");
                }
                return true;
            }
            case 2:
                return edit_one(some_task_id() | 1);
            case 3:
                return ask(start_request(some_task_ids())).has_value();
            case 4:
                return ask(pause_request(pick(0, 1) == 0 ? Selector{some_task_ids()}
                                                         : Selector{std::string("default")},
                                         false))
                    .has_value();
            case 5:
                return ask(kill_request(some_task_ids())).has_value();
            case 6:
                return ask(restart_request({{some_task_id(), "sleep 0.05", root}}, pick(0, 1) == 0,
                                           false))
                    .has_value();
            case 7:
                return ask(queue_request("Stash", some_even_task_ids())).has_value();
            case 8:
                return ask(queue_request("Enqueue", some_even_task_ids())).has_value();
            case 9:
                return ask(switch_request(some_task_id(), some_task_id())).has_value();
            case 10:
                // Never the last finished task: added tasks keep their ids above it.
                return ask(ids_request("Remove", {pick(0, finished_tasks - 2)})).has_value();
            case 11:
                return ask(clean_request(true, "old")).has_value();
            case 12:
                return ask(pick(0, 1) == 0 ? group_add_request("extra", std::nullopt)
                                           : group_remove_request("extra"))
                    .has_value();
            case 13:
                return ask(parallel_request("default", pick(1, 3))).has_value();
            case 14:
                return ask(env_set_request(some_task_id(), "KEY", "value")).has_value();
            case 15:
                return ask(ids_request("EditRestore", {})).has_value();
            default:
                return ask(status_request()).has_value();
        }
    }

    // Locks a task for editing, checks that it stays locked while other requests go on, and
    // gives it back: the task was this client's all along.
    bool edit_one(std::uint64_t id) {
        const auto edit = ask(ids_request("EditRequest", {id}));
        if (!edit) {
            return false;
        }
        if (response_kind(*edit) != "Edit") {
            return true;
        }
        for (int other = 0; other < 2; ++other) {
            if (!one_request()) {
                return false;
            }
        }
        const auto status = ask(status_request());
        if (!status) {
            return false;
        }
        if (task_status(*status, id) != "Locked") {
            record_.violation("task " + std::to_string(id) + " locked for editing is " +
                              task_status(*status, id));
        }
        const auto given_back =
            ask(pick(0, 1) == 0 ? edited_task_request(id, "sleep 0.01", "edited")
                                : ids_request("EditRestore", {id}));
        if (!given_back) {
            return false;
        }
        if (response_kind(*given_back) != "Success") {
            record_.violation("giving back task " + std::to_string(id) +
                              " was refused: " + response_text(*given_back));
        }
        return true;
    }

    const DaemonHome& home_;
    const StateFile& state_file_;
    Record& record_;
    std::mt19937 random_;
    std::unique_ptr<Client> client_;
};

// The seeds of the runs: a few fixed ones, or VEMTO_CONCURRENCY_SEEDS="first count" for a soak.
std::vector<std::uint32_t> seeds() {
    const char* soak = std::getenv("VEMTO_CONCURRENCY_SEEDS");
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    if (soak == nullptr || std::sscanf(soak, "%u %u", &first, &count) != 2) {
        // Each of these found a fault that this test was written for.
        return {1, 2, 7, 10};
    }
    std::vector<std::uint32_t> all(count);
    for (std::uint32_t index = 0; index < count; ++index) {
        all[index] = first + index;
    }
    return all;
}

class Concurrency : public testing::TestWithParam<std::uint32_t> {};

TEST_P(Concurrency, RandomRequestsFromSeveralClientsKeepEveryPromiseUpToTheShutdown) {
    const std::uint32_t seed = GetParam();
    // Every other run keeps its state compressed.
    DaemonWithLargeState daemon(seed % 2 == 0);
    ASSERT_TRUE(daemon.process->wait_listening(30s)) << daemon.process->standard_error();
    Record record;
    std::mt19937 random(seed);
    const auto shutdown_after =
        std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 2000)(random));

    std::vector<std::thread> clients;
    for (std::uint32_t index = 0; index < 4; ++index) {
        clients.emplace_back([&, index] {
            ConcurrentClient(daemon.home, daemon.state_file, record, seed * 16 + index).run(60);
        });
    }
    std::this_thread::sleep_for(shutdown_after);
    {
        auto client = Client::connect(daemon.home);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(client->request(shutdown_request("Graceful")));
    }
    EXPECT_EQ(daemon.process->wait_exit(30s), 0) << daemon.process->standard_error();
    record.daemon_gone = true;
    for (auto& client : clients) {
        client.join();
    }

    for (const auto& violation : record.violations) {
        ADD_FAILURE() << "seed " << seed << ": " << violation;
    }
    const auto final_state = daemon.state_file.read();
    ASSERT_TRUE(final_state) << "seed " << seed;
    for (const auto id : record.added) {
        EXPECT_TRUE(final_state->tasks.contains(id)) << "seed " << seed << ": lost task " << id;
    }
    for (const auto& [id, task] : final_state->tasks) {
        EXPECT_FALSE(task.status.is<TaskStatus::Running>() || task.status.is<TaskStatus::Paused>())
            << "seed " << seed << ": task " << id << " is left running";
    }
    // The shutdown is answered before it is recorded, so a task may still start after the
    // answer; none may start once the daemon has recorded it and killed what ran. No client
    // kills all tasks, so the first such line is the shutdown's; starts and kills are logged
    // under the state lock, so the log's order is theirs.
    const std::string log = daemon.process->standard_error();
    const auto recorded = log.find("Killing all running tasks");
    ASSERT_NE(recorded, std::string::npos) << "seed " << seed;
    const auto late_start = log.find("Started task:", recorded);
    EXPECT_EQ(late_start, std::string::npos)
        << "seed " << seed << ": a task started after the shutdown: "
        << log.substr(late_start, log.find('\n', late_start) - late_start);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Concurrency, testing::ValuesIn(seeds()));

}  // namespace
}  // namespace vemto::e2e
