// What one save costs with many finished tasks in the state: each round changes one task, as a
// start or an end does, then saves. Prints, as `name=value` lines, the p50 of the document step
// (finding the changed tasks and producing the document) and of the whole save (that step plus
// writing, flushing and renaming the file). bench/save_phases.sh splits the file steps further.
//
//   state_save [--finished N] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "finished_tasks.hpp"
#include "state/state_store.hpp"
#include "support/temp_dir.hpp"

namespace {

using vemto::daemon::state::InternalState;
using vemto::daemon::state::StateDocumentCache;
using vemto::daemon::state::StateSaver;
using vemto_lib::task::TaskStatus;
using Clock = std::chrono::steady_clock;

InternalState finished_state(int finished, const std::filesystem::path& path) {
    InternalState state = vemto::daemon::state::new_state();
    add_finished_tasks(state.state, finished, path);
    return state;
}

// A change as a start or an end makes it: one task's status.
void change_one_task(InternalState& state, int round) {
    auto& task = std::next(state.state.tasks.begin(), round % state.state.tasks.size())->second;
    task.status = TaskStatus::Queued{vemto_lib::task::DateTime::now()};
}

double p50(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int finished = 10000;
    int rounds = 200;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string_view name = argv[index];
        if (name == "--finished") {
            finished = std::atoi(argv[index + 1]);
        } else if (name == "--rounds") {
            rounds = std::atoi(argv[index + 1]);
        } else {
            std::cerr << "unknown option " << name << '\n';
            return 2;
        }
    }
    const vemto_test::TempDir dir;
    InternalState state = finished_state(finished, dir.path());

    std::vector<double> document_ms;
    StateDocumentCache cache;
    (void)cache.pieces(state.state);
    for (int round = 0; round < rounds; ++round) {
        change_one_task(state, round);
        const auto start = Clock::now();
        if (!cache.pieces(state.state)) {
            return 1;
        }
        document_ms.push_back(milliseconds_since(start));
    }

    std::vector<double> save_ms;
    StateSaver saver({dir.path(), false});
    (void)saver.save(state);
    for (int round = 0; round < rounds; ++round) {
        change_one_task(state, round);
        const auto start = Clock::now();
        if (!saver.save(state)) {
            return 1;
        }
        save_ms.push_back(milliseconds_since(start));
    }
    std::cout << "finished_tasks=" << finished << "\n"
              << "document_p50_ms=" << p50(document_ms) << "\n"
              << "save_p50_ms=" << p50(save_ms) << "\n";
    return 0;
}
