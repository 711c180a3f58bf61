#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/task_child.hpp"

namespace vemto::test {

using vemto::daemon::platform::TaskChild;
using vemto::daemon::platform::TreeBatch;

// What a FakeTaskChild has been asked to do; shared so that a test can look after the pools own
// (or have released) the child.
struct FakeTaskChildRecord {
    int pid = 0;
    // nullopt while "running"; set by the test or by kill().
    std::optional<int> exit_code;
    bool suspended = false;
    int kills = 0;
    int suspends = 0;
    int resumes = 0;
    // The ending signals delivered, in order.
    std::vector<vemto::daemon::platform::EndingSignal> signals;
    bool released = false;
    // When set, every operation fails with this error.
    std::error_code failure;
};

// A TaskChild without a process, for tests of the pools, the state and task execution.
class FakeTaskChild : public vemto::daemon::platform::TaskChild {
  public:
    explicit FakeTaskChild(std::shared_ptr<FakeTaskChildRecord> record);
    ~FakeTaskChild() override;

    // A child with a fresh record, and that record.
    static std::pair<std::unique_ptr<FakeTaskChild>, std::shared_ptr<FakeTaskChildRecord>> make(
        int pid);

    int pid() const override;
    std::expected<std::optional<int>, std::error_code> try_wait() override;
    // Never blocks: a child still "running" reports a would-block error.
    std::expected<int, std::error_code> wait() override;
    // Each records the call at once and adds a settled answer to the batch: no process is
    // touched.
    TreeBatch::Entry kill(TreeBatch& batch) override;
    TreeBatch::Entry suspend(TreeBatch& batch) override;
    TreeBatch::Entry resume(TreeBatch& batch) override;
    TreeBatch::Entry send_signal(TreeBatch& batch,
                                 vemto::daemon::platform::EndingSignal signal) override;
    // None: a fake has no process to write to.
    std::shared_ptr<vemto::daemon::platform::StdinPipe> stdin_pipe() const override;

  private:
    TreeBatch::Entry settle(TreeBatch& batch, void (*change)(FakeTaskChildRecord&));

    std::shared_ptr<FakeTaskChildRecord> record_;
};

// One child's action run as a batch of its own, for tests of a single tree: the answer.
std::expected<void, std::error_code> kill_alone(TaskChild& child);
std::expected<void, std::error_code> suspend_alone(TaskChild& child);
std::expected<void, std::error_code> resume_alone(TaskChild& child);
std::expected<void, std::error_code> signal_alone(TaskChild& child,
                                                  vemto::daemon::platform::EndingSignal signal);

}  // namespace vemto::test
