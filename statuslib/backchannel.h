// The CUPS back channel (descriptor 3), on which the printer's PJL replies
// arrive, the choice of the status mode, and the PJL blocks that switch the
// printer's status reporting on and off.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The descriptor of the back channel, 3 unless set. It is read only while it
// is an open pipe or socket.
void SetBackChannelDescriptor(int fd);
int BackChannelDescriptor();

// Reads at most `length` bytes of what the printer sent, waiting at most
// `timeout` seconds: the count read, or 0 when nothing arrived (the wait
// ended, end of file, no back channel, or a pending cancel); -1 only on a
// read error. An interrupted read is retried.
ssize_t ReadBackChannel(void* data, std::size_t length, double timeout);

// The status mode to use: 2 PJL through the back channel (USB printers whose
// backend says it is bidirectional), 1 SNMP through the side channel (a
// backend that answers), -1 none. Fills gModelInfo.
int CheckBackChannel();

// PJL blocks, written as printer data and flushed: the printer's unsolicited
// status on (with the inquiries of its code set and panel language, and an
// immediate status for monochrome models) and off, its maintenance notices
// on or off, and one command line of the caller's.
void setDeviceOn();
void setDeviceOff();
void setMaintenance(bool on);
void sendPJLCommand(const char* text);

// Reads the printer's raw reply into `buffer` as a zero-terminated text.
// `length` gives the buffer's capacity and returns the count stored; the
// first read waits at most `timeout` seconds, the following ones collect the
// rest of a reply that comes in pieces. A reply that does not fit is cut at
// capacity - 1 bytes and the rest stays in the channel; a capacity below 2
// stores nothing. Always 0.
int getBackChannelRowData(char* buffer, int* length, double timeout);
