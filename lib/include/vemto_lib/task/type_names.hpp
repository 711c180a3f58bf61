#pragma once

#include <string_view>

// The names under which a reader of the task model reports a value of the wrong kind.
namespace vemto_lib::task::type_names {

inline constexpr std::string_view task = "struct Task";
inline constexpr std::string_view group = "struct Group";
inline constexpr std::string_view state = "struct State";
// The name of a TaskStatus, TaskOutcome or GroupRunState variant.
inline constexpr std::string_view variant_identifier = "variant identifier";
inline constexpr std::string_view locked = "struct variant TaskStatus::Locked";
inline constexpr std::string_view stashed = "struct variant TaskStatus::Stashed";
inline constexpr std::string_view queued = "struct variant TaskStatus::Queued";
inline constexpr std::string_view running = "struct variant TaskStatus::Running";
inline constexpr std::string_view paused = "struct variant TaskStatus::Paused";
inline constexpr std::string_view done = "struct variant TaskStatus::Done";

}  // namespace vemto_lib::task::type_names
