#pragma once

#include <cstddef>
#include <expected>
#include <system_error>
#include <vector>

namespace vemto::daemon::platform {

// The processes of a task's tree as they exist now: the leader, its descendants (found through
// their parent ids) and every other member of a process group that one of them is in, such as a
// grandchild whose parent has ended. Those groups belong to sessions that the task started, so
// nothing outside the task is among them. Processes found last come first, so that children are
// handled before their parents, and the leader comes last. Empty when the leader and its group
// are gone.
std::vector<int> process_tree(int leader);

// Actions on the trees of many leaders (each the leader of a session and process group of its
// own), gathered first and then run together: every walk of the run reads the process table once
// for all of its trees, so acting on many tasks costs little more than acting on one.
class TreeBatch {
  public:
    // Where one leader's answer is found once the batch has run.
    using Entry = std::size_t;

    // Stops every process of the tree, those born while the stop works included. Only the stop of
    // the leader's group can fail; a process or group that has gone meanwhile is skipped.
    Entry stop(int leader);

    // Stops the tree as `stop` does, then kills every process it found, the groups they were in
    // and the leader's group. `when_done` is the answer of a kill that worked (an error when the
    // leader had ended by itself before).
    Entry kill(int leader, std::error_code when_done = {});

    // Sends the signal to the leader's group at once, then to the processes of the tree that had
    // left it; those are looked for before the group is signalled, since a signal that lets
    // processes run on and end cuts an ended parent's children off from the task.
    Entry signal(int leader, int signal_number);

    // An answer for which nothing is done.
    Entry settled(std::error_code answer);

    // Runs every action gathered, signals first, then the stops and kills together.
    void run();

    std::expected<void, std::error_code> answer(Entry entry) const;

  private:
    enum class Kind { settled, stop, kill, signal };
    struct Action {
        Kind kind;
        int leader;
        int signal_number;
        std::error_code answer;
    };

    Entry add(Action action);
    void run_signals();
    void run_stops_and_kills();

    std::vector<Action> actions_;
};

// Sends the signal to every listed process and returns how many of them took it; processes that
// have gone meanwhile are skipped. The daemon's own process is never signalled.
std::size_t signal_processes(const std::vector<int>& pids, int signal_number);

}  // namespace vemto::daemon::platform
