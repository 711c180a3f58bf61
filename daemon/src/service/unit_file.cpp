/*
 * Builds the systemd unit file that runs this program as a service. The program path and each
 * daemon option are first checked for UTF-8, and the path also for characters that are refused
 * outright. Each word is then quoted the way the service manager's ExecStart parser reads it back.
 * The words go into a fixed template that runs the program with "service run". unit_directory
 * picks where the file is placed: the environment variable when set and non-empty, the system
 * directory otherwise.
 */
#include "service/unit_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "vemto_lib/format/debug.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto::daemon::service {
namespace {

using errors::ErrorReport;

// Used whenever the environment variable is unset or empty.
constexpr const char* system_unit_directory = "/etc/systemd/system";
constexpr const char* description =
    "vemtod daemon is a task management tool for sequential and parallel execution of "
    "long-running tasks.";

// Bytes below 0x20 and DEL count as control characters. The cast to unsigned char keeps bytes of
// 0x80 and above from matching, since they can be negative as plain char.
bool is_control(char character) {
    const auto byte = static_cast<unsigned char>(character);
    return byte < 0x20 || byte == 0x7f;
}

// An empty word is quoted so that it still reaches the program as an argument ("") and does not
// vanish between two blanks. Quotes, backslashes and control characters also force quotes, so that
// their escapes are written inside a quoted word.
bool needs_quotes(std::string_view word) {
    return word.empty() || word.find_first_of(" \"'\\") != std::string_view::npos ||
           std::ranges::any_of(word, is_control);
}

// The manager expands variables in arguments only; in the program's path a "$" is itself.
enum class Word { program, argument };

// Escapes each byte on its own. For example, the argument 50% off becomes "50%% off", quoted
// because of the blank. As an argument $HOME becomes $$HOME, but as the program path it stays
// $HOME.
std::string quote_word(std::string_view word, Word kind) {
    const bool quoted = needs_quotes(word);
    std::string text = quoted ? "\"" : "";
    for (const char character : word) {
        switch (character) {
            case '%':
                text += "%%";
                break;
            case '$':
                text += kind == Word::argument ? "$$" : "$";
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
                // Only a word that is exactly ";" is escaped; a word such as a;b keeps its
                // semicolon as it is.
                text += word == ";" ? "\\;" : ";";
                break;
            default:
                if (is_control(character)) {
                    // Any other control character is written as a two-digit hex escape, for
                    // example byte 0x01 as \x01.
                    text += fmt::format("\\x{:02x}", static_cast<unsigned char>(character));
                } else {
                    text += character;
                }
        }
    }
    // The closing quote is added only if the opening one was.
    return quoted ? text + "\"" : text;
}

std::expected<void, ErrorReport> check_utf8(std::string_view what, std::string_view word) {
    if (vemto_lib::text::is_valid_utf8(word)) {
        return {};
    }
    return std::unexpected(ErrorReport(fmt::format(
        "The service manager reads unit files as UTF-8 only, and the {} {} is not valid UTF-8",
        what, vemto_lib::format::quoted_text(word))));
}

std::expected<void, ErrorReport> check_program(const std::string& program) {
    if (auto checked = check_utf8("program path", program); !checked) {
        return checked;
    }
    // These characters are refused rather than escaped, since the program path has to be taken as
    // it stands.
    if (program.find_first_of("\"'\\") != std::string::npos ||
        std::ranges::any_of(program, is_control)) {
        return std::unexpected(ErrorReport(fmt::format(
            "The service manager cannot run a program whose path holds quotes, backslashes or "
            "control characters: {}",
            vemto_lib::format::quoted_text(program))));
    }
    return {};
}

}  // namespace

std::filesystem::path unit_directory() {
    // An empty value is treated like an unset one, so an empty variable never points at the
    // current directory.
    const char* configured = std::getenv(unit_directory_variable);
    return configured != nullptr && *configured != '\0' ? configured : system_unit_directory;
}

// The order is fixed: --config before --profile, each flag followed by its value as a separate
// word. The list can therefore be appended to a command line as it is.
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
    return quote_word(argument, Word::argument);
}

std::expected<std::string, ErrorReport> unit_file_text(const std::filesystem::path& executable,
                                                       const LaunchOptions& options) {
    // All checks happen before any text is built, so an error never comes with a partial unit
    // file.
    if (auto checked = check_program(executable.string()); !checked) {
        return std::unexpected(checked.error());
    }
    std::string command = quote_word(executable.string(), Word::program);
    for (const std::string& option : daemon_options(options)) {
        // Each option is checked on its own, so the error names the word that is not UTF-8.
        if (auto checked = check_utf8("argument", option); !checked) {
            return std::unexpected(checked.error());
        }
        command += " " + quote_unit_argument(option);
    }
    // The action comes after the options, matching the command line, where -c and -p belong to the
    // top-level command and run is an action of the service subcommand.
    command += " service run";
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
