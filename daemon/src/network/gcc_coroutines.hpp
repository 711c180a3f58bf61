#pragma once

// GCC 12 and asio's coroutines. Every file that writes asio coroutines includes this first.
//
// - The compiler reports asio's coroutine frames, which asio's own allocator creates and frees,
//   as mismatched allocations; the frames are correct, so that warning is off here.
// - The compiler destroys objects made for a coroutine call's arguments inside a co_await
//   expression twice. So every coroutine call is made in a statement of its own and only its
//   result is awaited:
//       auto sending = send(stream, answer);
//       auto sent = co_await std::move(sending);
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
