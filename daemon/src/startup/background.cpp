/*
 * Starts a detached copy of the daemon that carries over only the configuration path, profile and
 * verbosity of the current command line, then reports this and returns without waiting for it.
 * background_arguments builds that argument list. respawn_in_background locates its own
 * executable, spawns it in a new session with the current environment, and turns a spawn failure
 * into a fatal error.
 */
#include "startup/background.hpp"

#include "errors/error_report.hpp"
#include "errors/fatal_error.hpp"
#include "errors/printed_text.hpp"
#include "platform/own_executable.hpp"
#include "platform/process_spawn.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto::daemon::startup {
namespace {

using errors::ErrorReport;

// The lossy conversion means a path that is not valid UTF-8 still yields an argument instead of an
// error.
std::string path_text(const std::filesystem::path& path) {
    return vemto_lib::text::utf8_lossy(path.native());
}

}  // namespace

std::vector<std::string> background_arguments(const CliArguments& arguments) {
    std::vector<std::string> words;
    if (arguments.config) {
        words.push_back("--config");
        words.push_back(path_text(*arguments.config));
    }
    if (arguments.profile) {
        words.push_back("--profile");
        words.push_back(*arguments.profile);
    }
    if (arguments.verbose > 0) {
        // Verbosity is passed as one combined flag, for example a count of 3 as "-vvv"; a count of
        // zero adds nothing.
        words.push_back("-" + std::string(arguments.verbose, 'v'));
    }
    return words;
}

void respawn_in_background(const CliArguments& arguments, std::ostream& out) {
    const auto executable = platform::own_executable_path();
    platform::SpawnRequest request;
    // A bare name is looked up on PATH.
    request.program = executable ? path_text(*executable) : std::string("vemtod");
    request.arguments = background_arguments(arguments);
    // The child inherits the whole environment, so settings taken from it, such as a configuration
    // path, reach the copy as well.
    request.environment = platform::current_environment();
    request.own_session = true;
    request.outlives_daemon = true;
    // Nobody waits for the child: this process ends at once and leaves it to be reaped by the
    // system.
    if (auto started = platform::spawn_process(request); !started) {
        errors::fatal_error(
            ErrorReport::from(started.error()).context("Failed to fork new process.").multi_line());
    }
    errors::print_text(out, "Vemtod is now running in the background\n");
}

}  // namespace vemto::daemon::startup
