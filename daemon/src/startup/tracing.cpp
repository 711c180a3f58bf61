/*
 * Sets up the process's logging: a LogFilter is built from the `-v` count and the filter
 * variable's directives, then wrapped in one FilteredSink in front of a standard-error colour
 * sink. Every existing logger and the new default logger share that sink. Each logger's own level
 * is set to the filter's most detailed level, so the sink sees every line some target may show and
 * drops the rest by target. Two custom flags render the padded level name and the logging thread's
 * name in the pattern.
 */
#include "startup/tracing.hpp"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "platform/thread_name.hpp"

namespace vemto::daemon::startup {
namespace {

// Trims only spaces and tabs: " a=info\t" becomes "a=info", and an all-blank text becomes empty.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Matching ignores case, so "WARNING" and "Warn" both give warn; "error" and "err" are both
// accepted. Any other text gives nullopt.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 9> names{{
        {"trace", spdlog::level::trace},
        {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},
        {"warning", spdlog::level::warn},
        {"error", spdlog::level::err},
        {"err", spdlog::level::err},
        {"critical", spdlog::level::critical},
        {"off", spdlog::level::off},
    }};
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [name, level] : names) {
        if (lower == name) {
            return level;
        }
    }
    return std::nullopt;
}

// Matches only at a `::` boundary: "vemto::daemon" covers "vemto::daemon" and
// "vemto::daemon::pid", but not "vemto::daemonx".
bool covers(std::string_view directive_target, std::string_view target) {
    return target.starts_with(directive_target) &&
           (target.size() == directive_target.size() ||
            target.substr(directive_target.size()).starts_with("::"));
}

// Level names as operators know them from other daemons: padded to one width, upper case.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& message, const std::tm&,
                spdlog::memory_buf_t& destination) override {
        static constexpr std::array<std::string_view, 7> names{"TRACE", "DEBUG", " INFO", " WARN",
                                                               "ERROR", "ERROR", "  OFF"};
        // Indexed by the enum value, trace through off, so critical (index 5) is shown as "ERROR".
        const std::string_view name = names[static_cast<std::size_t>(message.level)];
        destination.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

class ThreadNameFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg&, const std::tm&,
                spdlog::memory_buf_t& destination) override {
        // The name of the thread that formats the line; this sink writes synchronously, so that is
        // the thread that logged.
        const std::string name = platform::current_thread_name();
        destination.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<ThreadNameFlag>();
    }
};

// Every logger writes through this one sink, which applies the per-target filter.
class FilteredSink final : public spdlog::sinks::sink {
  public:
    FilteredSink(std::shared_ptr<spdlog::sinks::sink> output, LogFilter filter)
        : output_(std::move(output)), filter_(std::move(filter)) {}

    // The logger's name is the target. Lines below the logger's own level never reach this point.
    void log(const spdlog::details::log_msg& message) override {
        const std::string_view target(message.logger_name.data(), message.logger_name.size());
        if (filter_.enabled(target, message.level)) {
            output_->log(message);
        }
    }
    // Pattern and formatter go to the wrapped sink, because it does the formatting; this sink only
    // decides what passes.
    void flush() override { output_->flush(); }
    void set_pattern(const std::string& pattern) override { output_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        output_->set_formatter(std::move(formatter));
    }

  private:
    std::shared_ptr<spdlog::sinks::sink> output_;
    const LogFilter filter_;
};

std::unique_ptr<spdlog::formatter> make_formatter(bool detailed) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LevelNameFlag>('*');
    formatter->add_flag<ThreadNameFlag>('N');
    // `*` and `N` are the two flags added above, `%^`/`%$` bound the coloured part, and `%g`/`%#`
    // are the source file and line.
    formatter->set_pattern(detailed ? "%H:%M:%S %^%*%$ %n: %v\n    at %g:%# on %N"
                                    : "%H:%M:%S %^%*%$ %n: %v");
    return formatter;
}

}  // namespace

std::expected<void, std::string> LogFilter::add_directives(std::string_view directives) {
    // Works on a copy that replaces `*this` only after every directive parsed, so one bad
    // directive changes nothing.
    LogFilter updated = *this;
    std::size_t start = 0;
    // `<=` lets the piece after a trailing comma be read. With no comma left, `comma` is the size
    // and `start` moves past it, ending the loop. Empty pieces, as in "info,,vemto=debug", are
    // skipped.
    while (start <= directives.size()) {
        const std::size_t comma = std::min(directives.find(',', start), directives.size());
        const std::string_view directive = trim(directives.substr(start, comma - start));
        start = comma + 1;
        if (directive.empty()) {
            continue;
        }
        const std::size_t equals = directive.find('=');
        // Without '=', the whole directive is a level: "debug" replaces the default level.
        const std::string_view level_text =
            equals == std::string_view::npos ? directive : trim(directive.substr(equals + 1));
        const auto level = parse_level(level_text);
        if (!level) {
            return std::unexpected(
                fmt::format("invalid level \"{}\" in directive \"{}\"", level_text, directive));
        }
        if (equals == std::string_view::npos) {
            updated.default_level_ = *level;
            continue;
        }
        const std::string_view target = trim(directive.substr(0, equals));
        // A target with an inner blank, as in "a b=info", is rejected.
        if (target.empty() || target.find_first_of(" \t=") != std::string_view::npos) {
            return std::unexpected(fmt::format("invalid target in directive \"{}\"", directive));
        }
        // A repeated target keeps only its last level: "vemto=info,vemto=trace" leaves vemto at
        // trace.
        std::erase_if(updated.targets_,
                      [&](const TargetLevel& entry) { return entry.target == target; });
        updated.targets_.push_back({std::string(target), *level});
    }
    *this = std::move(updated);
    return {};
}

// The longest covering target wins. Given vemto=warn and vemto::daemon=debug, "vemto::daemon::pid"
// gets debug and "vemto::net" gets warn; an uncovered target gets the default.
spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
    std::size_t best_length = 0;
    spdlog::level::level_enum level = default_level_;
    for (const TargetLevel& entry : targets_) {
        if (covers(entry.target, target) && entry.target.size() >= best_length) {
            best_length = entry.target.size();
            level = entry.level;
        }
    }
    return level;
}

spdlog::level::level_enum LogFilter::most_detailed() const {
    spdlog::level::level_enum level = default_level_;
    for (const TargetLevel& entry : targets_) {
        // spdlog levels rise from trace to off, so the minimum is the most detailed.
        level = std::min(level, entry.level);
    }
    return level;
}

spdlog::level::level_enum level_for_verbosity(std::uint8_t verbose) {
    static constexpr std::array levels{spdlog::level::warn, spdlog::level::info,
                                       spdlog::level::debug, spdlog::level::trace};
    // Counts above three are clamped: 0 gives warn, 2 gives debug, and 3 or more give trace.
    return levels[std::min<std::size_t>(verbose, levels.size() - 1)];
}

LoggingEnvironment LoggingEnvironment::from_process() {
    auto read = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // An unset variable gives nullopt; a variable set to an empty value gives an empty string.
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    };
    return {read(std::string(filter_variable).c_str()), read("NO_COLOR")};
}

std::expected<void, std::string> init_logging(std::uint8_t verbose,
                                              const LoggingEnvironment& environment) {
    // The filter is parsed first, so an invalid directive returns before anything is installed.
    LogFilter filter(level_for_verbosity(verbose));
    if (environment.filter) {
        if (auto added = filter.add_directives(*environment.filter); !added) {
            return added;
        }
    }
    const bool detailed = verbose >= 4;
    // Colours stay on unless NO_COLOR is set to a non-empty value; NO_COLOR="" keeps them, and
    // four or more `-v` force them.
    const bool colours = detailed || environment.no_color.value_or("").empty();
    auto output = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
        colours ? spdlog::color_mode::always : spdlog::color_mode::never);
    // Read before `filter` is moved into the sink.
    const spdlog::level::level_enum logger_level = filter.most_detailed();
    auto sink = std::make_shared<FilteredSink>(std::move(output), std::move(filter));

    // Loggers made before this point (module-level caches) are moved onto the new output too.
    spdlog::apply_all(
        [&](const std::shared_ptr<spdlog::logger>& logger) { logger->sinks().assign(1, sink); });
    // The default logger is created before the formatter and level are set, so both calls below
    // reach it along with the existing loggers.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("vemto", sink));
    spdlog::set_formatter(make_formatter(detailed));
    spdlog::set_level(logger_level);
    return {};
}

}  // namespace vemto::daemon::startup
