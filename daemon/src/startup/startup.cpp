/*
 * Starts the daemon process: it parses the command line, installs logging, and then either hands
 * off to a service action or a background respawn, or prepares the daemon and runs it. A daemon
 * run loads and saves the configuration, builds the execution context, and creates directories,
 * certificates, the shared secret and the pid file. It then sweeps leftover temporaries, restores
 * and saves the state, and installs the console and fatal-error hooks. The main thread then drives
 * the task handler and the client listener, while RuntimeWorkers threads serve connections until
 * the listener fails.
 */
#include "startup/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "errors/fatal_error.hpp"
#include "network/certificate.hpp"
#include "network/listener.hpp"
#include "platform/console_signals.hpp"
#include "platform/descriptors.hpp"
#include "platform/memory.hpp"
#include "platform/thread_name.hpp"
#include "requests/client_room.hpp"
#include "requests/dispatch.hpp"
#include "scheduler/execution_context.hpp"
#include "scheduler/task_handler.hpp"
#include "startup/background.hpp"
#include "startup/cli.hpp"
#include "startup/console_control.hpp"
#include "startup/pid.hpp"
#include "startup/service_action.hpp"
#include "startup/tracing.hpp"
#include "state/state_handle.hpp"
#include "state/state_store.hpp"
#include "vemto_lib/format/debug.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/platform/file.hpp"
#include "vemto_lib/secret/shared_secret.hpp"
#include "vemto_lib/settings/config_file.hpp"
#include "vemto_lib/settings/paths.hpp"
#include "vemto_lib/task_log/task_log.hpp"

namespace vemto::daemon::startup {
namespace {

using state::StateHandle;

using vemto_lib::error::IoError;
using vemto_lib::error::LibraryError;
using vemto_lib::settings::Configuration;

// Client connections run on these; the main thread runs the task handler and the listener.
constexpr std::size_t runtime_threads = 4;

// The runtime's worker threads, each named before it takes work, so that log lines tell them
// apart from the main thread.
class RuntimeWorkers {
  public:
    // `pool_` is declared before `threads_`, so it already exists when each thread starts and
    // attaches to it.
    explicit RuntimeWorkers(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                platform::name_current_thread("runtime-worker");
                // Blocks, running pool work on this thread until the pool is stopped.
                pool_.attach();
            });
        }
    }
    // Stopping makes every `attach` return, so the joins below finish; a second `stop` after
    // `run_daemon`'s is harmless.
    ~RuntimeWorkers() {
        pool_.stop();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    RuntimeWorkers(const RuntimeWorkers&) = delete;
    RuntimeWorkers& operator=(const RuntimeWorkers&) = delete;

    asio::thread_pool::executor_type get_executor() { return pool_.get_executor(); }
    void stop() { pool_.stop(); }

  private:
    // No threads of its own: the named ones attach to it.
    asio::thread_pool pool_{0};
    std::vector<std::thread> threads_;
};

using Startup = std::expected<void, ErrorReport>;

// Turns a library result into this file's result, adding `context` only when it is non-empty.
Startup from_library(const vemto_lib::Result<void>& result, std::string context = {}) {
    if (result) {
        return {};
    }
    ErrorReport report = ErrorReport::from(result.error());
    return std::unexpected(context.empty() ? std::move(report)
                                           : std::move(report).context(std::move(context)));
}

// Reads the config file; when none was found, writes what was read back to that path. The profile
// is applied only afterwards, so the saved file never contains it.
std::expected<Configuration, ErrorReport> load_configuration(const CliArguments& arguments) {
    auto read = vemto_lib::settings::read_config_file(arguments.config);
    if (!read) {
        return std::unexpected(
            ErrorReport::from(read.error()).context("Error while reading configuration."));
    }
    if (!read->config_found) {
        auto saved = vemto_lib::settings::save_config_file(read->configuration, arguments.config);
        if (!saved) {
            return std::unexpected(
                ErrorReport(fmt::format("Failed saving config file: {}.",
                                        vemto_lib::error::debug_library_error(saved.error()))));
        }
    }
    if (arguments.profile) {
        if (auto applied =
                vemto_lib::settings::apply_profile(read->configuration, *arguments.profile);
            !applied) {
            return std::unexpected(ErrorReport::from(applied.error()));
        }
    }
    return std::move(read->configuration);
}

// Order: directories first, since everything else lives in them, and the pid file last. Only after
// this succeeds does `run` sweep temporaries and touch the state.
Startup prepare_local_files(const vemto_lib::settings::SharedSection& shared) {
    if (auto created = create_vemto_directories(vemto_lib::settings::vemto_directory_path(shared));
        !created) {
        return created;
    }
    // `exists` with an error code yields false on error, so an unreadable path counts as missing.
    // Certificates are created only when both the key and the certificate are missing; if either
    // is present, neither is created.
    std::error_code ignored;
    if (!std::filesystem::exists(vemto_lib::settings::daemon_key_path(shared), ignored) &&
        !std::filesystem::exists(vemto_lib::settings::daemon_cert_path(shared), ignored)) {
        if (auto created = from_library(network::create_certificates(shared),
                                        "Failed to create certificates.");
            !created) {
            return created;
        }
    }
    if (auto created = from_library(vemto_lib::secret::init_shared_secret_file(
                                        vemto_lib::settings::shared_secret_file_path(shared)),
                                    "Failed to initialize shared secret.");
        !created) {
        return created;
    }
    if (auto created = create_pid_file(vemto_lib::settings::pid_file_path(shared)); !created) {
        return std::unexpected(std::move(created).error().context("Failed to create pid file."));
    }
    return {};
}

// A crash between making a temporary file and renaming it over its name leaves the temporary
// for good, since every later write makes one of its own. Only once the pid file is this
// daemon's: a second daemon refused by it must not take a running one's temporaries away.
void remove_leftover_temporaries(const vemto_lib::settings::SharedSection& shared) {
    const auto vemto_directory = vemto_lib::settings::vemto_directory_path(shared);
    // The three sweeps' removed paths are gathered into one list so that each is logged once,
    // below.
    auto removed = state::remove_state_file_leftovers(vemto_directory);
    std::ranges::move(vemto_lib::task_log::remove_task_log_leftovers(vemto_directory),
                      std::back_inserter(removed));
    // A copy of a secret that never came into use is still a secret.
    std::ranges::move(vemto_lib::secret::remove_shared_secret_leftovers(
                          vemto_lib::settings::shared_secret_file_path(shared)),
                      std::back_inserter(removed));
    for (const auto& path : removed) {
        vemto_lib::logging::logger_for("vemto::daemon")
            ->info("Removed a temporary file left by an earlier run: {}",
                   vemto_lib::format::quoted_text(path.native()));
    }
}

// Records the listener's error once it stops listening, and stops the main loop with it.
asio::awaitable<void> listen_until_failure(requests::HandlerContext context, StateHandle state,
                                           asio::any_io_executor connections,
                                           std::optional<ErrorReport>& failure,
                                           asio::io_context& main_loop) {
    // A statement of its own: see network/gcc_coroutines.hpp.
    auto shared = context.configuration.shared;
    // The session owns the moved-in context and state and runs `client_message_loop` on the stream
    // it is given.
    network::ClientSession session = [context = std::move(context),
                                      state = std::move(state)](network::ClientStream& stream) {
        return requests::client_message_loop(stream, state, context);
    };
    // `handshake_slots_now()` is evaluated once here, while `client_admission_now` is passed as a
    // function for the listener to call.
    auto listener =
        network::run_client_listener(std::move(shared), std::move(session), std::move(connections),
                                     {.client_room = requests::client_admission_now,
                                      .handshake_slots = requests::handshake_slots_now(),
                                      .after_handshake_flood = platform::trim_free_memory});
    // The listener's result is stored before the loop is stopped, so `run_daemon` finds it once
    // `run()` returns. Stopping is needed because the detached task handler would otherwise keep
    // the loop busy.
    failure = co_await std::move(listener);
    main_loop.stop();
}

// Runs the task handler and the listener on the main thread, client connections on the worker
// threads, until the listener fails. The task handler ends the process itself.
ErrorReport run_daemon(const Configuration& configuration,
                       const scheduler::ExecutionContext& execution, StateHandle state) {
    // Adjusts process resources before any threads or connections exist.
    platform::return_freed_memory();
    // A failure here only keeps the existing limit and is logged as a warning; startup goes on.
    if (auto raised = platform::raise_descriptor_limit(); !raised) {
        vemto_lib::logging::logger_for("vemto::daemon")
            ->warn("Keeping the soft limit of open files: {}", raised.error().message());
    }
    // Declared first, so destroyed last: connections still ending when the pool goes hand their
    // handshake slots back to the listener on the main loop.
    asio::io_context main_loop(1);
    RuntimeWorkers connections(runtime_threads);
    // A copy whose `wake` is tied to the main loop's executor; both the task handler and the
    // listener's context get this copy, not `execution`.
    scheduler::ExecutionContext waking = execution;
    waking.wake = scheduler::TaskHandlerWake(main_loop.get_executor());
    asio::co_spawn(main_loop, scheduler::run_task_handler(waking, state), asio::detached);
    std::optional<ErrorReport> listener_error;
    asio::co_spawn(main_loop,
                   listen_until_failure({configuration, waking}, state, connections.get_executor(),
                                        listener_error, main_loop),
                   asio::detached);
    // Blocks this thread until `listen_until_failure` stops the loop.
    main_loop.run();
    // Stops the workers; their destructor joins them when this function returns, before
    // `main_loop` is destroyed.
    connections.stop();
    // If the loop returns without the listener having recorded an error, this fallback report is
    // returned instead; this function never reports success.
    return listener_error.value_or(ErrorReport("The listener ended unexpectedly."));
}

Startup run(const CliArguments& arguments) {
    // Combining `--daemonize` with a service action prints the complaint but still returns
    // success, so the exit code is 0. After a respawn this process ends with success, too.
    if (arguments.daemonize) {
        if (arguments.service) {
            std::cerr << "daemonize flag cannot be used with service subcommand\n";
            return {};
        }
        respawn_in_background(arguments, std::cout);
        return {};
    }
    if (arguments.service) {
        return perform_service_action(arguments);
    }

    auto configuration = load_configuration(arguments);
    if (!configuration) {
        return std::unexpected(std::move(configuration).error());
    }
    // The execution context is built before any files are written, so a configuration it rejects
    // leaves the disk untouched.
    auto execution = scheduler::make_execution_context(*configuration);
    if (!execution) {
        return std::unexpected(ErrorReport(execution.error()));
    }
    if (auto prepared = prepare_local_files(configuration->shared); !prepared) {
        return prepared;
    }
    remove_leftover_temporaries(configuration->shared);

    state::InternalState restored = state::restore_or_new_state(*configuration);
    if (auto saved = execution->save_state(restored); !saved) {
        // With a cause, the report is the cause wrapped in the message and then in the startup
        // context. Without one, the message alone is wrapped in the startup context.
        ErrorReport report(saved.error().cause.value_or(saved.error().message));
        if (saved.error().cause) {
            report = std::move(report).context(saved.error().message);
        }
        return std::unexpected(std::move(report).context("Failed to save state on startup."));
    }
    StateHandle state(std::move(restored));
    // Installed only once the state handle exists, since the hooks are given it.
    if (auto installed = install_console_and_fatal_error_hooks(*execution, state); !installed) {
        return installed;
    }
    // `run_daemon` returns only when the daemon fails, so its report is always an error.
    return std::unexpected(run_daemon(*configuration, *execution, std::move(state)));
}

}  // namespace

std::expected<void, ErrorReport> create_vemto_directories(
    const std::filesystem::path& vemto_directory) {
    struct Directory {
        std::filesystem::path path;
        const char* context;
    };
    // The main directory comes first, so it exists before its sub-directories are created inside
    // it.
    const Directory directories[] = {
        {vemto_directory, "creating main directory"},
        {vemto_directory / "log", "creating log directory"},
        {vemto_directory / "certs", "creating certificate directory"},
        {vemto_directory / "task_logs", "creating task log directory"},
    };
    for (const Directory& directory : directories) {
        std::error_code ignored;
        // `symlink_status` does not follow links, so a symbolic link, even a dangling one, or a
        // plain file with that name is skipped. When the status cannot be read, creation is
        // attempted and its error is reported.
        if (std::filesystem::exists(std::filesystem::symlink_status(directory.path, ignored))) {
            continue;
        }
        // Task output, the key and the secret live below: only the owner may look inside.
        auto created = vemto_lib::platform::create_directory(directory.path,
                                                             std::filesystem::perms::owner_all);
        if (!created) {
            return std::unexpected(ErrorReport::from(LibraryError::IoPath{
                directory.path, directory.context, IoError::from_error_code(created.error())}));
        }
    }
    return {};
}

int daemon_entry(std::span<const char* const> arguments) {
    // Name, uncaught-exception reporting and broken-pipe handling are set up before anything else,
    // so they also cover command-line parsing.
    platform::name_current_thread("main");
    errors::report_uncaught_exceptions();
    platform::ignore_broken_pipes();
    auto parsed = parse_command_line(arguments, std::cout, std::cerr);
    // When parsing ends the run by itself, its exit code is returned before logging is set up.
    if (const auto* exit = std::get_if<CliExit>(&parsed)) {
        return exit->code;
    }
    const CliArguments& cli = std::get<CliArguments>(parsed);

    // A logging failure goes through the same error print and exit code as a failure in `run`.
    Startup result = [&]() -> Startup {
        if (auto logging =
                startup::init_logging(cli.verbose, startup::LoggingEnvironment::from_process());
            !logging) {
            return std::unexpected(
                ErrorReport(logging.error())
                    .context(fmt::format("{} env variable is invalid", startup::filter_variable)));
        }
        return run(cli);
    }();
    if (!result) {
        // Any failure prints its whole context chain on standard error and exits with code 1.
        std::cerr << "Error: " << result.error().multi_line() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace vemto::daemon::startup
