#pragma once

// An in-memory asio stream for protocol tests: reads come from a prepared input (at most
// `max_read` bytes each, then end of stream or an injected error), writes are recorded one by one.

#include <algorithm>
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

namespace vemto_test {

class MemoryStream {
  public:
    using executor_type = asio::any_io_executor;

    explicit MemoryStream(executor_type executor) : executor_(std::move(executor)) {}

    executor_type get_executor() const { return executor_; }

    std::vector<std::uint8_t> input;
    std::size_t max_read = SIZE_MAX;
    // Reported once the input is used up, instead of the end of the stream.
    std::optional<std::error_code> read_error;
    // Reported by the write with this index (0-based) instead of writing.
    std::optional<std::size_t> failing_write;

    std::vector<std::vector<std::uint8_t>> writes;
    // Called with each recorded write's index once its completion is queued, so that what it
    // posts runs after the writer has gone on to its next wait.
    std::function<void(std::size_t)> after_write;
    // The room each read offered.
    std::vector<std::size_t> read_sizes;

    std::vector<std::uint8_t> written() const {
        std::vector<std::uint8_t> all;
        for (const auto& write : writes) {
            all.insert(all.end(), write.begin(), write.end());
        }
        return all;
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& buffers) {
                read_sizes.push_back(asio::buffer_size(buffers));
                const std::size_t available = input.size() - position_;
                std::error_code code;
                std::size_t copied = 0;
                if (available == 0) {
                    code = read_error.value_or(asio::error::eof);
                } else {
                    copied = asio::buffer_copy(
                        buffers,
                        asio::buffer(input.data() + position_, std::min(available, max_read)));
                    position_ += copied;
                }
                asio::post(executor_, [handler = std::move(handler), code, copied]() mutable {
                    std::move(handler)(code, copied);
                });
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& buffers) {
                std::error_code code;
                std::size_t size = asio::buffer_size(buffers);
                if (failing_write && *failing_write == writes.size()) {
                    code = asio::error::broken_pipe;
                    size = 0;
                } else {
                    std::vector<std::uint8_t> bytes(size);
                    asio::buffer_copy(asio::buffer(bytes), buffers);
                    writes.push_back(std::move(bytes));
                }
                asio::post(executor_, [handler = std::move(handler), code, size]() mutable {
                    std::move(handler)(code, size);
                });
                if (after_write && !code) {
                    after_write(writes.size() - 1);
                }
            },
            token, buffers);
    }

  private:
    executor_type executor_;
    std::size_t position_ = 0;
};

}  // namespace vemto_test
