// Writing and reading the state document of 10,000 tasks in every status, and whole saves of it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "state/state_store.hpp"
#include "vemto_lib/state_file/state_json.hpp"

namespace {

using namespace vemto::daemon::state;
using vemto_lib::task::DateTime;
using vemto_lib::task::Task;
using vemto_lib::task::TaskOutcome;
using vemto_lib::task::TaskStatus;

// Also sets the time spread: task 0 is added 10,000 minutes before now and the last task one
// minute before.
constexpr int task_count = 10000;

// Every status and outcome, finished tasks the most common, with the task's own times.
TaskStatus status_of(int id, DateTime enqueued, DateTime start, DateTime end) {
    // Cases 6 through 13 are Done, so 8 of every 14 tasks are finished; for example, id 20 gives
    // 20 % 14 = 6, a successful Done.
    switch (id % 14) {
        case 0:
            return TaskStatus::Locked::wrapping(TaskStatus::Queued{enqueued});
        case 1:
            return TaskStatus::Stashed{};
        case 2:
            return TaskStatus::Stashed{enqueued};
        case 3:
            return TaskStatus::Queued{enqueued};
        case 4:
            return TaskStatus::Running{enqueued, start};
        case 5:
            return TaskStatus::Paused{enqueued, start};
        case 6:
        case 7:
            return TaskStatus::Done{enqueued, start, end, TaskOutcome::Success{}};
        case 8:
            return TaskStatus::Done{enqueued, start, end, TaskOutcome::Failed{1}};
        case 9:
            return TaskStatus::Done{enqueued, start, end, TaskOutcome::Failed{-9}};
        case 10:
            return TaskStatus::Done{enqueued, start, end,
                                    TaskOutcome::FailedToSpawn{"No such file or directory"}};
        case 11:
            return TaskStatus::Done{enqueued, start, end, TaskOutcome::Killed{}};
        case 12:
            return TaskStatus::Done{enqueued, start, end, TaskOutcome::Errored{}};
        default:
            return TaskStatus::Done{enqueued, start, end, TaskOutcome::DependencyFailed{}};
    }
}

InternalState big_state() {
    InternalState state = new_state();
    // Odd ids go to "builds", and this group gets a parallel limit of 4.
    state.ensure_group("builds").parallel_tasks = 4;
    const DateTime now = DateTime::now();
    for (int id = 0; id < task_count; ++id) {
        // Added a minute apart over the past week, each started a little later and run a while.
        const auto at = [&](std::int64_t seconds_later) {
            // For id 0 this is now minus 600,000 seconds; for id 9999 it is now minus 60 seconds.
            const std::int64_t added = now.unix_seconds() - (task_count - id) * 60;
            // Gives each task a different sub-second part below one billion; the largest product,
            // 9999 × 104,729 = 1,047,185,271, still fits in 32 bits, and id 10 gets 1,047,290.
            const auto nanosecond = static_cast<std::uint32_t>(id) * 104'729u % 1'000'000'000u;
            return DateTime::from_unix(added + seconds_later, nanosecond, now.offset_seconds());
        };
        Task task;
        task.id = static_cast<vemto_lib::task::TaskId>(id);
        task.created_at = at(0);
        task.original_command = "cargo build --release --package crate_" + std::to_string(id);
        task.command = task.original_command;
        task.path = "/home/user/projects/workspace/crate_" + std::to_string(id);
        task.envs = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                     {"HOME", "/home/user"},
                     {"RUST_LOG", "info"},
                     {"VEMTO_GROUP", id % 2 == 0 ? "default" : "builds"},
                     {"VEMTO_WORKER_ID", std::to_string(id % 4)}};
        task.group = id % 2 == 0 ? "default" : "builds";
        if (id > 0) {
            task.dependencies = {static_cast<vemto_lib::task::TaskId>(id - 1)};
        }
        task.label = id % 3 == 0 ? std::optional<std::string>("nightly") : std::nullopt;
        // Start is 2 to 8 seconds after creation, and end adds id % 50 more; for id 13 the start
        // is at +8 s, the end is at +21 s, and the status is DependencyFailed.
        task.status = status_of(id, at(0), at(2 + id % 7), at(2 + id % 7 + id % 50));
        state.state.tasks[task.id] = std::move(task);
    }
    return state;
}

// The state is built once, on the first call, outside any timed region, and all three benchmarks
// share it read-only.
const InternalState& shared_state() {
    static const InternalState state = big_state();
    return state;
}

void write_json(benchmark::State& bench) {
    const auto& state = shared_state();
    std::size_t bytes = 0;
    for (auto _ : bench) {
        auto document = vemto_lib::state_file::write_state_json(state.state);
        // The sizes are summed over the iterations so that SetBytesProcessed can report
        // throughput.
        bytes += document->size();
        benchmark::DoNotOptimize(document);
        bench.PauseTiming();
        // Freeing the document is kept out of the timing, as it is when reading.
        document = {};
        bench.ResumeTiming();
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void read_json(benchmark::State& bench) {
    // The document is produced once, before the loop, so each iteration times only the parse.
    const std::string document = *vemto_lib::state_file::write_state_json(shared_state().state);
    for (auto _ : bench) {
        auto state = vemto_lib::state_file::read_state_json(document);
        benchmark::DoNotOptimize(state);
        // Freeing the tasks is not part of reading them.
        bench.PauseTiming();
        state = {};
        bench.ResumeTiming();
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * document.size()));
    bench.counters["document_bytes"] = static_cast<double>(document.size());
}

void save(benchmark::State& bench) {
    const auto& state = shared_state();
    std::string directory =
        (std::filesystem::temp_directory_path() / "vemto-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so `directory` then names the
    // created directory.
    mkdtemp(directory.data());
    // The benchmark argument, named gzip in the registration, sets the location's second field.
    const StateFileLocation location{directory, bench.range(0) != 0};
    for (auto _ : bench) {
        // Every iteration saves the whole state to the same location; the first failure marks the
        // run as an error and ends the loop.
        if (!save_state(state, location)) {
            bench.SkipWithError("save failed");
            break;
        }
    }
    // This reports the size of the file left by the last save, so the gzip and plain runs can be
    // compared.
    bench.counters["file_bytes"] =
        static_cast<double>(std::filesystem::file_size(location.state_file()));
    std::filesystem::remove_all(directory);
}

BENCHMARK(write_json)->Unit(benchmark::kMillisecond);
BENCHMARK(read_json)->Unit(benchmark::kMillisecond);
BENCHMARK(save)->ArgName("gzip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
