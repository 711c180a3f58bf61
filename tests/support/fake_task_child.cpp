/*
 * Implements TaskChild with no process behind it. Every call reads or changes a
 * FakeTaskChildRecord that the test also holds a shared pointer to, so the test sees what was
 * asked even after the child is destroyed. Actions make their change at once and give the batch an
 * entry that is already settled. The *_alone helpers run one action in a TreeBatch of its own and
 * return its answer.
 */
#include "support/fake_task_child.hpp"

namespace vemto::test {

FakeTaskChild::FakeTaskChild(std::shared_ptr<FakeTaskChildRecord> record)
    : record_(std::move(record)) {}

// Lets a test see when the owner of the child has released it.
FakeTaskChild::~FakeTaskChild() {
    record_->released = true;
}

std::pair<std::unique_ptr<FakeTaskChild>, std::shared_ptr<FakeTaskChildRecord>> FakeTaskChild::make(
    int pid) {
    auto record = std::make_shared<FakeTaskChildRecord>();
    record->pid = pid;
    return {std::make_unique<FakeTaskChild>(record), record};
}

int FakeTaskChild::pid() const {
    return record_->pid;
}

std::expected<std::optional<int>, std::error_code> FakeTaskChild::try_wait() {
    // A set failure wins over any exit code.
    if (record_->failure) {
        return std::unexpected(record_->failure);
    }
    return record_->exit_code;
}

std::expected<int, std::error_code> FakeTaskChild::wait() {
    if (record_->failure) {
        return std::unexpected(record_->failure);
    }
    if (!record_->exit_code) {
        return std::unexpected(std::make_error_code(std::errc::operation_would_block));
    }
    return *record_->exit_code;
}

// With a failure set, the change is skipped, so the counters count only calls that succeeded.
TreeBatch::Entry FakeTaskChild::settle(TreeBatch& batch, void (*change)(FakeTaskChildRecord&)) {
    if (record_->failure) {
        return batch.settled(record_->failure);
    }
    change(*record_);
    return batch.settled({});
}

TreeBatch::Entry FakeTaskChild::kill(TreeBatch& batch) {
    return settle(batch, [](FakeTaskChildRecord& record) {
        ++record.kills;
        // A killed child then reports exit code 1 to wait and try_wait.
        record.exit_code = 1;
    });
}

TreeBatch::Entry FakeTaskChild::suspend(TreeBatch& batch) {
    return settle(batch, [](FakeTaskChildRecord& record) {
        ++record.suspends;
        record.suspended = true;
    });
}

TreeBatch::Entry FakeTaskChild::resume(TreeBatch& batch) {
    return settle(batch, [](FakeTaskChildRecord& record) {
        ++record.resumes;
        record.suspended = false;
    });
}

TreeBatch::Entry FakeTaskChild::send_signal(TreeBatch& batch,
                                            vemto::daemon::platform::EndingSignal signal) {
    if (record_->failure) {
        return batch.settled(record_->failure);
    }
    // The signal is only appended; the exit code and suspension stay as they were.
    record_->signals.push_back(signal);
    return batch.settled({});
}

std::shared_ptr<vemto::daemon::platform::StdinPipe> FakeTaskChild::stdin_pipe() const {
    return nullptr;
}

}  // namespace vemto::test

namespace vemto::test {

namespace {

// The action adds its entry before the batch runs, and the answer is read only after run.
template <typename Action>
std::expected<void, std::error_code> alone(Action action) {
    TreeBatch batch;
    const auto entry = action(batch);
    batch.run();
    return batch.answer(entry);
}

}  // namespace

std::expected<void, std::error_code> kill_alone(TaskChild& child) {
    return alone([&](TreeBatch& batch) { return child.kill(batch); });
}

std::expected<void, std::error_code> suspend_alone(TaskChild& child) {
    return alone([&](TreeBatch& batch) { return child.suspend(batch); });
}

std::expected<void, std::error_code> resume_alone(TaskChild& child) {
    return alone([&](TreeBatch& batch) { return child.resume(batch); });
}

std::expected<void, std::error_code> signal_alone(TaskChild& child,
                                                  vemto::daemon::platform::EndingSignal signal) {
    return alone([&](TreeBatch& batch) { return child.send_signal(batch, signal); });
}

}  // namespace vemto::test
