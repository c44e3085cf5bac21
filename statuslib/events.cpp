/*
 * Keeps the cancel bit in the shared event word: the SIGTERM handler sets it, CheckCancel runs
 * safe-point work and then halts printer output, and TakeCancel clears the bit and resumes output.
 */
#include "statuslib/events.h"

#include <time.h>

#include "platform/output.h"

std::atomic<unsigned> gEvents{0};

void OnSigterm(int) {
  gEvents.fetch_or(kEventCancel);
}

bool CancelPending() {
  return (gEvents & kEventCancel) != 0;
}

void PauseUnlessCancelled(double seconds) {
  constexpr double kSlice = 0.05;
  // Sleeps in slices of at most 50 ms, so 0.12 seconds sleeps 0.05, 0.05, then 0.02.
  for (double left = seconds; left > 0 && !CancelPending(); left -= kSlice) {
    const double step = left < kSlice ? left : kSlice;
    timespec ts{0, static_cast<long>(step * 1e9)};
    nanosleep(&ts, nullptr);
  }
}

namespace {

void (*safePointWork)() = nullptr;

}  // namespace

void SetSafePointWork(void (*work)()) {
  safePointWork = work;
}

bool CheckCancel() {
  if (safePointWork && !CancelPending()) safePointWork();
  if (!CancelPending()) return false;
  prn::Interrupt();
  return true;
}

void TakeCancel() {
  gEvents.fetch_and(~kEventCancel);
  prn::Resume();
}
