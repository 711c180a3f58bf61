#pragma once

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vemto_lib::logging {

// A format text with the place of the log call that passed it: the detailed log format shows
// where each line comes from without every call naming its place.
template <class... Args>
struct LocatedFormat {
    template <class Text>
    consteval LocatedFormat(const Text& text,
                            std::source_location where = std::source_location::current())
        : format(text), location(where) {}

    fmt::format_string<Args...> format;
    std::source_location location;
};

// The format of a call with at least one argument; the arguments alone decide its type.
template <class First, class... Rest>
using FormatFor = LocatedFormat<std::type_identity_t<First>, std::type_identity_t<Rest>...>;

// One log target's logger. Every call carries its source location.
class Logger {
  public:
    explicit Logger(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

    // Calls read as they do on spdlog's own loggers: `logger_for(target)->info(...)`.
    const Logger* operator->() const { return this; }

    bool should_log(spdlog::level::level_enum level) const { return logger_->should_log(level); }

    template <class First, class... Rest>
    void trace(FormatFor<First, Rest...> format, First&& first, Rest&&... rest) const {
        log(spdlog::level::trace, format, std::forward<First>(first), std::forward<Rest>(rest)...);
    }
    template <class First, class... Rest>
    void debug(FormatFor<First, Rest...> format, First&& first, Rest&&... rest) const {
        log(spdlog::level::debug, format, std::forward<First>(first), std::forward<Rest>(rest)...);
    }
    template <class First, class... Rest>
    void info(FormatFor<First, Rest...> format, First&& first, Rest&&... rest) const {
        log(spdlog::level::info, format, std::forward<First>(first), std::forward<Rest>(rest)...);
    }
    template <class First, class... Rest>
    void warn(FormatFor<First, Rest...> format, First&& first, Rest&&... rest) const {
        log(spdlog::level::warn, format, std::forward<First>(first), std::forward<Rest>(rest)...);
    }
    template <class First, class... Rest>
    void error(FormatFor<First, Rest...> format, First&& first, Rest&&... rest) const {
        log(spdlog::level::err, format, std::forward<First>(first), std::forward<Rest>(rest)...);
    }

    // A message without arguments is logged as it stands, braces and all.
    template <class Message>
    void trace(const Message& message,
               std::source_location where = std::source_location::current()) const {
        logger_->log(source_of(where), spdlog::level::trace, message);
    }
    template <class Message>
    void debug(const Message& message,
               std::source_location where = std::source_location::current()) const {
        logger_->log(source_of(where), spdlog::level::debug, message);
    }
    template <class Message>
    void info(const Message& message,
              std::source_location where = std::source_location::current()) const {
        logger_->log(source_of(where), spdlog::level::info, message);
    }
    template <class Message>
    void warn(const Message& message,
              std::source_location where = std::source_location::current()) const {
        logger_->log(source_of(where), spdlog::level::warn, message);
    }
    template <class Message>
    void error(const Message& message,
               std::source_location where = std::source_location::current()) const {
        logger_->log(source_of(where), spdlog::level::err, message);
    }

  private:
    static spdlog::source_loc source_of(const std::source_location& where) {
        return {where.file_name(), static_cast<int>(where.line()), where.function_name()};
    }

    template <class... Args>
    void log(spdlog::level::level_enum level, const LocatedFormat<Args...>& format,
             auto&&... args) const {
        logger_->log(source_of(format.location), level, format.format,
                     std::forward<decltype(args)>(args)...);
    }

    std::shared_ptr<spdlog::logger> logger_;
};

// The logger of one log target (a module path such as "vemto_lib::log"), made from the default
// logger's sinks and level on first use.
Logger logger_for(std::string_view target);

}  // namespace vemto_lib::logging
