#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "errors/fatal_error.hpp"
#include "state/internal_state.hpp"

namespace vemto::daemon::state {

class StateSaver;

// The one lock around everything the daemon knows. Copies share the same state.
class StateHandle {
  public:
    // Holds the lock for as long as it lives.
    class Guard {
      public:
        state::InternalState& operator*() const { return *state_; }
        state::InternalState* operator->() const { return state_; }

        // Moved into a call that ends the critical section (StateSaver::save_and_unlock).
        Guard(Guard&& other) noexcept
            : lock_(std::move(other.lock_)),
              poisoned_(std::exchange(other.poisoned_, nullptr)),
              state_(std::exchange(other.state_, nullptr)),
              exceptions_at_lock_(other.exceptions_at_lock_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        // A holder that leaves by an exception may have left the state half changed.
        ~Guard() {
            if (poisoned_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) {
                *poisoned_ = true;
            }
        }

      private:
        friend class StateHandle;
        // Lets go of the lock while a save waits for the disk, and takes it again to render.
        friend class StateSaver;
        Guard(std::mutex& mutex, bool& poisoned, state::InternalState& state)
            : lock_(mutex), poisoned_(&poisoned), state_(&state) {
            if (poisoned) {
                errors::fatal_error(
                    "The state lock is poisoned: an earlier holder failed while it held the "
                    "state.");
            }
        }

        std::unique_lock<std::mutex> lock_;
        bool* poisoned_;
        state::InternalState* state_;
        int exceptions_at_lock_ = std::uncaught_exceptions();
    };

    explicit StateHandle(state::InternalState state)
        : shared_(std::make_shared<Shared>(std::move(state))) {}

    // Blocks until no other holder has the state.
    // A poisoned lock is a fatal error.
    Guard lock() const { return Guard(shared_->mutex, shared_->poisoned, shared_->state); }

  private:
    struct Shared {
        explicit Shared(state::InternalState initial) : state(std::move(initial)) {}
        std::mutex mutex;
        bool poisoned = false;
        state::InternalState state;
    };

    std::shared_ptr<Shared> shared_;
};

}  // namespace vemto::daemon::state
