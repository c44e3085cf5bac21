// The filters' asynchronous events. Signal handlers only set a bit in one
// flag word; the main path reads it at its safe points and acts on it there,
// so printer data and status lines never interleave.
#pragma once

#include <atomic>

// Bits of the event word.
inline constexpr unsigned kEventCancel = 0x1;
// The status timer expired: a status update is due at the next safe point.
inline constexpr unsigned kEventStatusTimer = 0x2;

// The event word, set by the handlers (lock-free, so safe in a handler).
extern std::atomic<unsigned> gEvents;
static_assert(std::atomic<unsigned>::is_always_lock_free);

// The SIGTERM handler: notes the cancel.
void OnSigterm(int signal);

// True once SIGTERM arrived and the job has not yet been cancelled.
bool CancelPending();

// A safe point: true when a cancel is pending, and then the printer takes no
// more data until the job driver writes the cancel sequence, so nothing of
// what is under way on the way back up reaches the printer.
bool CheckCancel();

// The cancel has been taken: the flag is cleared and printer data flows
// again for the cancel sequence.
void TakeCancel();
