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

// Sleeps in short slices (time for the printer to answer); a pending cancel
// ends the pause at once.
void PauseUnlessCancelled(double seconds);

// A safe point: runs the work that waits for one (see SetSafePointWork),
// then says whether a cancel is pending; if so the printer takes no more
// data until the cancel sequence is written, so nothing of what is under
// way on the way back up reaches the printer.
bool CheckCancel();

// Work that waits for a safe point, such as a status update the status
// timer asked for; none by default.
void SetSafePointWork(void (*work)());

// The cancel has been taken: the flag is cleared and printer data flows
// again for the cancel sequence.
void TakeCancel();
