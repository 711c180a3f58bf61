/*
 * Tests TaskFingerprinter: equal tasks must give equal fingerprints, and each edit to any stored
 * field must change the fingerprint. Several edits keep the same instant or the same bytes laid
 * end to end, so the fingerprint must cover offsets and the boundaries between fields, not just
 * the concatenated text or UTC times.
 */
#include "vemto_lib/task/fingerprint.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vemto_lib::task {
namespace {

// Times are seconds past a fixed base; the offset changes only the recorded offset, not the
// instant.
DateTime at(std::int64_t seconds, std::int32_t offset = 0) {
    return DateTime::from_unix(1'700'000'000 + seconds, 0, offset);
}

Task sample() {
    Task task;
    task.id = 4;
    task.created_at = at(0);
    task.original_command = "ls";
    task.command = "ls";
    task.path = "/a/b";
    task.envs = {{"A", "1"}, {"B", "2"}};
    task.group = "default";
    task.dependencies = {1, 2};
    task.label = "l";
    task.status = TaskStatus::Done{at(1), at(2), at(3), TaskOutcome::Failed{2}};
    return task;
}

TEST(TaskFingerprint, AnyChangeToTheStoredFormChangesIt) {
    struct Case {
        const char* name;
        std::function<void(Task&)> change;
    };
    const std::vector<Case> cases = {
        {"id", [](Task& t) { t.id = 5; }},
        {"creation offset only", [](Task& t) { t.created_at = at(0, 3600); }},
        {"creation nanoseconds", [](Task& t) { t.created_at = DateTime::from_unix(1'700'000'000, 1, 0); }},
        {"a byte moved between commands", [](Task& t) { t.original_command = "l"; t.command = "sls"; }},
        {"path text only", [](Task& t) { t.path = "/a//b"; }},
        {"environment value", [](Task& t) { t.envs["B"] = "3"; }},
        {"environment name", [](Task& t) { t.envs = {{"A", "1"}, {"C", "2"}}; }},
        {"environment split differently", [](Task& t) { t.envs = {{"A", "1B"}, {"", "2"}}; }},
        {"group", [](Task& t) { t.group = "other"; }},
        {"dependency added", [](Task& t) { t.dependencies.push_back(0); }},
        {"priority", [](Task& t) { t.priority = -1; }},
        {"label gone", [](Task& t) { t.label.reset(); }},
        {"label empty", [](Task& t) { t.label = ""; }},
        {"exit code", [](Task& t) { std::get<TaskStatus::Done>(t.status.variant).result = TaskOutcome::Failed{3}; }},
        {"outcome", [](Task& t) { std::get<TaskStatus::Done>(t.status.variant).result = TaskOutcome::Killed{}; }},
        {"end offset only", [](Task& t) { std::get<TaskStatus::Done>(t.status.variant).end = at(3, -7200); }},
        {"start and end swapped", [](Task& t) { t.status = TaskStatus::Done{at(1), at(3), at(2), TaskOutcome::Failed{2}}; }},
        {"locked", [](Task& t) { t.status = TaskStatus::Locked::wrapping(t.status); }},
        {"status", [](Task& t) { t.status = TaskStatus::Paused{at(1), at(2)}; }},
    };
    TaskFingerprinter fingerprinter;
    const Task original = sample();
    const auto before = fingerprinter.fingerprint(original);
    // A fresh but equal task must give the same fingerprint, so nothing unique to one object, such
    // as its address, may enter it.
    EXPECT_EQ(fingerprinter.fingerprint(sample()), before);
    for (const auto& [name, change] : cases) {
        Task changed = sample();
        change(changed);
        EXPECT_NE(fingerprinter.fingerprint(changed), before) << name;
    }
}

// The two wrapped times are the same instant with offsets 0 and 60 seconds, so the fingerprint
// must look inside the lock and include the offset.
TEST(TaskFingerprint, ALockedStatusCountsWhatItWraps) {
    TaskFingerprinter fingerprinter;
    Task a = sample();
    a.status = TaskStatus::Locked::wrapping(TaskStatus::Stashed{at(1)});
    Task b = sample();
    b.status = TaskStatus::Locked::wrapping(TaskStatus::Stashed{at(1, 60)});
    EXPECT_NE(fingerprinter.fingerprint(a), fingerprinter.fingerprint(b));
}

}  // namespace
}  // namespace vemto_lib::task
