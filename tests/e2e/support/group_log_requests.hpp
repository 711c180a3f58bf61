#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "e2e/support/client.hpp"

// Group, Parallel, Env, Log and Stream requests in the form a client writes them.
namespace vemto::e2e {

Bytes group_add_request(std::string_view name, std::optional<std::uint64_t> parallel_tasks);
Bytes group_remove_request(std::string_view name);
Bytes group_list_request();
Bytes parallel_request(std::string_view group, std::uint64_t parallel_tasks);
Bytes env_set_request(std::uint64_t task_id, std::string_view key, std::string_view value);
Bytes env_unset_request(std::uint64_t task_id, std::string_view key);
// Without ids the request selects all tasks.
Bytes log_request(std::optional<std::vector<std::uint64_t>> task_ids, bool send_logs,
                  std::optional<std::uint64_t> lines);
Bytes stream_request(std::uint64_t task_id, std::optional<std::uint64_t> lines);

}  // namespace vemto::e2e
