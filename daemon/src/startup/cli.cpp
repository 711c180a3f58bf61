/*
 * Parses the daemon's command line with CLI11 into CliArguments, or handles help, version and
 * usage errors itself and returns their exit code. build_cli_command builds the command tree from
 * static help tables and binds every option to a ParseTarget. The tree is built with short help
 * texts. It is rebuilt with long texts only when --help is given, and the same words are parsed
 * again to find which command the help is for. selected_command, command_path and help_of find the
 * deepest parsed command and render its help or usage. The help subcommand's topic is resolved
 * after parsing by matching names down the tree.
 */
#include "startup/cli.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "vemto_lib/text/utf8.hpp"
#include "vemto_lib/version.hpp"

namespace vemto::daemon::startup {
namespace {

// `-h` shows the short texts, `--help` the long ones; both commands are built from this table.
struct HelpText {
    const char* brief;
    const char* detailed;
    // Long help falls back to the brief text whenever no detailed text exists.
    const char* text(bool long_help) const { return long_help && detailed ? detailed : brief; }
};

constexpr HelpText verbose_help{"Verbose mode (-v, -vv, -vvv)", nullptr};
constexpr HelpText daemonize_help{
    "If this flag is set, the daemon will start and fork itself into the background",
    "If this flag is set, the daemon will start and fork itself into the background.\n\n"
    "Beware: Closing the terminal won't kill the daemon any longer. This should be avoided and "
    "rather be properly done using a service manager."};
constexpr HelpText config_help{
    "If provided, Vemto only uses this config file",
    "If provided, Vemto only uses this config file.\n\n"
    "This path can also be set via the $VEMTO_CONFIG_PATH environment variable. The commandline "
    "option overwrites the environment variable!"};
constexpr HelpText profile_help{
    "The name of the profile that should be loaded from your config file", nullptr};

struct ServiceActionDefinition {
    const char* name;
    ServiceAction action;
    HelpText help;
};

// Subcommands are registered in this order, so their help lists them in it.
constexpr std::array service_actions{
    ServiceActionDefinition{
        "run",
        ServiceAction::Run,
        {"Run the Windows service. This command is internal and should never be used", nullptr}},
    ServiceActionDefinition{
        "install",
        ServiceAction::Install,
        {"Install as a Windows service",
         "Install as a Windows service.\n\nOnce installed, you must not move the binary, "
         "otherwise the Windows service will not be able to find it. If you wish to move the "
         "binary, first uninstall the service, move the binary, then install the service again. "
         "This command only installs the service; it does not start it for you."}},
    ServiceActionDefinition{
        "uninstall", ServiceAction::Uninstall, {"Uninstall the service", nullptr}},
    ServiceActionDefinition{"start", ServiceAction::Start, {"Start the service", nullptr}},
    ServiceActionDefinition{"stop", ServiceAction::Stop, {"Stop the service", nullptr}},
};

// The parser writes into this while it parses; `verbose` counts without a bound.
struct ParseTarget {
    // The count is clamped to 255 only when CliArguments is filled.
    int verbose = 0;
    bool daemonize = false;
    // Whether an option was given is decided by app->count, so a value given explicitly as an
    // empty string still counts as given.
    std::string config;
    std::string profile;
    std::optional<ServiceAction> service;
    // Kept so that parse_command_line can tell after parsing whether the help subcommand was used.
    CLI::App* help_command = nullptr;
    std::vector<std::string> help_topic;
};

std::unique_ptr<CLI::App> build_cli_command(std::string program_name, ParseTarget& target,
                                            bool long_help) {
    auto app = std::make_unique<CLI::App>("Start the Vemto daemon", std::move(program_name));
    app->set_help_flag("-h", "Print help (see more with '--help')");
    app->set_help_all_flag("--help", "Print help");
    app->set_version_flag("-V,--version", fmt::format("vemtod {}", vemto_lib::program_version));
    // At most one top-level subcommand, service or help, is accepted per command line.
    app->require_subcommand(0, 1);

    app->add_flag("-v,--verbose", target.verbose, verbose_help.text(long_help));
    app->add_flag("-d,--daemonize", target.daemonize, daemonize_help.text(long_help));
    app->add_option("-c,--config", target.config, config_help.text(long_help))->type_name("CONFIG");
    app->add_option("-p,--profile", target.profile, profile_help.text(long_help))
        ->type_name("PROFILE")
        ->check(CLI::Validator(
            [](std::string& value) {
                // An empty string accepts the value; any other string is reported as the
                // validation error.
                return vemto_lib::text::is_valid_utf8(value) ? std::string()
                                                             : std::string("invalid UTF-8 text");
            },
            "TEXT"));

    CLI::App* service = app->add_subcommand(
        "service", "Manage the Windows Service. Note: service commands must be run as admin");
    // Service without an action raises RequiredError, which parse_command_line answers with the
    // service help.
    service->require_subcommand(1);
    for (const ServiceActionDefinition& definition : service_actions) {
        service->add_subcommand(definition.name, definition.help.text(long_help))
            ->callback([&target, action = definition.action] { target.service = action; });
    }

    target.help_command =
        app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    target.help_command->add_option("command", target.help_topic, "The subcommand to show");
    return app;
}

// The command whose help belongs to an error or a help request: the deepest one that was given.
const CLI::App* selected_command(const CLI::App& app) {
    // Walks down from the root, each time to the first parsed child, until no child is parsed. For
    // example, "vemtod service stop" ends at the stop command.
    const CLI::App* command = &app;
    for (bool descended = true; descended;) {
        descended = false;
        for (const CLI::App* candidate : command->get_subcommands({})) {
            if (candidate->parsed()) {
                command = candidate;
                descended = true;
                break;
            }
        }
    }
    return command;
}

std::string command_path(const CLI::App& root, const CLI::App* command) {
    std::string path;
    for (const CLI::App* step = command; step != nullptr && step != &root;
         step = step->get_parent()) {
        // Prepends each ancestor's name up to the root, giving for example "vemtod service stop".
        path = " " + step->get_name() + path;
    }
    return root.get_name() + path;
}

std::string help_of(const CLI::App& root, const CLI::App* command) {
    return command->get_formatter()->make_help(command, command_path(root, command),
                                               CLI::AppFormatMode::Normal);
}

// `help service` shows the help of `service`; an unknown name is a usage error.
std::variant<const CLI::App*, std::string> help_topic_command(
    const CLI::App& app, const std::vector<std::string>& topic) {
    // Each name must match a direct subcommand of the command before it. An empty topic yields the
    // root, so a bare "help" prints the main help.
    const CLI::App* command = &app;
    for (const std::string& name : topic) {
        const CLI::App* next = nullptr;
        for (const CLI::App* candidate : command->get_subcommands({})) {
            if (candidate->get_name() == name) {
                next = candidate;
            }
        }
        if (next == nullptr) {
            return fmt::format("unrecognized subcommand '{}'", name);
        }
        command = next;
    }
    return command;
}

CliExit usage_error(const CLI::App& app, const CLI::App* command, std::string_view message,
                    std::ostream& error) {
    error << "error: " << message << "\n\n"
          << CLI::Formatter().make_usage(command, command_path(app, command))
          << "\nFor more information, try '--help'.\n";
    return CliExit{usage_error_exit_code};
}

}  // namespace

std::variant<CliArguments, CliExit> parse_command_line(std::span<const char* const> arguments,
                                                       std::ostream& out, std::ostream& error) {
    // Only the file name of argv[0] is shown in help; with no arguments at all, "vemtod" is used.
    const std::string program_name =
        arguments.empty() ? std::string("vemtod")
                          : std::filesystem::path(arguments.front()).filename().string();
    // With zero or one argument the list is empty. For example, vemtod -v service is stored as
    // ["service", "-v"].
    std::vector<std::string> words(arguments.size() > 1 ? arguments.size() - 1 : 0);
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        // CLI11 takes the words in reverse order.
        words[arguments.size() - 1 - index] = arguments[index];
    }

    ParseTarget target;
    auto app = build_cli_command(program_name, target, false);
    try {
        // A copy is parsed because parsing consumes its vector, and the original words are needed
        // again for the long-help parse.
        std::vector<std::string> consumed = words;
        app->parse(consumed);
    } catch (const CLI::CallForHelp&) {
        out << help_of(*app, selected_command(*app));
        return CliExit{0};
    } catch (const CLI::CallForAllHelp&) {
        // The long-help command writes into its own target, so nothing parsed there reaches the
        // result.
        ParseTarget long_target;
        auto long_app = build_cli_command(program_name, long_target, true);
        try {
            long_app->parse(words);  // the last use of the words: parsing consumes them
        } catch (const CLI::Error&) {
            // Parsing stops at the same help flag again; only the selected command matters.
        }
        out << help_of(*long_app, selected_command(*long_app));
        return CliExit{0};
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << "\n";
        return CliExit{0};
    } catch (const CLI::RequiredError& failure) {
        // RequiredError can come from a word left unparsed or from a missing required action. The
        // leftover check comes first, so "service bogus" names the unknown word.
        const CLI::App* command = selected_command(*app);
        const std::vector<std::string> leftover = command->remaining();
        if (!leftover.empty()) {
            return usage_error(*app, command,
                               fmt::format("unrecognized subcommand '{}'", leftover.front()),
                               error);
        }
        // The root requires no subcommand (minimum 0), so only service given without an action
        // takes this branch.
        if (command != app.get() && command->get_require_subcommand_min() > 0 &&
            command->get_subcommands().empty()) {
            // A command that needs an action and got none answers with its help.
            error << help_of(*app, command);
            return CliExit{usage_error_exit_code};
        }
        // Any other missing requirement is reported with CLI11's own message and the usage of the
        // selected command.
        return usage_error(*app, command, failure.what(), error);
    } catch (const CLI::ParseError& failure) {
        return usage_error(*app, selected_command(*app), failure.what(), error);
    }

    // "help service" prints the service help with exit code 0; "help nope" is a usage error with
    // exit code 2.
    if (target.help_command->parsed()) {
        auto topic = help_topic_command(*app, target.help_topic);
        if (const auto* message = std::get_if<std::string>(&topic)) {
            return usage_error(*app, target.help_command, *message, error);
        }
        out << help_of(*app, std::get<const CLI::App*>(topic));
        return CliExit{0};
    }

    CliArguments parsed;
    // Clamping keeps a long run of flags at 255 rather than wrapping: 300 would otherwise become
    // 44.
    parsed.verbose = static_cast<std::uint8_t>(std::min(target.verbose, 255));
    parsed.daemonize = target.daemonize;
    // count tells an omitted option from a given one, so the optional stays empty only when the
    // flag is absent.
    if (app->count("--config") > 0) {
        parsed.config = std::filesystem::path(target.config);
    }
    if (app->count("--profile") > 0) {
        parsed.profile = target.profile;
    }
    parsed.service = target.service;
    return parsed;
}

}  // namespace vemto::daemon::startup
