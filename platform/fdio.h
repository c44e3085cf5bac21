// Reads and writes on a descriptor whose peer may stall (a spooler that
// sends no more, a printer that takes no data). They wait with poll in short
// slices and call a hook between the slices, so a cancel or a pending status
// update is noticed while the peer does not move.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform {

// Called between waits of at most kWaitSliceMs: it may do pending work
// (a status update) and returns true to give the wait up (a cancel).
using WaitHook = bool (*)();
inline constexpr int kWaitSliceMs = 100;

enum class WaitResult { kReady, kTimedOut, kStopped, kError };

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT). `timeoutMs` < 0
// waits without a limit. Between slices `hook` runs; when it returns true
// the wait ends with kStopped. EINTR is retried.
WaitResult WaitReady(int fd, short events, int timeoutMs, WaitHook hook);

// Reads at most `length` bytes once the descriptor has data: the count read,
// 0 at end of file, -1 on an error or when the hook gave the wait up (errno
// ECANCELED then).
ssize_t ReadWaiting(int fd, void* data, std::size_t length, WaitHook hook);

// Writes every byte, waiting while the peer takes none. A pipe is written in
// pieces it can take without blocking and a socket without waiting, so the
// hook keeps running while the peer stalls; a regular file or a terminal is
// written as usual. `deadline` (a CLOCK_MONOTONIC time in seconds, 0 for
// none) bounds the waiting. Returns the bytes written; fewer than `length`
// means an error, a peer that went away, the deadline, or a hook that gave
// the wait up. `progress`, when
// given, grows by each piece as soon as it is written, so a hook that writes
// to the same descriptor knows what has gone out.
std::size_t WriteWaiting(int fd, const void* data, std::size_t length, WaitHook hook,
                         double deadline, std::size_t* progress = nullptr);

// Writes every byte with plain blocking writes (a regular file, or status
// lines whose reader never stalls for long). False on an error or a write
// that takes nothing.
bool WriteAll(int fd, const void* data, std::size_t length);

// The monotonic clock in seconds.
double MonotonicSeconds();

// Whole milliseconds from now until `deadline` (monotonic seconds), rounded
// up; 0 once it has passed.
int MillisecondsLeft(double deadline);

}  // namespace platform
