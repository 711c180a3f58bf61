/*
 * Implements a TLS test client that runs each asynchronous step on its own io_context for a
 * bounded time, along with CBOR request builders and readers for decoded answers. The constructor
 * opens, optionally binds, connects and handshakes, and connect then sends the home's secret and
 * checks the version reply. Every send and receive goes through run_for, which closes the socket
 * when time runs out. Requests are written with the library's Writer, and answers are decoded into
 * generic Values and walked with response_kind, response_body, field and entry.
 */
#include "e2e/support/client.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "vemto_lib/cbor/decode.hpp"
#include "vemto_lib/cbor/writer.hpp"
#include "vemto_lib/network/frame.hpp"

namespace vemto::e2e {
namespace {

using vemto_lib::cbor::Value;

// Runs one operation of the client on its own context for at most `timeout`; when time runs
// out, `abandon` closes the connection under the operation so that it ends before `result` goes.
template <typename T, typename Abandon>
std::optional<T> run_for(asio::io_context& io, asio::awaitable<T> operation,
                         std::chrono::milliseconds timeout, Abandon abandon) {
    std::optional<T> result;
    bool done = false;
    // The handler writes into locals of this frame by reference, so the operation must have
    // completed before run_for returns.
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr failure, T value) {
        done = true;
        if (!failure) {
            result.emplace(std::move(value));
        }
    });
    // A previous run leaves the context stopped, and run_for would return at once without this
    // restart.
    io.restart();
    io.run_for(timeout);
    if (!done) {
        // Closing the socket makes the pending operation finish with an error. The unbounded run
        // then drains it, so the handler runs before the locals go away.
        abandon();
        io.restart();
        io.run();
        // An operation that completed only during the drain still counts as timed out.
        result.reset();
    }
    return result;
}

// What is left of the time until `deadline`, none once it has passed.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
    // Clamped so that a deadline that passed 30 ms ago gives 0 ms rather than -30 ms.
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
}

}  // namespace

std::function<void()> Client::abandon() {
    return [this] {
        std::error_code ignored;
        // Only the TCP socket is closed, with no TLS shutdown, and the error is ignored because
        // the operation is being given up anyway.
        stream_.next_layer().close(ignored);
    };
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Client::Client(const DaemonHome& home, Nagle nagle, std::optional<asio::ip::address> source,
               std::chrono::milliseconds timeout)
    : tls_(asio::ssl::context::tls_client), stream_(io_, tls_) {
    // Only the home's certificate is trusted, and the peer must present the name "localhost" both
    // as SNI and in the hostname check.
    tls_.load_verify_file(home.certificate().string());
    tls_.set_verify_mode(asio::ssl::verify_peer);
    SSL_set_tlsext_host_name(stream_.native_handle(), "localhost");
    SSL_set1_host(stream_.native_handle(), "localhost");
    std::error_code error;
    // The socket is opened by hand so that it can be bound to `source` before connecting; port 0
    // leaves the choice of port to the system.
    stream_.next_layer().open(asio::ip::tcp::v4(), error);
    if (!error && source) {
        stream_.next_layer().bind({*source, 0}, error);
    }
    if (error) {
        // tls_connected_ stays false, so hand_over_secret and therefore connect fail for this
        // client.
        return;
    }
    // A daemon that takes no more clients leaves a connection waiting in its backlog, where only
    // the TLS handshake notices it.
    auto connect_and_handshake = [this, &home, nagle]() -> asio::awaitable<std::error_code> {
        std::error_code failure;
        co_await stream_.next_layer().async_connect(
            {asio::ip::make_address("127.0.0.1"), home.port()},
            asio::redirect_error(asio::use_awaitable, failure));
        if (!failure) {
            // no_delay is set to true exactly when Nagle is off.
            stream_.next_layer().set_option(asio::ip::tcp::no_delay(nagle == Nagle::off), failure);
        }
        if (!failure) {
            co_await stream_.async_handshake(asio::ssl::stream_base::client,
                                             asio::redirect_error(asio::use_awaitable, failure));
        }
        co_return failure;
    };
    const auto failure = run_for(io_, connect_and_handshake(), timeout, abandon());
    // The outer optional is empty on timeout, and the inner error code is empty on success; both
    // must hold.
    tls_connected_ = failure && !*failure;
}

std::unique_ptr<Client> Client::connect(const DaemonHome& home, Nagle nagle) {
    auto client = std::make_unique<Client>(home, nagle);
    // Each step gets a fixed 5 seconds, so the whole connect may take several times that.
    return client->hand_over_secret(home, [] { return 5s; }) ? std::move(client) : nullptr;
}

std::unique_ptr<Client> Client::connect(const DaemonHome& home,
                                        std::optional<asio::ip::address> source,
                                        std::chrono::steady_clock::time_point deadline) {
    auto client = std::make_unique<Client>(home, Nagle::off, source, time_left(deadline));
    // The steps share one deadline. With 2 s given and a handshake that took 1.5 s, the secret and
    // the reply have about 500 ms left between them.
    return client->hand_over_secret(home, [deadline] { return time_left(deadline); })
               ? std::move(client)
               : nullptr;
}

bool Client::hand_over_secret(const DaemonHome& home,
                              const std::function<std::chrono::milliseconds()>& step_timeout) {
    // The checks short-circuit in order: no secret is sent without TLS, and no reply is read after
    // a failed send. The reply must equal the bytes of "0.32.0" exactly.
    return tls_connected() &&
           send_frame(bytes_of(vemto_test::read_file(home.secret_file())), step_timeout()) &&
           receive_frame(step_timeout()) == bytes_of("0.32.0");
}

bool Client::send_frame(std::span<const std::uint8_t> payload, std::chrono::milliseconds timeout) {
    auto sent =
        run_for(io_, vemto_lib::network::send_framed_bytes(stream_, payload), timeout, abandon());
    // The outer optional says the send finished in time, and the inner value says the library's
    // send succeeded.
    return sent && sent->has_value();
}

bool Client::send_raw(std::span<const std::uint8_t> bytes) {
    std::error_code error;
    // This bypasses the framing but not TLS, and no timeout bounds this blocking write.
    asio::write(stream_, asio::buffer(bytes.data(), bytes.size()), error);
    return !error;
}

std::optional<Bytes> Client::receive_frame(std::chrono::milliseconds timeout) {
    auto received =
        run_for(io_, vemto_lib::network::receive_framed_bytes(stream_), timeout, abandon());
    // Both a timeout and a failed read, such as a closed connection, give nothing.
    if (!received || !received->has_value()) {
        return std::nullopt;
    }
    return std::move(**received);
}

bool Client::closed_without_reply(std::chrono::milliseconds timeout) {
    auto read_one = [this]() -> asio::awaitable<bool> {
        std::array<std::uint8_t, 1> byte{};
        std::error_code error;
        const std::size_t read = co_await stream_.async_read_some(
            asio::buffer(byte), asio::redirect_error(asio::use_awaitable, error));
        // A byte that arrives means a reply, so the result is false; only an end with no byte and
        // an error counts as closed.
        co_return read == 0 && error;
    };
    auto closed = run_for(io_, read_one(), timeout, abandon());
    // A timeout counts as not closed.
    return closed.value_or(false);
}

std::optional<Bytes> Client::request_frame(std::span<const std::uint8_t> request_payload) {
    if (!send_frame(request_payload)) {
        return std::nullopt;
    }
    // The send keeps its default 5 s, and the answer gets the longer deadline for a hung daemon.
    return receive_frame(hung_run_deadline);
}

std::optional<Value> Client::request(std::span<const std::uint8_t> request_payload) {
    auto answer = request_frame(request_payload);
    if (!answer) {
        return std::nullopt;
    }
    return decode_answer(*answer);
}

std::optional<Value> decode_answer(std::span<const std::uint8_t> payload) {
    auto decoded = vemto_lib::cbor::decode_value(payload);
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(*decoded);
}

Bytes add_request(std::string_view command, const std::filesystem::path& path,
                  const AddOptions& options) {
    vemto_lib::cbor::Writer writer;
    // The request is a one-entry map whose key names it. Its value is a map that must hold exactly
    // the 10 pairs written below, from command to label.
    writer.map(1);
    writer.text("Add");
    writer.map(10);
    writer.text("command");
    writer.text(command);
    writer.text("path");
    writer.text(path.string());
    writer.text("envs");
    writer.map(1);
    writer.text("E2E_SECRET");
    writer.text("do-not-log");
    writer.text("start_immediately");
    writer.boolean(options.start_immediately);
    writer.text("stashed");
    writer.boolean(options.stashed);
    writer.text("group");
    writer.text(options.group);
    writer.text("enqueue_at");
    if (options.enqueue_at) {
        writer.text(*options.enqueue_at);
    } else {
        writer.null();
    }
    writer.text("dependencies");
    writer.array(options.dependencies.size());
    for (std::uint64_t id : options.dependencies) {
        writer.unsigned_integer(id);
    }
    writer.text("priority");
    writer.null();
    writer.text("label");
    writer.null();
    return writer.take();
}

Bytes status_request() {
    vemto_lib::cbor::Writer writer;
    // Status is sent as bare text rather than a map; response_kind reads both forms.
    writer.text("Status");
    return writer.take();
}

std::optional<std::chrono::steady_clock::duration> status_from_new_client(
    const DaemonHome& home, std::optional<asio::ip::address> source,
    std::chrono::milliseconds timeout) {
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + timeout;
    auto client = Client::connect(home, source, deadline);
    // The send and the receive draw on the same deadline as the connect.
    if (!client || !client->send_frame(status_request(), time_left(deadline))) {
        return std::nullopt;
    }
    const auto answer = client->receive_frame(time_left(deadline));
    // The time is taken before decoding, so decoding time is not counted.
    const auto taken = std::chrono::steady_clock::now() - started;
    const auto status = answer ? decode_answer(*answer) : std::nullopt;
    if (!status || response_kind(*status) != "Status") {
        return std::nullopt;
    }
    return taken;
}

Bytes shutdown_request(std::string_view kind) {
    vemto_lib::cbor::Writer writer;
    writer.map(1);
    writer.text("DaemonShutdown");
    writer.text(kind);
    return writer.take();
}

std::string text_of(const Value& value) {
    const auto* text = std::get_if<std::string>(&value.data);
    // A non-text value gives an empty string, which then fails any comparison with a kind or field
    // name.
    return text != nullptr ? *text : std::string();
}

std::string response_kind(const Value& response) {
    if (const auto* map = std::get_if<vemto_lib::cbor::Map>(&response.data)) {
        // {"AddedTask": ...} gives "AddedTask" and the bare text "Status" gives "Status"; a map
        // with two or more entries gives "".
        return map->size() == 1 ? text_of(map->front().key) : std::string();
    }
    return text_of(response);
}

const Value& response_body(const Value& response) {
    // A static value lets callers keep the returned reference for as long as they need it.
    static const Value nothing{vemto_lib::cbor::Null{}};
    const auto* map = std::get_if<vemto_lib::cbor::Map>(&response.data);
    return map != nullptr && map->size() == 1 ? map->front().value : nothing;
}

const Value* field(const Value& map, std::string_view key) {
    if (const auto* entries = std::get_if<vemto_lib::cbor::Map>(&map.data)) {
        for (const auto& [name, value] : *entries) {
            // The scan is linear, and with duplicate keys the first one wins.
            if (text_of(name) == key) {
                return &value;
            }
        }
    }
    return nullptr;
}

const Value* entry(const Value& map, std::uint64_t key) {
    if (const auto* entries = std::get_if<vemto_lib::cbor::Map>(&map.data)) {
        for (const auto& [name, value] : *entries) {
            const auto* integer = std::get_if<vemto_lib::cbor::Integer>(&name.data);
            // Only non-negative integers match, so a negative key with the same argument is
            // skipped.
            if (integer != nullptr && !integer->negative && integer->argument == key) {
                return &value;
            }
        }
    }
    return nullptr;
}

std::string response_text(const Value& response) {
    return text_of(response_body(response));
}

std::string task_status(const Value& status_response, std::uint64_t id) {
    const Value* tasks = field(response_body(status_response), "tasks");
    const Value* task = tasks != nullptr ? entry(*tasks, id) : nullptr;
    const Value* status = task != nullptr ? field(*task, "status") : nullptr;
    // The chain stops at the first missing level and gives "".
    return status != nullptr ? response_kind(*status) : std::string();
}

std::string task_result(const Value& status_response, std::uint64_t id) {
    const Value* tasks = field(response_body(status_response), "tasks");
    const Value* task = tasks != nullptr ? entry(*tasks, id) : nullptr;
    const Value* status = task != nullptr ? field(*task, "status") : nullptr;
    // The result sits in the status's body. For {"Done": {"result": "Success"}}, the body is
    // {"result": "Success"}, whose kind is "Success".
    const Value* result = status != nullptr ? field(response_body(*status), "result") : nullptr;
    return result != nullptr ? response_kind(*result) : std::string();
}

}  // namespace vemto::e2e
