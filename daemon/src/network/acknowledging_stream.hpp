#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
#include <system_error>
#include <utility>

#include "network/tls.hpp"
#include "vemto_lib/platform/socket.hpp"

namespace vemto::daemon::network {

// A client's stream that acknowledges at once every read it completes. A client that writes a
// frame's header and payload separately with Nagle's algorithm on holds the payload back until
// the header is acknowledged; without this, that waits for the delayed acknowledgement timer
// on each request.
class AcknowledgingStream {
  public:
    explicit AcknowledgingStream(ClientStream& stream) : stream_(stream) {}

    using executor_type = ClientStream::executor_type;
    executor_type get_executor() { return stream_.get_executor(); }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
            [this](auto handler, const Buffers& buffers) {
                const auto executor = asio::get_associated_executor(handler, get_executor());
                stream_.async_read_some(
                    buffers, asio::bind_executor(
                                 executor, [this, handler = std::move(handler)](
                                               std::error_code error, std::size_t read) mutable {
                                     vemto_lib::platform::acknowledge_received_at_once(
                                         stream_.next_layer().native_handle());
                                     std::move(handler)(error, read);
                                 }));
            },
            token, buffers);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return stream_.async_write_some(buffers, std::forward<Token>(token));
    }

  private:
    ClientStream& stream_;
};

}  // namespace vemto::daemon::network
