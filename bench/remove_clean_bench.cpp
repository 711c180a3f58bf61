// How long Remove and Clean hold the state lock on a large state, called in-process with a save
// that writes nothing, so the figures are the handlers' own work:
// - Remove of 10,000 listed ids, queued tasks each of which depends on the one before it (every
//   dependant chain runs through the whole list);
// - Clean of 40,000 finished tasks.
// The second argument says whether every task has a log file to delete as well.
#include <benchmark/benchmark.h>

#include <expected>
#include <string>
#include <vector>

#include "finished_tasks.hpp"
#include "requests/remove_clean.hpp"
#include "state/state_handle.hpp"
#include "support/temp_dir.hpp"

namespace {

using vemto::daemon::requests::HandlerContext;
using vemto::daemon::state::InternalState;
using vemto::daemon::state::StateHandle;
using vemto_lib::task::TaskId;
using vemto_lib::task::TaskStatus;

HandlerContext context_in(const vemto_test::TempDir& directory) {
    HandlerContext context;
    context.configuration.shared.vemto_directory = directory.path();
    context.execution.vemto_directory = directory.path();
    context.execution.save_state =
        [](const InternalState&) -> std::expected<void, vemto::daemon::state::StateFileError> {
        return {};
    };
    std::filesystem::create_directories(directory / "task_logs");
    return context;
}

void write_logs(const vemto_test::TempDir& directory, const InternalState& state) {
    for (const auto& [id, task] : state.state.tasks) {
        vemto_test::write_file(directory / "task_logs" / (std::to_string(id) + ".log"), "out\n");
    }
}

InternalState queued_chain(int count) {
    InternalState state = vemto::daemon::state::new_state();
    add_finished_tasks(state.state, count, "/");
    for (auto& [id, task] : state.state.tasks) {
        task.status = TaskStatus::Queued{vemto_lib::task::DateTime::now()};
        if (id > 0) {
            task.dependencies = {id - 1};
        }
    }
    return state;
}

void remove_listed_ids(benchmark::State& bench) {
    const int count = static_cast<int>(bench.range(0));
    const bool with_logs = bench.range(1) != 0;
    vemto_test::TempDir directory;
    const HandlerContext context = context_in(directory);
    std::vector<TaskId> ids;
    for (int id = 0; id < count; ++id) {
        ids.push_back(static_cast<TaskId>(id));
    }
    for (auto _ : bench) {
        bench.PauseTiming();
        StateHandle state(queued_chain(count));
        if (with_logs) {
            write_logs(directory, *state.lock());
        }
        bench.ResumeTiming();
        benchmark::DoNotOptimize(vemto::daemon::requests::handle_remove(context, state, ids));
    }
}

void clean_finished_tasks(benchmark::State& bench) {
    const int count = static_cast<int>(bench.range(0));
    const bool with_logs = bench.range(1) != 0;
    vemto_test::TempDir directory;
    const HandlerContext context = context_in(directory);
    for (auto _ : bench) {
        bench.PauseTiming();
        InternalState finished = vemto::daemon::state::new_state();
        add_finished_tasks(finished.state, count, "/");
        StateHandle state(std::move(finished));
        if (with_logs) {
            write_logs(directory, *state.lock());
        }
        bench.ResumeTiming();
        benchmark::DoNotOptimize(vemto::daemon::requests::handle_clean(
            context, state, vemto_lib::message::CleanRequest{}));
    }
}

BENCHMARK(remove_listed_ids)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(clean_finished_tasks)
    ->Args({40000, 0})
    ->Args({40000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
