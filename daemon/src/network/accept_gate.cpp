/*
 * Keeps the gate's connection count and makes the acceptor wait for room. A ticket's decrement is
 * posted to the gate's executor, so a ticket may end on any thread while the count changes on one
 * only; the same post cancels the timer to wake a waiting acceptor. A wait asks the room check
 * with the current count, returns when there is room, and otherwise warns (at most once a minute)
 * and sleeps until a connection ends or 100 ms pass.
 */
#include "network/accept_gate.hpp"

#include <fmt/format.h>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "network/gcc_coroutines.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::network {

AcceptGate::Ticket& AcceptGate::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        // The held ticket is given back before the other's is taken over, so an assignment loses
        // no decrement. Self-assignment is skipped, as it would give back the only hold.
        give_back();
        gate_ = std::move(other.gate_);
    }
    return *this;
}

void AcceptGate::Ticket::give_back() {
    if (auto gate = std::move(gate_)) {
        auto& executor = gate->executor_;
        // The lambda owns a shared pointer to the gate, so the gate outlives the post even when
        // this was its last ticket.
        asio::post(executor, [gate = std::move(gate)] {
            --gate->connections_;
            gate->connection_ended_.cancel();
        });
    }
}

std::shared_ptr<AcceptGate> AcceptGate::create(asio::any_io_executor executor, ClientRoomCheck room,
                                               Clock now) {
    return std::shared_ptr<AcceptGate>(
        new AcceptGate(std::move(executor), std::move(room), std::move(now)));
}

AcceptGate::AcceptGate(asio::any_io_executor executor, ClientRoomCheck room, Clock now)
    : executor_(executor),
      room_(std::move(room)),
      now_(std::move(now)),
      connection_ended_(std::move(executor)) {}

asio::awaitable<void> AcceptGate::wait_for_room(std::function<bool()> handshakes_full) {
    while (true) {
        const ClientAdmission admission = room_(connections_);
        if (admission.room == ClientRoom::free ||
            (admission.room == ClientRoom::in_place_of_another && handshakes_full())) {
            co_return;
        }
        warn_of_shortage(
            fmt::format("No room for another client ({}): new clients wait until clients leave or "
                        "descriptors are freed",
                        admission.why));
        co_await wait_for_a_change();
    }
}

AcceptGate::Ticket AcceptGate::admit() {
    ++connections_;
    return Ticket(shared_from_this());
}

asio::awaitable<void> AcceptGate::sit_out_shortage(std::string report) {
    warn_of_shortage(report);
    co_await wait_for_a_change();
}

void AcceptGate::warn_of_shortage(const std::string& report) {
    const auto now = now_();
    // For example, shortages at 0 s, 30 s and 61 s warn at 0 s and 61 s, because the minute counts
    // from the last warning given.
    if (last_warning_ && now - *last_warning_ < shortage_warning_interval) {
        return;
    }
    last_warning_ = now;
    vemto_lib::logging::logger_for("vemto::daemon::network::socket")->warn("{}", report);
}

asio::awaitable<void> AcceptGate::wait_for_a_change() {
    // Setting the expiry cancels any wait still pending. The error is dropped because a cancel and
    // an expiry both mean asking the room again.
    connection_ended_.expires_after(recheck_interval);
    std::error_code ended_or_elapsed;
    co_await connection_ended_.async_wait(
        asio::redirect_error(asio::use_awaitable, ended_or_elapsed));
}

}  // namespace vemto::daemon::network
