#include "support/fake_task_child.hpp"

namespace vemto::test {

FakeTaskChild::FakeTaskChild(std::shared_ptr<FakeTaskChildRecord> record)
    : record_(std::move(record)) {}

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

std::expected<void, std::error_code> FakeTaskChild::kill() {
    if (record_->failure) {
        return std::unexpected(record_->failure);
    }
    ++record_->kills;
    record_->exit_code = 1;
    return {};
}

std::expected<void, std::error_code> FakeTaskChild::suspend() {
    if (record_->failure) {
        return std::unexpected(record_->failure);
    }
    ++record_->suspends;
    record_->suspended = true;
    return {};
}

std::expected<void, std::error_code> FakeTaskChild::resume() {
    if (record_->failure) {
        return std::unexpected(record_->failure);
    }
    ++record_->resumes;
    record_->suspended = false;
    return {};
}

std::expected<void, std::error_code> FakeTaskChild::send_signal(
    vemto::daemon::platform::EndingSignal signal) {
    if (record_->failure) {
        return std::unexpected(record_->failure);
    }
    record_->signals.push_back(signal);
    return {};
}

std::shared_ptr<vemto::daemon::platform::StdinPipe> FakeTaskChild::stdin_pipe() const {
    return nullptr;
}

}  // namespace vemto::test
