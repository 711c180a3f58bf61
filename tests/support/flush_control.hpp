#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// The test program's own fsync takes the place of the C library's for every caller in it. It goes
// to the kernel unchanged unless a test holds flushes at the gate or makes directory flushes fail.
namespace vemto_test {

// Closed, a flush waits at the gate, so a test can hold a write at its flush for as long as it
// needs; open, a flush goes straight to the kernel.
class FlushGate {
  public:
    void close() { set_closed(true); }
    void open() { set_closed(false); }

    // Until a flush waits at the closed gate.
    void wait_until_held();
    void pass();

  private:
    void set_closed(bool closed);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int held_ = 0;
};

FlushGate& flush_gate();

// When set, flushing a directory fails as a disk that lost power would make it fail.
extern std::atomic<bool> directory_flush_fails;

}  // namespace vemto_test
