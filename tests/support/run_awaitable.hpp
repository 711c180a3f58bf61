#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>

namespace vemto_test {

// Runs `awaitable` on `io` until it and everything it started are done, and returns its value.
template <class T>
T run_awaitable(asio::io_context& io, asio::awaitable<T> awaitable) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(awaitable), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error) {
            result.emplace(std::move(value));
        }
    });
    io.restart();
    io.run();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*result);
}

}  // namespace vemto_test
