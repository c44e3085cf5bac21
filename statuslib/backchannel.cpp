/*
 * Reads the printer's replies from the CUPS back channel, chooses how status is fetched, and
 * writes the PJL blocks that switch status reporting on and off. CheckBackChannel picks the mode
 * from the environment and a side-channel bidi query; mode 2 then depends on ReadBackChannel,
 * which polls the one shared descriptor until a fixed deadline and gives up early on a pending
 * cancel. getBackChannelRowData builds a zero-terminated reply from repeated short reads. Every
 * PJL block is wrapped in kUelPjl and kUel and flushed at once, so the printer acts on it before
 * later page data.
 */
#include "statuslib/backchannel.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/fdio.h"
#include "platform/output.h"
#include "statuslib/events.h"
#include "statuslib/pjl.h"
#include "statuslib/resources.h"
#include "statuslib/sidechannel.h"
#include "statuslib/status.h"

namespace {

// Shared by every read; fd 3 is where CUPS hands a filter the back channel.
int gBackChannelFd = 3;

// A closed descriptor or a regular file fails here, so reads return 0 instead of blocking or
// reading a file.
bool IsPipeOrSocket(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Asks the backend whether it is bidirectional: the answer byte, or -1 when
// no answer of exactly one byte came.
int BidiAnswer(double timeout) {
  // Anything but an OK status with exactly one data byte counts as no answer, so callers can test
  // the result against -1.
  SideChannelAnswer answer = SideChannelRequest(CUPS_SC_CMD_GET_BIDI, {}, timeout);
  if (answer.status != CUPS_SC_STATUS_OK || answer.data.size() != 1) return -1;
  return static_cast<unsigned char>(answer.data[0]);
}

// Any sequence of lines goes out as one UEL-delimited PJL block and is flushed, so the printer
// gets it without waiting for more printer data.
void WriteBlock(std::initializer_list<std::string_view> lines) {
  prn::Write(kUelPjl);
  for (std::string_view line : lines) prn::Write(line);
  prn::Write(kUel);
  prn::Flush();
}

}  // namespace

void SetBackChannelDescriptor(int fd) {
  gBackChannelFd = fd;
}

int BackChannelDescriptor() {
  return gBackChannelFd;
}

// The deadline is fixed once, so retries after EINTR or EAGAIN never stretch the total wait; a
// negative timeout acts as 0. Every WaitResult other than ready or error, such as an expired wait
// or a cancel, yields 0.
ssize_t ReadBackChannel(void* data, std::size_t length, double timeout) {
  const int fd = gBackChannelFd;
  if (length == 0 || !IsPipeOrSocket(fd)) return 0;
  const double deadline = platform::MonotonicSeconds() + std::max(timeout, 0.0);
  for (;;) {
    switch (platform::WaitReady(fd, POLLIN, platform::MillisecondsLeft(deadline), CancelPending)) {
      case platform::WaitResult::kReady:
        break;
      case platform::WaitResult::kError:
        return -1;
      default:
        return 0;
    }
    ssize_t n = ::read(fd, data, length);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // Someone else took the bytes: wait on while time is left.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // No time left means the same as an expired wait, so the caller sees 0 and not an error.
      if (platform::MillisecondsLeft(deadline) == 0) return 0;
      continue;
    }
    return -1;
  }
}

// A model that cannot be determined, or a missing SOFTWARE variable, gives -1. The strncmp rejects
// SOFTWARE values whose first 8 bytes sort below "CUPS/1.3": "CUPS/1.2" gives -1, while "CUPS/2.4"
// goes on.
int CheckBackChannel() {
  if (determineModel() <= 0) return -1;
  const char* software = std::getenv("SOFTWARE");
  if (!software || std::strncmp("CUPS/1.3", software, 8) > 0) return -1;
  const char* uriValue = std::getenv("DEVICE_URI");
  const std::string_view uri = uriValue ? uriValue : "";
  // USB printers, direct or through the riousbprint service, use mode 2 or nothing. Mode 1 is
  // never tried for them.
  if (uri.starts_with("usb://") || uri.find("._riousbprint._tcp.") != std::string_view::npos) {
    // The printer's replies come back only through a back channel we can read.
    if (BidiAnswer(5.0) != CUPS_SC_BIDI_SUPPORTED || !IsPipeOrSocket(gBackChannelFd)) return -1;
    cupsmsg::Printf("%s Use Back Channel (PJL)\n", kDebugPrefix);
    return 2;
  }
  const bool raster = isCalledFromRasterFiler();
  // Trace: non-IPP or non-raster callers get mode 1 when the backend returns any bidi byte (raster
  // waits 5 s, others 10 s). An IPP job from the raster filter gets -1.
  if (!isIPPPrinting() || !raster) return BidiAnswer(raster ? 5.0 : 10.0) >= 0 ? 1 : -1;
  return -1;
}

// Built by hand and not with WriteBlock, because its lines depend on the generic key being
// available and on the model class.
void setDeviceOn() {
  const bool inquire = isMessageAvailable(kGenericMsg);
  prn::Write(kUelPjl);
  if (inquire) {
    prn::Write("@PJL DINQUIRE STRINGCODESET\r\n");
    prn::Write("@PJL INQUIRE LANG\r\n");
  }
  if (gModelInfo.modelClass == 1) prn::Write("@PJL INFO STATUS\n");
  prn::Write("@PJL USTATUS DEVICE=ON \n");
  prn::Write(kUel);
  prn::Flush();
}

void setDeviceOff() {
  WriteBlock({"@PJL USTATUS DEVICE=OFF \n"});
}

void setMaintenance(bool on) {
  WriteBlock({on ? "@PJL SET NOTIFYQXMAINTENANCE=ON\n" : "@PJL SET NOTIFYQXMAINTENANCE=OFF\n"});
}

// A null command writes nothing. Otherwise a newline follows the text, so callers pass it without
// one.
void sendPJLCommand(const char* text) {
  if (!text) return;
  WriteBlock({text, "\n"});
}

// The whole buffer is zeroed first, so the text is terminated wherever it ends. room keeps the
// last byte for that zero. fits() caps every read at what is still free, so extra bytes stay
// unread. Reads after the first wait 0.01 s, so a gap of that length ends the reply. Example:
// capacity 8 gives room 7. If 7 bytes arrive, stored+got reaches room, all 7 are stored, *length
// becomes 7 and the overflow note is logged. A read error wipes what was stored and leaves *length
// 0.
int getBackChannelRowData(char* buffer, int* length, double timeout) {
  if (!length) return 0;
  const int capacity = *length;
  *length = 0;
  if (!buffer || capacity <= 0) return 0;
  std::memset(buffer, 0, static_cast<std::size_t>(capacity));
  if (capacity < 2) return 0;
  const int room = capacity - 1;
  int stored = 0;
  char chunk[512];
  // No read takes more than fits: what does not stays in the channel.
  auto fits = [&] { return std::min(sizeof chunk, static_cast<std::size_t>(room - stored)); };
  ssize_t n = ReadBackChannel(chunk, fits(), timeout);
  while (n > 0) {
    const int got = static_cast<int>(n);
    if (stored + got >= room) {
      cupsmsg::Printf("%s getBackChannelRowData buffer overflow.\n", kDebugPrefix);
      std::memcpy(buffer + stored, chunk, static_cast<std::size_t>(room - stored));
      *length = room;
      return 0;
    }
    std::memcpy(buffer + stored, chunk, static_cast<std::size_t>(got));
    stored += got;
    n = ReadBackChannel(chunk, fits(), 0.01);
  }
  if (n < 0) {
    cupsmsg::Printf("%s getBackChannelRowData read error.\n", kDebugPrefix);
    std::memset(buffer, 0, static_cast<std::size_t>(stored));
    return 0;
  }
  *length = stored;
  return 0;
}
