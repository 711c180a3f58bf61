#include "service/unit_file.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace vemto::daemon::service {
namespace {

constexpr const char* system_unit_directory = "/etc/systemd/system";
constexpr const char* description =
    "vemtod daemon is a task management tool for sequential and parallel execution of "
    "long-running tasks.";

bool needs_quotes(std::string_view argument) {
    return argument.empty() ||
           argument.find_first_of(" \t\n\r\"'\\") != std::string_view::npos;
}

}  // namespace

std::filesystem::path unit_directory() {
    const char* configured = std::getenv(unit_directory_variable);
    return configured != nullptr && *configured != '\0' ? configured : system_unit_directory;
}

std::vector<std::string> daemon_options(const LaunchOptions& options) {
    std::vector<std::string> arguments;
    if (options.config) {
        arguments.insert(arguments.end(), {"--config", options.config->string()});
    }
    if (options.profile) {
        arguments.insert(arguments.end(), {"--profile", *options.profile});
    }
    return arguments;
}

std::string quote_unit_argument(std::string_view argument) {
    const bool quoted = needs_quotes(argument);
    std::string text = quoted ? "\"" : "";
    for (const char character : argument) {
        switch (character) {
            case '%':
                text += "%%";
                break;
            case '$':
                text += "$$";
                break;
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            // A line break would end the ExecStart line.
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            // A lone ";" separates commands; written escaped it is a word.
            case ';':
                text += argument == ";" ? "\\;" : ";";
                break;
            default:
                text += character;
        }
    }
    return quoted ? text + "\"" : text;
}

std::string unit_file_text(const std::filesystem::path& executable, const LaunchOptions& options) {
    std::vector<std::string> words{executable.string()};
    for (const std::string& option : daemon_options(options)) {
        words.push_back(option);
    }
    words.insert(words.end(), {"service", "run"});
    std::string command;
    for (const std::string& word : words) {
        command += (command.empty() ? "" : " ") + quote_unit_argument(word);
    }
    // KillMode=mixed: the stop reaches the service alone first, which ends its daemon itself.
    return fmt::format(
        "[Unit]\n"
        "Description={}\n"
        "\n"
        "[Service]\n"
        "Type=notify\n"
        "ExecStart={}\n"
        "KillMode=mixed\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n",
        description, command);
}

}  // namespace vemto::daemon::service
