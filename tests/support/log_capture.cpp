/*
 * Adds a sink that writes into the capture's stream to the target's logger and opens the logger to
 * every level; the destructor removes that sink and puts back the previous level.
 */
#include "support/log_capture.hpp"

#include <algorithm>

#include "vemto_lib/logging/logger.hpp"

namespace vemto_test {

LogCapture::LogCapture(std::string_view target)
    : logger_(vemto_lib::logging::logger_for(target)),
      sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)),
      previous_level_(logger_->level()) {
    sink_->set_pattern("%^%l%$ %v");
    sink_->set_level(spdlog::level::trace);
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(previous_level_);
}

std::size_t LogCapture::count(std::string_view line) const {
    const std::string all = text();
    std::size_t found = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) {
        ++found;
    }
    return found;
}

}  // namespace vemto_test
