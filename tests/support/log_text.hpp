#pragma once

#include <string>
#include <string_view>

#include "support/log_capture.hpp"

namespace vemto_test {

// Every captured line followed by a line feed, so that a test can look for whole lines.
inline std::string log_text(const LogCapture& log) {
    std::string text;
    for (const auto& line : log.lines()) {
        text += line + "\n";
    }
    return text;
}

inline bool log_contains(const LogCapture& log, std::string_view piece) {
    return log_text(log).find(piece) != std::string::npos;
}

inline std::size_t log_count(const LogCapture& log, std::string_view piece) {
    const std::string text = log_text(log);
    std::size_t found = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++found;
    }
    return found;
}

}  // namespace vemto_test
