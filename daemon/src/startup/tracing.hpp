#pragma once

#include <spdlog/common.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemto::daemon::startup {

// The environment variable whose directives are added to the level chosen by `-v`.
inline constexpr std::string_view filter_variable = "SPDLOG_LEVEL";

// Which log lines are shown: a default level and per-target levels. A target directive covers the
// target itself and every module below it ("vemto::daemon" covers "vemto::daemon::pid"); the
// longest matching target decides.
class LogFilter {
  public:
    explicit LogFilter(spdlog::level::level_enum default_level) : default_level_(default_level) {}

    // Adds comma-separated directives, each a level or "target=level". A bare level replaces the
    // default level. On failure, returns why and leaves the filter unchanged.
    std::expected<void, std::string> add_directives(std::string_view directives);

    spdlog::level::level_enum level_for(std::string_view target) const;
    bool enabled(std::string_view target, spdlog::level::level_enum level) const {
        return level >= level_for(target) && level != spdlog::level::off;
    }
    // The most detailed level any target may log at.
    spdlog::level::level_enum most_detailed() const;

  private:
    struct TargetLevel {
        std::string target;
        spdlog::level::level_enum level;
    };
    spdlog::level::level_enum default_level_;
    std::vector<TargetLevel> targets_;
};

// The least severe level shown for a `-v` count: WARN, INFO, DEBUG, then TRACE.
spdlog::level::level_enum level_for_verbosity(std::uint8_t verbose);

// What the logging set-up reads from the environment.
struct LoggingEnvironment {
    std::optional<std::string> filter;
    std::optional<std::string> no_color;

    static LoggingEnvironment from_process();
};

// Installs the process's log: every line on standard error with the local time, the level, the
// target and the message; four or more `-v` add the source file and line and the thread's name on
// a second line.
// Fails with the filter's parse error when the filter variable is invalid; nothing is installed
// then.
std::expected<void, std::string> init_logging(std::uint8_t verbose,
                                              const LoggingEnvironment& environment);

}  // namespace vemto::daemon::startup
