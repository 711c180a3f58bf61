#include "vemto_lib/message/response.hpp"

#include <fmt/format.h>

#include "message/cbor_record.hpp"
#include "message/descriptions.hpp"

namespace vemto_lib::message {
namespace {

// Room for a whole answer, guessed from its parts without walking every map: growing a buffer of
// megabytes step by step costs more than writing it, and room that is never written costs no
// memory, so the guess errs on the large side. A short guess only means the buffer grows.
std::size_t size_hint(const task::Task& task) {
    constexpr std::size_t fixed_part = 512;
    constexpr std::size_t per_variable = 128;
    return fixed_part + task.original_command.size() + task.command.size() +
           task.path.native().size() + task.group.size() + task.label.value_or("").size() +
           8 * task.dependencies.size() + per_variable * task.envs.size();
}

constexpr std::size_t small_answer = 64;

std::size_t size_hint(const task::State& state) {
    std::size_t hint = small_answer;
    for (const auto& [id, task] : state.tasks) {
        hint += size_hint(task);
    }
    return hint + small_answer * state.groups.size();
}

std::size_t size_hint(const DaemonResponse& response) {
    std::size_t hint = small_answer;
    if (const auto* status = std::get_if<DaemonResponse::Status>(&response.variant)) {
        hint += size_hint(status->state);
    } else if (const auto* log = std::get_if<DaemonResponse::Log>(&response.variant)) {
        for (const auto& [id, entry] : log->logs) {
            // An output byte takes up to two bytes as an array element.
            hint += size_hint(entry.task) + 2 * (entry.output ? entry.output->size() : 0);
        }
    }
    return hint;
}

// Writes through `write(encoder)` into `buffer`, given room for `room` bytes.
template <class Write>
cbor::EncodeResult<std::vector<std::uint8_t>> encode_with_room(std::vector<std::uint8_t> buffer,
                                                               std::size_t room, Write&& write) {
    cbor::Writer writer(std::move(buffer));
    writer.reserve(room);
    cbor_record::Encoder encoder(writer);
    write(encoder);
    if (encoder.found_invalid_path()) {
        return std::unexpected(cbor::EncodeError{"path contains invalid UTF-8 characters"});
    }
    return writer.take();
}

constexpr std::string_view status_name =
    record::alternative_name<DaemonResponse, DaemonResponse::Status>();

}  // namespace

DaemonResponse create_success_response(std::string text) {
    text.shrink_to_fit();
    return DaemonResponse{DaemonResponse::Success{std::move(text)}};
}

DaemonResponse create_failure_response(std::string text) {
    text.shrink_to_fit();
    return DaemonResponse{DaemonResponse::Failure{std::move(text)}};
}

DaemonResponse state_save_failure(std::string_view error_text) {
    return create_failure_response(
        fmt::format("Failed to save state. This is a bug: {}", error_text));
}

cbor::EncodeResult<std::vector<std::uint8_t>> encode_daemon_response(
    const DaemonResponse& response) {
    return encode_with_room({}, size_hint(response),
                            [&](cbor_record::Encoder& encoder) { encoder.value(response); });
}

cbor::EncodeResult<std::vector<std::uint8_t>> encode_status_response(
    const task::State& state, std::vector<std::uint8_t> buffer) {
    return encode_with_room(
        std::move(buffer), size_hint(state), [&](cbor_record::Encoder& encoder) {
            encoder.newtype_variant<DaemonResponse, DaemonResponse::Status>(state);
        });
}

using format::DebugWriter;

void write_debug(DebugWriter& w, const AddedTaskResponse& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const TaskLogResponse& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const GroupResponse& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const StreamResponse& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const DaemonResponse& v) {
    write_described_debug(w, v);
}

std::string debug_daemon_response(const DaemonResponse& response) {
    return format::debug_text(response);
}

std::string debug_status_response(const task::State& state) {
    DebugWriter w;
    format::write_variant(w, status_name, state);
    return w.take();
}

}  // namespace vemto_lib::message
