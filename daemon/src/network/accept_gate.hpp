#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vemto::daemon::network {

// Whether the daemon may take one more client now.
enum class ClientRoom {
    free,
    // Only in place of a connection in its handshake that gives way to it, when every handshake
    // slot is taken: the one that gives way gives its descriptor back at once.
    in_place_of_another,
    // No: newcomers wait until clients leave or descriptors are freed.
    none,
};
struct ClientAdmission {
    ClientRoom room = ClientRoom::free;
    // Why the room is short; empty when it is free.
    std::string why;
};
// The daemon's room for another client while it holds `connections`.
using ClientRoomCheck = std::function<ClientAdmission(std::size_t connections)>;

// Holds the listener back while the daemon has no room for another client, the way network
// daemons bound their clients by their descriptor limit: the newcomer just accepted waits
// untouched and those behind it in the listen backlog, rather than being closed, so they get in as
// soon as there is room. It counts the connections that are open, is asked after each accept, and
// warns of a shortage at most once a minute however often the room comes and goes.
class AcceptGate : public std::enable_shared_from_this<AcceptGate> {
  public:
    // While there is no room, how often the room is asked again: descriptors that tasks and
    // followers give back announce themselves to nobody.
    static constexpr std::chrono::milliseconds recheck_interval{100};
    static constexpr std::chrono::minutes shortage_warning_interval{1};

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // An open connection; it counts until the ticket goes (on any thread).
    class Ticket {
      public:
        Ticket() = default;
        explicit Ticket(std::shared_ptr<AcceptGate> gate) : gate_(std::move(gate)) {}
        Ticket(Ticket&&) noexcept = default;
        Ticket& operator=(Ticket&&) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { give_back(); }

      private:
        void give_back();
        std::shared_ptr<AcceptGate> gate_;
    };

    // `executor` is the listener's, a single thread's or a strand: the count lives there. `now`
    // tells the time of the shortage warnings.
    static std::shared_ptr<AcceptGate> create(asio::any_io_executor executor, ClientRoomCheck room,
                                              Clock now = std::chrono::steady_clock::now);

    // Only on the executor. Returns once a connection may be accepted: at once while there is
    // room; without room, when the room allows one in place of another and `handshakes_full`
    // says that the newcomer will take the place of one in its handshake; else once the room has
    // come back.
    asio::awaitable<void> wait_for_room(std::function<bool()> handshakes_full);
    // Only on the executor: a connection accepted after `wait_for_room`.
    Ticket admit();
    // Only on the executor: an accept failed for want of descriptors. Warns with `report` as of
    // any shortage, then waits as while there is no room.
    asio::awaitable<void> sit_out_shortage(std::string report);

    std::size_t connections() const { return connections_; }

  private:
    AcceptGate(asio::any_io_executor executor, ClientRoomCheck room, Clock now);
    void warn_of_shortage(const std::string& report);
    asio::awaitable<void> wait_for_a_change();

    asio::any_io_executor executor_;
    ClientRoomCheck room_;
    Clock now_;
    std::size_t connections_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_warning_;
    // Cancelled whenever a connection ends, which wakes a wait for room at once.
    asio::steady_timer connection_ended_;
};

}  // namespace vemto::daemon::network
