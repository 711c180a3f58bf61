/*
 * Turns the parsed `service` subcommand into a call on the service management layer, with one
 * LaunchOptions built from the config path and profile. Install and uninstall print a success line
 * on standard output only when they succeed; start and stop get both streams and report on their
 * own.
 */
#include "startup/service_action.hpp"

#include <iostream>
#include <string>

#include "errors/printed_text.hpp"
#include "service/management.hpp"
#include "service/service_run.hpp"

namespace vemto::daemon::startup {
namespace {

// The action's outcome, with `text` on standard output when it succeeded.
std::expected<void, errors::ErrorReport> announce(std::expected<void, errors::ErrorReport> done,
                                                  const char* text) {
    if (done) {
        errors::print_text(std::cout, std::string(text) + '\n');
    }
    return done;
}

}  // namespace

std::expected<void, errors::ErrorReport> perform_service_action(const CliArguments& arguments) {
    const service::LaunchOptions options{arguments.config, arguments.profile};
    // `value()` needs a service action to be present; `run` checks `arguments.service` before
    // calling here.
    switch (arguments.service.value()) {
        case ServiceAction::Run:
            return service::run_as_service(options);
        case ServiceAction::Install:
            return announce(service::install_service(options),
                            "Successfully installed `vemtod` Windows service");
        case ServiceAction::Uninstall:
            return announce(service::uninstall_service(),
                            "Successfully uninstalled `vemtod` Windows service");
        case ServiceAction::Start:
            return service::start_service(std::cout, std::cerr);
        case ServiceAction::Stop:
            return service::stop_service(std::cout, std::cerr);
    }
    // Reached only for a value outside the listed cases, which does nothing and counts as success.
    return {};
}

}  // namespace vemto::daemon::startup
