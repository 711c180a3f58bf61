/*
 * Implements the install, uninstall, start and stop commands against the service manager reached
 * through platform::ServiceManager. Every command connects to the manager first. Start and stop
 * then go through with_status, which refuses a unit the manager does not know, and choose what to
 * do from the unit's ServiceStatus. Each bus failure becomes an ErrorReport through checked, and
 * every step returns at its first error, so a step runs only after the ones before it succeeded.
 */
#include "service/management.hpp"

#include <fmt/format.h>

#include <string>

#include "errors/printed_text.hpp"
#include "platform/own_executable.hpp"
#include "platform/service_manager.hpp"
#include "service/manager_error.hpp"
#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/platform/file.hpp"

namespace vemto::daemon::service {
namespace {

using vemto_lib::error::IoError;
using vemto_lib::error::LibraryError;

using Action = std::expected<void, ErrorReport>;

// Turns a manager call's failure into the action's error.
template <typename T>
std::expected<T, ErrorReport> checked(std::expected<T, platform::BusError> result) {
    if (!result) {
        return std::unexpected(manager_call_error(result.error()));
    }
    // A void result has no value to move, so success becomes an empty expected; for any other T
    // the value is moved out.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Wraps an I/O failure on `path` as a library path error, with `context` naming the step, as in
// "creating the unit file".
ErrorReport path_error(const std::filesystem::path& path, const char* context,
                       std::error_code code) {
    return ErrorReport::from(LibraryError::IoPath{path, context, IoError::from_error_code(code)});
}

// create_exclusive makes an existing unit file fail the install instead of being overwritten; the
// permissions come to read-write for the owner and read for group and others.
Action write_unit_file(const std::filesystem::path& path, const std::string& text) {
    using std::filesystem::perms;
    // Readable by all, as the service manager's own unit files are.
    auto file = vemto_lib::platform::open_file(
        path, vemto_lib::platform::OpenMode::create_exclusive,
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    if (!file) {
        return std::unexpected(path_error(path, "creating the unit file", file.error()));
    }
    if (auto written = vemto_lib::platform::write_all(file->get(), text); !written) {
        return std::unexpected(path_error(path, "writing the unit file", written.error()));
    }
    return {};
}

// The service is "opened" only when the manager has its unit file: without one, the manager
// still answers with an inactive unit, which start would try and stop would call stopped.
std::expected<ServiceStatus, ErrorReport> query_status(platform::ServiceManager& manager) {
    auto state = checked(manager.unit_state(std::string(unit_name)));
    if (!state) {
        return std::unexpected(state.error());
    }
    // A load state of "not-found" means the manager has no unit file, which is reported as the
    // service not being installed; any other load state goes on to the ActiveState mapping.
    if (state->load_state == "not-found") {
        return std::unexpected(ErrorReport(fmt::format(
            "Service is not installed: the service manager has no unit {}", unit_name)));
    }
    return service_status(state->active_state);
}

// Connects and reads the unit's status, for start and stop.
template <typename Continue>
Action with_status(Continue next) {
    auto manager = checked(platform::ServiceManager::connect());
    if (!manager) {
        return std::unexpected(manager.error());
    }
    auto status = query_status(*manager);
    if (!status) {
        return std::unexpected(status.error());
    }
    // Reached only when both steps succeeded, so the continuation always gets a connected manager
    // and the status of an installed unit.
    return next(*manager, *status);
}

}  // namespace

// "inactive" and "failed" both read as stopped, and "reloading" reads as running. Any other string
// is an error rather than a guess, so a state these commands do not know stops them.
std::expected<ServiceStatus, ErrorReport> service_status(std::string_view active_state) {
    if (active_state == "inactive" || active_state == "failed") {
        return ServiceStatus::stopped;
    }
    if (active_state == "activating") {
        return ServiceStatus::start_pending;
    }
    if (active_state == "deactivating") {
        return ServiceStatus::stop_pending;
    }
    if (active_state == "active" || active_state == "reloading") {
        return ServiceStatus::running;
    }
    return std::unexpected(
        ErrorReport(fmt::format("unknown ActiveState \"{}\"", active_state))
            .context("invalid service status value"));
}

Action install_service(LaunchOptions options) {
    // Connecting comes first, so an unreachable manager leaves nothing written.
    auto manager = checked(platform::ServiceManager::connect());
    if (!manager) {
        return std::unexpected(manager.error());
    }
    const auto executable = platform::own_executable_path();
    if (!executable) {
        return std::unexpected(ErrorReport("Failed to find the running executable"));
    }
    // The service starts in "/", where a relative path would name another file.
    if (options.config) {
        options.config = std::filesystem::absolute(*options.config);
    }
    // Refused before anything is written: the manager would not load the unit.
    auto text = unit_file_text(*executable, options);
    if (!text) {
        return std::unexpected(std::move(text.error()).context("Failed to install the service"));
    }
    const std::string unit(unit_name);
    if (auto written = write_unit_file(unit_directory() / unit, *text); !written) {
        return written;
    }
    // The manager is reloaded after the write so that it reads the new file before the unit is
    // enabled.
    if (auto reloaded = checked(manager->reload()); !reloaded) {
        return reloaded;
    }
    return checked(manager->enable_unit_file(unit));
}

Action uninstall_service() {
    auto manager = checked(platform::ServiceManager::connect());
    if (!manager) {
        return std::unexpected(manager.error());
    }
    const std::string unit(unit_name);
    // The unit is disabled while its file still exists; only then is the file removed and the
    // manager reloaded so that it forgets the unit.
    if (auto disabled = checked(manager->disable_unit_file(unit)); !disabled) {
        return disabled;
    }
    const auto path = unit_directory() / unit;
    // remove returns false without an error when there was no file; that case is reported as no
    // such file, so uninstalling a service that is not installed fails.
    if (std::error_code error; !std::filesystem::remove(path, error) || error) {
        return std::unexpected(path_error(
            path, "removing the unit file",
            error ? error : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    if (auto reloaded = checked(manager->reload()); !reloaded) {
        return reloaded;
    }
    auto state = checked(manager->unit_state(unit));
    if (!state) {
        return std::unexpected(state.error());
    }
    // Only "inactive" skips the stop: "failed", "active" or any other state asks the manager to
    // stop the unit, and that request's result becomes the command's result.
    if (state->active_state != "inactive") {
        return checked(manager->stop_unit(unit));
    }
    return {};
}

Action start_service(std::ostream& out, std::ostream& error) {
    return with_status([&](platform::ServiceManager& manager, ServiceStatus status) -> Action {
        // Only a stopped unit is started. A starting or running one gets a note on `error` and
        // still succeeds, and a stopping one prints nothing.
        switch (status) {
            case ServiceStatus::stopped:
                if (auto started = checked(manager.start_unit(std::string(unit_name)));
                    !started) {
                    return started;
                }
                errors::print_text(out, "Successfully started service\n");
                break;
            case ServiceStatus::start_pending:
                errors::print_text(error, "Service is already starting\n");
                break;
            case ServiceStatus::running:
                errors::print_text(error, "Service is already running\n");
                break;
            case ServiceStatus::stop_pending:
                break;
        }
        return {};
    });
}

Action stop_service(std::ostream& out, std::ostream& error) {
    return with_status([&](platform::ServiceManager& manager, ServiceStatus status) -> Action {
        // Mirrors start_service: only a running unit is stopped, a starting one is refused with a
        // request to wait, and a stopping one returns success without printing.
        switch (status) {
            case ServiceStatus::stopped:
                errors::print_text(error, "Service is already stopped\n");
                break;
            case ServiceStatus::start_pending:
                errors::print_text(error,
                                   "Service cannot stop because it is starting (please wait "
                                   "until it fully started to stop it)\n");
                break;
            case ServiceStatus::running:
                if (auto stopped = checked(manager.stop_unit(std::string(unit_name)));
                    !stopped) {
                    return stopped;
                }
                errors::print_text(out, "Successfully stopped service\n");
                break;
            case ServiceStatus::stop_pending:
                break;
        }
        return {};
    });
}

}  // namespace vemto::daemon::service
