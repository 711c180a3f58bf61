// 1,000 tasks running `true` in a group without a parallel limit, from queued to all Done, next
// to the same 1,000 commands run by `xargs -P 8 -n 1 sh -c`.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "state/internal_state.hpp"
#include "state/state_store.hpp"
#include "scheduler/execution_context.hpp"
#include "scheduler/kill.hpp"
#include "scheduler/task_handler.hpp"

namespace {

using vemto::daemon::state::InternalState;
using vemto::daemon::scheduler::ExecutionContext;
using vemto_lib::task::TaskStatus;

// Every iteration starts this many Queued tasks, and BM_Xargs feeds the same number of lines to
// xargs.
constexpr int task_count = 1000;

std::filesystem::path make_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vemto-bench-XXXXXX").string();
    std::filesystem::path directory = ::mkdtemp(pattern.data());
    // Creates the task_logs directory that task execution writes its logs into.
    std::filesystem::create_directories(directory / "task_logs");
    return directory;
}

InternalState queued_tasks(const std::filesystem::path& directory) {
    InternalState state = vemto::daemon::state::new_state();
    // A limit of 0 is the "group without a parallel limit" that this benchmark measures.
    state.state.groups.at("default").parallel_tasks = 0;
    for (int id = 0; id < task_count; ++id) {
        auto task = vemto_lib::task::create_task(
            "true", directory, {}, "default", TaskStatus::Queued{vemto_lib::task::DateTime::now()},
            {}, 0, std::nullopt);
        task.id = static_cast<vemto_lib::task::TaskId>(id);
        state.state.tasks.emplace(task.id, std::move(task));
    }
    // Called after the group limit and all tasks are set on the state.
    vemto::daemon::scheduler::initialize_worker_pools(state);
    return state;
}

bool all_done(const InternalState& state) {
    for (const auto& [id, task] : state.state.tasks) {
        if (!task.status.is<TaskStatus::Done>()) {
            return false;
        }
    }
    return true;
}

// The loop as the daemon runs it: a pass, then 300 ms of rest. Every start and every pass that
// sees tasks end saves the state; the argument chooses whether that save writes the state file.
void BM_TaskHandler(benchmark::State& bench) {
    // Only warnings and above are logged, so a thousand starts do not flood the output.
    spdlog::set_level(spdlog::level::warn);
    const auto directory = make_directory();
    ExecutionContext context;
    context.vemto_directory = directory;
    const bool write_file = bench.range(0) != 0;
    const vemto::daemon::state::StateFileLocation location{directory, false};
    // The lambda captures `write_file` and `location` by reference; both outlive every call, since
    // they live until the function returns.
    context.save_state = [&](const InternalState& state)
        -> std::expected<void, vemto::daemon::state::StateFileError> {
        if (!write_file) {
            return {};
        }
        return vemto::daemon::state::save_state(state, location);
    };
    int passes = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        // A fresh queued state is built, outside the timing, for each iteration.
        const vemto::daemon::state::StateHandle state(queued_tasks(directory));
        bench.ResumeTiming();
        while (true) {
            vemto::daemon::scheduler::run_pass(context, state);
            ++passes;
            if (all_done(*state.lock())) {
                break;
            }
            // The 300 ms rest is timed, so each run's length grows in steps of whole passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    // kAvgIterations divides the total passes by the iteration count, giving the average passes
    // per run.
    bench.counters["passes"] = benchmark::Counter(passes, benchmark::Counter::kAvgIterations);
    std::filesystem::remove_all(directory);
}

void BM_Xargs(benchmark::State& bench) {
    const auto directory = make_directory();
    const auto input = directory / "commands";
    {
        std::ofstream commands(input);
        for (int i = 0; i < task_count; ++i) {
            commands << "true\n";
        }
    }
    // `-n 1` hands each `true` line to its own `sh -c`, with up to 8 running at once.
    const std::string command = "xargs -P 8 -n 1 sh -c < " + input.string();
    for (auto _ : bench) {
        // A nonzero exit marks the run as failed, but the loop continues to the end.
        if (std::system(command.c_str()) != 0) {
            bench.SkipWithError("xargs failed");
        }
    }
    std::filesystem::remove_all(directory);
}

// Real time is used because the work happens in child processes and in sleeps, not in this
// thread's CPU time.
BENCHMARK(BM_TaskHandler)
    ->ArgName("save_writes_file")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Xargs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
