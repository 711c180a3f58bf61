/*
 * Tests two platform pieces. A StdinPipe whose reader has gone must return EPIPE from write_some
 * and must leave no SIGPIPE pending. A callback process must run as an ordinary child, and its
 * exit code must come back through try_wait.
 */
#include "platform/stdin_pipe.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <asio/io_context.hpp>
#include <cerrno>
#include <memory>

#include "platform/callback_process.hpp"
#include "platform/pipe.hpp"
#include "support/process_fixtures.hpp"

namespace vemto::daemon::platform {
namespace {

TEST(StdinPipe, AGoneReaderIsABrokenPipeErrorNotASignal) {
    // With SIGPIPE's default action, a raised signal would end the test process here.
    const auto previous = ::signal(SIGPIPE, SIG_DFL);
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe);
    asio::io_context io;
    const auto input = std::make_shared<StdinPipe>(std::move(pipe->write_end));
    // With the read end closed the pipe has no reader, so any write meets a broken pipe.
    pipe->read_end = {};
    const auto written = input->line_up(io.get_executor())->write_some("anything");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::error_code(EPIPE, std::system_category()));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    ::signal(SIGPIPE, previous);
}

TEST(CallbackProcess, RunsAsAnOrdinaryChildAndIsReapedWithItsCode) {
    SpawnRequest request;
    request.program = "sh";
    request.arguments = {"-c", "exit 6"};
    request.environment = current_environment();
    request.own_session = true;  // ignored: callbacks never lead a session
    auto process = start_callback_process(request);
    ASSERT_TRUE(process);
    std::optional<int> code;
    EXPECT_TRUE(test::eventually([&] {
        auto ended = (*process)->try_wait();
        // An error from try_wait and a still-running child both leave code empty, so the poll
        // keeps going until an exit code arrives.
        code = ended ? *ended : std::nullopt;
        return code.has_value();
    }));
    EXPECT_EQ(code, 6);
    // A state of 0 rather than 'Z' shows that try_wait collected the exit status and left no
    // zombie.
    EXPECT_EQ(test::process_state((*process)->pid()), 0);
}

}  // namespace
}  // namespace vemto::daemon::platform
