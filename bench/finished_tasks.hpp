#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "vemto_lib/task/state.hpp"

// Adds `count` tasks, ids 0 up, that ended with Success, as a daemon that has run them leaves
// them: each carries an environment of the size a shell session typically passes on.
inline void add_finished_tasks(vemto_lib::task::State& state, int count,
                               const std::filesystem::path& path) {
    using vemto_lib::task::TaskStatus;
    const auto now = vemto_lib::task::DateTime::now();
    const vemto_lib::task::Environment envs = {
        {"HOME", "/home/user"},
        {"LANG", "C.UTF-8"},
        {"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"},
        {"SHELL", "/bin/bash"},
        {"TERM", "xterm-256color"},
    };
    for (int id = 0; id < count; ++id) {
        auto task = vemto_lib::task::create_task(
            "true", path, envs, "default",
            TaskStatus::Done{now, now, now, vemto_lib::task::TaskOutcome::Success{}}, {}, 0,
            std::nullopt);
        task.id = static_cast<vemto_lib::task::TaskId>(id);
        state.tasks.emplace(task.id, std::move(task));
    }
}
