/*
 * Checks that StateDocumentCache, which hands out the state document as text pieces, always joins
 * to exactly what write_state_json writes for the whole state. RandomChanges edits a State between
 * saves, as any holder of the state might, including edits that leave a task equal by comparison
 * but change its written text. The cache therefore cannot treat an equal task as an unchanged one.
 * A second test shows that a task the writer refuses fails the whole document, and that the same
 * cache gives the full document again once the path is valid.
 */
#include "state/state_document_cache.hpp"

#include <gtest/gtest.h>

#include <random>
#include <span>

#include "vemto_lib/state_file/state_json.hpp"

namespace {

using vemto::daemon::state::StateDocumentCache;
using vemto_lib::task::DateTime;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::State;
using vemto_lib::task::Task;
using vemto_lib::task::TaskOutcome;
using vemto_lib::task::TaskStatus;

// Concatenates the pieces in order, for comparison with the whole writer's output.
std::string joined(std::span<const std::string_view> pieces) {
    std::string document;
    for (const std::string_view piece : pieces) {
        document.append(piece);
    }
    return document;
}

// Changes one thing at random, the way any code holding the state might: including changes
// that leave the task equal by comparison but not by its text.
class RandomChanges {
  public:
    explicit RandomChanges(unsigned seed) : random_(seed) {}

    void apply(State& state) {
        // An empty map always gets a task, since every other change needs one to edit. Otherwise
        // one call in six adds a task.
        if (state.tasks.empty() || pick(6) == 0) {
            add_task(state);
            return;
        }
        auto task = state.tasks.begin();
        // Picks a task uniformly by its position in key order.
        std::advance(task, pick(state.tasks.size()));
        Task& changed = task->second;
        // pick(13) yields 0 to 12, and 12 falls to the default branch. That branch appends a
        // dependency id from 0 to 49, which may name no task at all.
        switch (pick(13)) {
            case 0: state.tasks.erase(task); break;
            case 1: changed.status = status(); break;
            case 2: changed.command += " x"; break;
            case 3: changed.envs["VAR" + std::to_string(pick(3))] = std::to_string(pick(100)); break;
            // Equal as paths, different as text.
            case 4: changed.path = changed.path.native() == "/a/b" ? "/a//b" : "/a/b"; break;
            // The same instant at another offset.
            case 5:
                changed.created_at = DateTime::from_unix(changed.created_at.unix_seconds(), 0,
                                                         pick(2) == 0 ? 0 : 3600);
                break;
            case 6: changed.label = pick(2) == 0 ? std::nullopt : std::optional<std::string>("l"); break;
            case 7: changed.status = TaskStatus::Locked::wrapping(status()); break;
            // May create one of the groups g0, g1 or g2, with 0 to 8 parallel tasks.
            case 8: state.groups["g" + std::to_string(pick(3))].parallel_tasks = pick(9); break;
            // A byte moved from one field to the next.
            case 9:
                changed.original_command.push_back('y');
                if (!changed.command.empty()) changed.command.erase(0, 1);
                break;
            case 10: changed.priority = static_cast<std::int32_t>(pick(3)) - 1; break;
            case 11: changed.envs.erase(changed.envs.begin(), changed.envs.end()); break;
            default: changed.dependencies.push_back(pick(50)); break;
        }
    }

  private:
    // Uniform from 0 to bound-1. bound must be at least 1, which holds because apply reaches a
    // size-based call only after checking that the map is not empty.
    std::size_t pick(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }

    DateTime time() {
        // Varies the seconds within 1000 of a fixed base, the sub-second part in steps of
        // 500'000'000, and the last argument between two values.
        return DateTime::from_unix(1'700'000'000 + static_cast<std::int64_t>(pick(1000)),
                                   static_cast<std::uint32_t>(pick(3)) * 500'000'000u,
                                   pick(2) == 0 ? 0 : -7200);
    }

    TaskStatus status() {
        switch (pick(5)) {
            case 0: return TaskStatus::Queued{time()};
            case 1: return TaskStatus::Running{time(), time()};
            case 2: return TaskStatus::Stashed{pick(2) == 0 ? std::nullopt : std::optional(time())};
            case 3: return TaskStatus::Done{time(), time(), time(), TaskOutcome::Failed{3}};
            default: return TaskStatus::Done{time(), time(), time(), TaskOutcome::Success{}};
        }
    }

    void add_task(State& state) {
        Task task;
        // Each new key lies 1 or 2 past the largest so far, so keys leave gaps.
        const auto key = state.tasks.empty() ? 0 : state.tasks.rbegin()->first + 1 + pick(2);
        // A restored file may hold a task under a key other than its id.
        task.id = pick(4) == 0 ? key + 1 + pick(3) : key;
        task.created_at = time();
        task.original_command = task.command = "echo " + std::to_string(task.id);
        task.path = "/a/b";
        task.group = "default";
        task.status = status();
        state.tasks.emplace(key, std::move(task));
    }

    std::mt19937 random_;
};

TEST(StateDocumentCache, WritesWhatTheWholeWriterWritesAfterAnyChanges) {
    // Fixed seeds make every run repeat the same changes, and the failure message names the seed
    // and the step.
    for (const unsigned seed : {1u, 2u, 3u}) {
        State state;
        state.groups.emplace("default", vemto_lib::task::Group{GroupRunState::Running, 1});
        StateDocumentCache cache;
        RandomChanges changes(seed);
        for (int step = 0; step < 400; ++step) {
            // Sometimes several changes between two saves.
            for (int change = step % 3; change >= 0; --change) {
                changes.apply(state);
            }
            // One cache serves every step, so each call must reflect all changes made since the
            // previous one.
            const auto cached = cache.pieces(state);
            ASSERT_TRUE(cached.has_value());
            ASSERT_EQ(joined(*cached), vemto_lib::state_file::write_state_json(state).value())
                << "seed " << seed << ", step " << step;
        }
    }
}

TEST(StateDocumentCache, ATaskTheWriterRefusesFailsTheDocumentUntilItIsFixed) {
    State state;
    Task task;
    task.path = "/ok";
    // Task 0 is written without trouble. Task 1 is a copy with a path that is not valid UTF-8.
    state.tasks.emplace(0, task);
    task.id = 1;
    task.path = std::string("/bad\xff");
    state.tasks.emplace(1, task);
    StateDocumentCache cache;
    // The error text is the writer's own.
    EXPECT_EQ(cache.pieces(state).error(), "path contains invalid UTF-8 characters");
    state.tasks.at(1).path = "/fixed";
    // After task 1's path becomes valid, the next call yields the whole document.
    EXPECT_EQ(joined(cache.pieces(state).value()),
              vemto_lib::state_file::write_state_json(state).value());
}

}  // namespace
