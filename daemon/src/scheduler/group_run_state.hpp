#pragma once

#include "vemto_lib/task/group.hpp"

namespace vemto::daemon::scheduler {

// Sets a group's run state, except that a group being reset stays in Reset: its reset completes
// only from there, and until then its tasks would never be removed.
inline void set_group_status_keeping_reset(vemto_lib::task::Group& group,
                                           vemto_lib::task::GroupRunState status) {
    if (group.status != vemto_lib::task::GroupRunState::Reset) {
        group.status = status;
    }
}

}  // namespace vemto::daemon::scheduler
