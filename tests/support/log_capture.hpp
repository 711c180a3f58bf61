/*
 * Registers a fresh logger under the target name that writes every level to a ring buffer, and
 * drops it again on destruction. lines() hands back the kept lines without their line ends.
 */
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace vemto_test {

// Catches the lines of one log target while it lives: "LEVEL text" per line.
class LogCapture {
  public:
    explicit LogCapture(std::string target) : target_(std::move(target)) {
        // Only the latest 1000 lines are kept.
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
        sink_->set_pattern("%l %v");
        // Dropped first because spdlog refuses to register a second logger under a name already
        // taken.
        spdlog::drop(target_);
        auto logger = std::make_shared<spdlog::logger>(target_, sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    ~LogCapture() { spdlog::drop(target_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        auto lines = sink_->last_formatted();
        for (auto& line : lines) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
        }
        return lines;
    }

  private:
    std::string target_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace vemto_test
