/*
 * Decodes client requests from CBOR and writes debug text for each request type. Decoding wraps
 * the payload in a Reader and lets cbor_record::read_value read a ClientRequest. Every write_debug
 * overload forwards to write_described_debug, so the text follows the descriptions in
 * descriptions.hpp, masked fields included.
 */
#include "vemto_lib/message/request.hpp"

#include "message/cbor_record.hpp"
#include "message/descriptions.hpp"

namespace vemto_lib::message {

cbor::DecodeResult<ClientRequest> decode_client_request(std::span<const std::uint8_t> payload) {
    cbor::Reader reader(payload);
    return cbor_record::read_value<ClientRequest>(reader);
}

using format::DebugWriter;

// Every overload has the same body; adding a request type needs a describe or variant_names entry
// plus an overload here.
void write_debug(DebugWriter& w, const TaskSelector& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const ResetTarget& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const NewTaskRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const EnvRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const GroupRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const SwitchRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const StashRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const EnqueueRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const StartRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const TaskToRestart& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const RestartRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const PauseRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const KillRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const SendRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const ParallelRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const LogRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const StreamRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const ResetRequest& v) {
    write_described_debug(w, v);
}
void write_debug(DebugWriter& w, const CleanRequest& v) {
    write_described_debug(w, v);
}
// The title and variant names come from the variant_names overload for ClientRequest, which shares
// the decoder's kind names.
void write_debug(DebugWriter& w, const ClientRequest& v) {
    write_described_debug(w, v);
}

// Builds the whole request's debug text as a string through format::debug_text.
std::string debug_client_request(const ClientRequest& request) {
    return format::debug_text(request);
}

}  // namespace vemto_lib::message
