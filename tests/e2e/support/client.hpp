#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/daemon.hpp"
#include "vemto_lib/cbor/value.hpp"

namespace vemto::e2e {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);

// A client of the daemon under test, speaking TLS and frames through the library's protocol
// functions. Every wait is bounded, so a daemon that does not answer fails the test instead of
// hanging it.
class Client {
  public:
    // Nagle's algorithm on, as a client that never turns it off has it.
    enum class Nagle : bool { off, on };

    // TCP and TLS only, trusting the home's certificate for the name "localhost"; from `source`
    // when given (every address of 127.0.0.0/8 reaches the loopback). A daemon that keeps the
    // connection waiting longer than `timeout` leaves it not connected.
    explicit Client(const DaemonHome& home, Nagle nagle = Nagle::off,
                    std::optional<asio::ip::address> source = std::nullopt,
                    std::chrono::milliseconds timeout = hung_run_deadline);

    // TLS, the home's secret and the version reply "0.32.0"; nothing when any step fails.
    static std::unique_ptr<Client> connect(const DaemonHome& home, Nagle nagle = Nagle::off);
    // The same from `source`, every step done before `deadline`.
    static std::unique_ptr<Client> connect(const DaemonHome& home,
                                           std::optional<asio::ip::address> source,
                                           std::chrono::steady_clock::time_point deadline);

    bool tls_connected() const { return tls_connected_; }

    bool send_frame(std::span<const std::uint8_t> payload, std::chrono::milliseconds timeout = 5s);
    // Raw bytes, for frames that the frame functions would not write (a lying header).
    bool send_raw(std::span<const std::uint8_t> bytes);
    // The next frame, or nothing when the daemon closed the connection or sent nothing in time.
    std::optional<Bytes> receive_frame(std::chrono::milliseconds timeout = 5s);
    // Whether the daemon closes the connection within `timeout` without sending anything.
    bool closed_without_reply(std::chrono::milliseconds timeout = 5s);

    // Sends one request and returns the daemon's answer as it came. Every request is answered, so
    // its wait is the one for a hung daemon.
    std::optional<Bytes> request_frame(std::span<const std::uint8_t> request_payload);
    // Sends one request and returns the daemon's answer, decoded generically.
    std::optional<vemto_lib::cbor::Value> request(std::span<const std::uint8_t> request_payload);

  private:
    std::function<void()> abandon();
    // The secret and the version reply, each step within what `step_timeout` gives it.
    bool hand_over_secret(const DaemonHome& home,
                          const std::function<std::chrono::milliseconds()>& step_timeout);

    asio::io_context io_;
    asio::ssl::context tls_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    bool tls_connected_ = false;
};

// Requests in the form a client writes them.
struct AddOptions {
    std::string group = "default";
    bool stashed = false;
    bool start_immediately = false;
    std::vector<std::uint64_t> dependencies = {};
    // RFC 3339 text.
    std::optional<std::string> enqueue_at = std::nullopt;
};
Bytes add_request(std::string_view command, const std::filesystem::path& path,
                  const AddOptions& options = {});
Bytes status_request();
Bytes shutdown_request(std::string_view kind);

// A new client's connect from `source`, handshake and Status request, all within `timeout`: how
// long it took to the Status answer, or nothing when a step failed or time ran out.
std::optional<std::chrono::steady_clock::duration> status_from_new_client(
    const DaemonHome& home, std::optional<asio::ip::address> source,
    std::chrono::milliseconds timeout);

// An answer's payload decoded generically; nothing when it is no CBOR item.
std::optional<vemto_lib::cbor::Value> decode_answer(std::span<const std::uint8_t> payload);

// Reading answers: the kind of a response, the value it carries, and the fields of records.
std::string response_kind(const vemto_lib::cbor::Value& response);
const vemto_lib::cbor::Value& response_body(const vemto_lib::cbor::Value& response);
// The entry of a map under a text key, or under an unsigned integer key; null when absent.
const vemto_lib::cbor::Value* field(const vemto_lib::cbor::Value& map, std::string_view key);
const vemto_lib::cbor::Value* entry(const vemto_lib::cbor::Value& map, std::uint64_t key);
std::string text_of(const vemto_lib::cbor::Value& value);
// A response's text: the Success or Failure message.
std::string response_text(const vemto_lib::cbor::Value& response);
// The status of task `id` in a Status response ("Queued", "Running", "Done", ...) and, for Done,
// its result ("Success", "Failed", "Killed", ...); empty when there is no such task.
std::string task_status(const vemto_lib::cbor::Value& status_response, std::uint64_t id);
std::string task_result(const vemto_lib::cbor::Value& status_response, std::uint64_t id);

}  // namespace vemto::e2e
