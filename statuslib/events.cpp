#include "statuslib/events.h"

#include "platform/output.h"

std::atomic<unsigned> gEvents{0};

void OnSigterm(int) {
  gEvents.fetch_or(kEventCancel);
}

bool CancelPending() {
  return (gEvents & kEventCancel) != 0;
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
