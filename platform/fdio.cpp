/*
 * Descriptor I/O built on one poll loop: WaitReady waits in slices of at most kWaitSliceMs and
 * runs the hook between them. ReadWaiting and WriteWaiting use it. WriteWaiting first chooses how
 * to write from the descriptor's type: plain writes, writes of at most PIPE_BUF bytes, or
 * non-blocking sends. Deadlines are CLOCK_MONOTONIC seconds from MonotonicSeconds, so wall-clock
 * changes do not move them.
 */
#include "platform/fdio.h"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace platform {

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int MillisecondsLeft(double deadline) {
  double left = deadline - MonotonicSeconds();
  // Rounded up so a wait never ends early: 0.0012 s left gives 2 ms, not 1.
  return left <= 0 ? 0 : static_cast<int>(std::ceil(left * 1000));
}

WaitResult WaitReady(int fd, short events, int timeoutMs, WaitHook hook) {
  // When timeoutMs is negative, end is never read.
  const double end = timeoutMs < 0 ? 0 : MonotonicSeconds() + timeoutMs / 1000.0;
  // The descriptor is looked at at least once, so a wait of 0 still sees
  // what has arrived.
  for (bool first = true;; first = false) {
    int slice = kWaitSliceMs;
    if (timeoutMs >= 0) {
      double left = end - MonotonicSeconds();
      if (left <= 0 && !first) return WaitResult::kTimedOut;
      // Each slice is the smaller of 100 ms and the time left. A 250 ms wait polls about 100, 100
      // and 50 ms, then returns kTimedOut.
      slice = std::min(slice, std::max(0, static_cast<int>(std::ceil(left * 1000))));
    }
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, slice);
    if (ready > 0) {
      // POLLNVAL means the descriptor is not open; this is reported as kError rather than kReady.
      if (p.revents & POLLNVAL) return WaitResult::kError;
      // An error or hang-up shows in the read or write that follows.
      return WaitResult::kReady;
    }
    if (ready < 0 && errno != EINTR) return WaitResult::kError;
    // The hook runs only after a slice that brought nothing, whether it timed out or was
    // interrupted by a signal.
    if (hook && hook()) return WaitResult::kStopped;
  }
}

ssize_t ReadWaiting(int fd, void* data, std::size_t length, WaitHook hook) {
  for (;;) {
    WaitResult wait = WaitReady(fd, POLLIN, -1, hook);
    if (wait == WaitResult::kStopped) {
      errno = ECANCELED;
      return -1;
    }
    if (wait == WaitResult::kError) return -1;
    ssize_t n = ::read(fd, data, length);
    if (n >= 0) return n;
    // EAGAIN from a non-blocking descriptor leads back to the wait instead of failing.
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

bool WriteAll(int fd, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes nothing counts as failure, which keeps the loop from spinning forever.
    if (n == 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

enum class Kind { kPlain, kPipe, kSocket };

Kind KindOf(int fd) {
  struct stat st {};
  // A failed fstat counts as plain, so the descriptor gets ordinary blocking writes with no poll.
  if (::fstat(fd, &st) != 0) return Kind::kPlain;
  if (S_ISFIFO(st.st_mode)) return Kind::kPipe;
  if (S_ISSOCK(st.st_mode)) return Kind::kSocket;
  return Kind::kPlain;
}

}  // namespace

std::size_t WriteWaiting(int fd, const void* data, std::size_t length, WaitHook hook,
                         double deadline, std::size_t* progress) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const Kind kind = KindOf(fd);
  std::size_t done = 0;
  while (done < length) {
    int timeoutMs = -1;
    // A deadline of 0 or less means none, and timeoutMs stays -1, which waits without a limit.
    if (deadline > 0) {
      double left = deadline - MonotonicSeconds();
      if (left <= 0) return done;
      timeoutMs = static_cast<int>(std::ceil(left * 1000));
    }
    if (kind != Kind::kPlain) {
      WaitResult wait = WaitReady(fd, POLLOUT, timeoutMs, hook);
      if (wait != WaitResult::kReady) return done;
    }
    std::size_t piece = length - done;
    ssize_t n;
    if (kind == Kind::kSocket) {
      // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE, and MSG_DONTWAIT
      // keeps the send from blocking.
      n = ::send(fd, bytes + done, piece, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      // A pipe that reports room takes PIPE_BUF bytes without blocking.
      if (kind == Kind::kPipe) piece = std::min<std::size_t>(piece, PIPE_BUF);
      n = ::write(fd, bytes + done, piece);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // After EAGAIN the wait lasts at most one slice. A kTimedOut result just loops back to the
        // deadline check at the top.
        int slice = timeoutMs < 0 ? kWaitSliceMs : std::min(timeoutMs, kWaitSliceMs);
        WaitResult wait = WaitReady(fd, POLLOUT, slice, hook);
        if (wait == WaitResult::kError || wait == WaitResult::kStopped) return done;
        continue;
      }
      return done;
    }
    if (n == 0) return done;
    done += static_cast<std::size_t>(n);
    // Progress is counted after each piece, so a hook running during the next wait sees what has
    // already gone out.
    if (progress) *progress += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace platform
