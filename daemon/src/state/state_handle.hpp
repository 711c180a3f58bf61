#pragma once

#include <memory>
#include <mutex>

#include "state/internal_state.hpp"

namespace vemto::daemon::state {

// The one lock around everything the daemon knows. Copies share the same state.
class StateHandle {
  public:
    // Holds the lock for as long as it lives.
    class Guard {
      public:
        state::InternalState& operator*() const { return *state_; }
        state::InternalState* operator->() const { return state_; }

      private:
        friend class StateHandle;
        Guard(std::mutex& mutex, state::InternalState& state) : lock_(mutex), state_(&state) {}

        std::unique_lock<std::mutex> lock_;
        state::InternalState* state_;
    };

    explicit StateHandle(state::InternalState state)
        : shared_(std::make_shared<Shared>(std::move(state))) {}

    // Blocks until no other holder has the state.
    Guard lock() const { return Guard(shared_->mutex, shared_->state); }

  private:
    struct Shared {
        explicit Shared(state::InternalState initial) : state(std::move(initial)) {}
        std::mutex mutex;
        state::InternalState state;
    };

    std::shared_ptr<Shared> shared_;
};

}  // namespace vemto::daemon::state
