// Reporting the printer's condition to CUPS: the status code read from the
// printer becomes a printer-state reason and a message text on standard
// error; conditions that stop printing are polled until they change. Also
// the status timer of the raster filter.
#pragma once

#include <cstdint>

// The message key for a status code, or none (nullptr) when the code needs
// no report. Availability of keys comes from the queue's PPD, the model
// class from gModelInfo.
const char* determineStatus(int64_t code);

// One status read in the current status mode: the back channel in mode 2,
// the side channel in mode 1, nothing (0) otherwise.
int getDeviceStatusSub(double timeout);

// Reports the printer's current condition and, in the command filter, waits
// while a condition that stops printing lasts (polling every 3 seconds, at
// most 500 reads, 200 for a timeout of 10 seconds or more). The result is
// the last read's: above 0 a status was read, 0 none, below 0 an error. A
// cancel ends a wait at once.
int getDeviceStatus(double timeout);

// The CUPS reason for a key: the key itself, or for a key naming a bundle
// entry ("com..."), its "StandardStatus" value. None on failure. The text
// lies in a buffer of this function, valid until its next call.
const char* getStandardStatus(const char* key);

// Sets gStatus.message to the key's text in the user's language, from the
// "StatusMessage" table and the bundle's strings (a buffer of this function,
// valid until its next call). A key the PPD does not know leaves no message
// and gives 0; otherwise 0 when a message is set (a translation, or what it
// held before), -1 when there is none.
int getStatusMessageFromResource(const char* key);

// Sets gStatus.message to the printer's own panel text: read over the side
// channel in mode 1 (its result), the text that came with the status reply
// in mode 2 (0 when there is one, else -1); -1 in other modes.
int getStatusMessageFromDevice(double timeout);

// Diagnostic lines for a status code: its key and its message text.
void showStatusMessage(int64_t code);

// The status timer of a page being sent: first after 3 seconds, then every
// 30 seconds. Expiries only note that an update is due.
void startDeviceStatusTimer();
// Stops it; an update noted and not yet run is dropped (the page is done,
// and the status is read after each page anyway).
void resetDeviceStatusTimer();
// The SIGALRM handler: notes that a status update is due, nothing else.
void getDeviceStatusAlarm(int signal);

// Runs a status update the timer asked for, at a point where neither printer
// data nor a status line is being written: the timer is stopped, the printer
// data so far is flushed (when `flushPrinterData`), the condition read and
// reported without waiting, and the timer re-armed for 30 seconds. True when
// an update ran. Does nothing after a cancel or without a status mode.
bool runPendingDeviceStatus(bool flushPrinterData);

// For the printer-data writer's wait (prn::SetWaitHook): runs a pending
// update without flushing (the writer is the one waiting) and gives the wait
// up when a cancel is pending.
bool deviceStatusWaitHook();

// The pause between the reads of a wait and after a report, 3 seconds;
// tests running in-process shorten it.
void setStatusPauseForTest(double seconds);
