// The two writers every filter uses: printer data on standard output and
// CUPS status lines on standard error. Nothing else writes to either stream.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

inline constexpr const char* kErrorPrefix = "ERROR: ";
inline constexpr const char* kStatePrefix = "STATE: ";
inline constexpr const char* kInfoPrefix = "INFO: ";
inline constexpr const char* kDebugPrefix = "DEBUG: ";
inline constexpr const char* kAttrPrefix = "ATTR: ";
inline constexpr const char* kPagePrefix = "PAGE: ";

namespace prn {

// Printer data. Writes go through one buffer to descriptor 1. A write that
// cannot be completed (an error, or a reader that has gone away) makes this
// call and every later one fail: the result is 0 on success, 1 on failure.
int Write(std::span<const unsigned char> data);
int Write(std::string_view text);
int Write(const void* data, std::size_t length);
[[gnu::format(printf, 1, 2)]] int Printf(const char* format, ...);
// Hands the buffered bytes to the descriptor; 0 or 1 as above.
int Flush();
// True once a write of printer data has failed, or while it is interrupted.
bool Failed();
// The descriptor printer data goes to (standard output unless set).
void SetDescriptor(int fd);
// Runs about every 100 ms while the printer takes no data (a pending status
// update); when it returns true (a cancel) the wait is given up and the
// printer data is interrupted.
void SetWaitHook(bool (*hook)());
// Interrupted printer data takes nothing more, and keeps what it holds,
// until Resume: a cancel stops the job's data where it is and the cancel
// sequence follows it.
void Interrupt();
void Resume();
// True while interrupted: a failure then is the cancel's, not the printer's.
bool Interrupted();
// From now on the printer gets at most `seconds` more to take what is
// written; after that every write fails (a cancel must not wait for a
// printer that has stalled).
void LimitWaiting(double seconds);
// Forgets buffered bytes and the failure state (tests running in-process).
void ResetForTest();

}  // namespace prn

namespace cupsmsg {

// Writes one formatted status text to standard error, unbuffered, in one
// write. The format carries the prefix: Printf("%s%s\n", kErrorPrefix, msg).
[[gnu::format(printf, 1, 2)]] void Printf(const char* format, ...);
// Copy of text from a job, a PPD or a printer with every control character
// (below 0x20 and 0x7F) replaced by a space, safe inside one status line.
std::string Clean(std::string_view text);
// "ERROR: " + message (the message carries its own line end).
void Error(std::string_view message);
// Sets the queue's printer-state reasons to none: "STATE: none". The
// scheduler ignores a STATE: line without a keyword, so a bare "STATE: "
// would leave every reason a filter reported on the queue.
void ClearReasons();

}  // namespace cupsmsg
