/*
 * Fetches the printer's status code over the chosen channel, maps it to a key and reports it as
 * printer-state reasons and info messages. While an error persists, it can hold the report until
 * the condition clears. gStatus carries the code and message between the channel readers and
 * getDeviceStatus, and gGetStatusMode selects the channel. A SIGALRM timer only sets an event bit;
 * runPendingDeviceStatus does the update at a safe point. Call order: startDeviceStatusTimer while
 * pages are sent, runPendingDeviceStatus or deviceStatusWaitHook at safe points,
 * resetDeviceStatusTimer at the end.
 */
#include "statuslib/devicestatus.h"

#include <sys/time.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "platform/output.h"
#include "platform/text.h"
#include "statuslib/determine.h"
#include "statuslib/events.h"
#include "statuslib/pjlreply.h"
#include "statuslib/resources.h"
#include "statuslib/sidechannel.h"
#include "statuslib/status.h"

namespace {

// Size of the static text buffers; a text of this length or more is refused, keeping room for the
// zero.
constexpr std::size_t kTextBufferSize = 512;

bool Same(const char* a, const char* b) {
  return std::strcmp(a, b) == 0;
}

bool Contains(const char* text, const char* part) {
  return std::strstr(text, part) != nullptr;
}

// The status lines. Reasons are keywords of our own tables; texts from the
// bundle or the printer are cleaned so that each stays one line.
void AddReason(const std::string& reason) {
  cupsmsg::Printf("%s+%s\n", kStatePrefix, cupsmsg::Clean(reason).c_str());
}
void RemoveReason(const std::string& reason) {
  cupsmsg::Printf("%s-%s\n", kStatePrefix, cupsmsg::Clean(reason).c_str());
}
void ClearMessage() {
  // An info line with no text clears the message shown for the queue.
  cupsmsg::Printf("%s\n", kInfoPrefix);
}
void ShowMessage(const char* text) {
  cupsmsg::Printf("%s%s\n", kInfoPrefix, cupsmsg::Clean(text).c_str());
}

// Sleeps, in short slices so that a cancel ends the pause at once. True
// when it was cut short by a cancel.
bool Pause(double seconds) {
  // Example: a 3.0 s pause is about 60 slices of 0.05 s, with a cancel check before each.
  constexpr double kSlice = 0.05;
  for (double left = seconds; left > 0; left -= kSlice) {
    if (CancelPending()) return true;
    double step = left < kSlice ? left : kSlice;
    timespec ts{0, static_cast<long>(step * 1e9)};
    nanosleep(&ts, nullptr);
  }
  // Catches a cancel that came during the last slice.
  return CancelPending();
}

void SetTimer(long firstSeconds, long intervalSeconds) {
  itimerval value{};
  value.it_value.tv_sec = firstSeconds;
  value.it_interval.tv_sec = intervalSeconds;
  // ITIMER_REAL raises SIGALRM. Zero for both values stops the timer.
  setitimer(ITIMER_REAL, &value, nullptr);
}

// The pause between the reads of a wait, and after a report.
double gStatusPause = 3.0;

// The timer belongs to the page being sent; an update that comes due after
// the page ended does not re-arm it.
bool gTimerRunning = false;
// An update is running: one noted meanwhile waits for the next safe point.
bool gUpdating = false;

}  // namespace

const char* determineStatus(int64_t code) {
  // The availability of the generic key serves as the answer about the empty-text keys.
  return determineStatusFor(code, isMessageAvailable(kGenericMsg), gModelInfo.modelClass);
}

int getDeviceStatusSub(double timeout) {
  // Mode 2 reads the PJL reply, mode 1 the SNMP status. Any other mode reads nothing and returns
  // 0.
  if (gGetStatusMode == 2) return getBackChannelData(timeout);
  if (gGetStatusMode == 1) return getSideChannelSNMPData(kStatusID, timeout);
  return 0;
}

const char* getStandardStatus(const char* key) {
  static char buffer[kTextBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  // A key not starting with "com" is its own standard reason. Others are looked up in the bundle's
  // StandardStatus list. The result lives in a static buffer that the next call overwrites.
  if (std::strncmp(key, "com", 3) != 0) return key;
  std::optional<platform::Bundle> bundle = copyCommandFilterBundle();
  if (!bundle) return nullptr;
  std::optional<platform::Plist> list = copyPlistfromBundle(*bundle, "StandardStatus");
  if (!list) return nullptr;
  std::optional<std::string_view> value = getStatusValue(list->Root(), key);
  if (!value || value->size() >= sizeof buffer) return nullptr;
  for (char c : *value) {
    if (static_cast<unsigned char>(c) >= 0x80) return nullptr;  // reasons are ASCII keywords
  }
  std::memcpy(buffer, value->data(), value->size());
  return buffer;
}

// The model entry is chosen by "class" when the scan-unable key is available, else by
// "class-number" (class 2, number 5 gives "2-5"). The entry's "model" value and the key's value
// are joined and localized. A text that comes back unchanged had no translation and is not used.
int getStatusMessageFromResource(const char* key) {
  static char buffer[kTextBufferSize];
  if (!isMessageAvailable(key)) {
    gStatus.message = nullptr;
    return 0;
  }
  std::memset(buffer, 0, sizeof buffer);
  if (std::optional<platform::Bundle> bundle = copyCommandFilterBundle()) {
    char modelId[32];
    if (isMessageAvailable(kScanUnableMsg))
      std::snprintf(modelId, sizeof modelId, "%d", gModelInfo.modelClass);
    else
      std::snprintf(modelId, sizeof modelId, "%d-%d", gModelInfo.modelClass,
                    gModelInfo.modelNumber);
    std::optional<platform::Plist> table = copyPlistfromBundle(*bundle, "StatusMessage");
    platform::PlistNode entry = table ? table->Root().Get(modelId) : platform::PlistNode();
    if (entry && entry.IsDictionary()) {
      std::optional<std::string_view> prefix = getStatusValue(entry, "model");
      std::optional<std::string_view> suffix = getStatusValue(entry, key);
      if (prefix && suffix) {
        std::string joined = std::string(*prefix) + std::string(*suffix);
        std::string text = bundle->CopyLocalizedString(joined);
        if (text != joined && text.size() < sizeof buffer && platform::IsValidUtf8(text)) {
          std::memcpy(buffer, text.data(), text.size());
          gStatus.message = buffer;
        }
      }
    }
  }
  return gStatus.message == nullptr ? -1 : 0;
}

int getStatusMessageFromDevice(double timeout) {
  if (gGetStatusMode == 1) return getSideChannelSNMPData(kStatusMsgID, timeout);
  // In mode 2 the message arrives with the PJL reply, so it is only checked here.
  if (gGetStatusMode == 2) return gStatus.message != nullptr ? 0 : -1;
  return -1;
}

int getDeviceStatus(double timeout) {
  // With the 3 s pause, a hold lasts at most 500 waits (about 25 minutes) for short timeouts, or
  // 200 waits (about 10 minutes) for timeouts of 10 s or more.
  const int maxWaits = timeout < 10.0 ? 500 : 200;
  const bool pauseAfterReport = timeout == 0.1 || timeout >= 10.0;
  const bool raster = isCalledFromRasterFiler();
  int r = 1;
  int waits = 0;

  // A fresh read happens only when no condition is pending (0) or after a cancel (10001);
  // otherwise the code already in gStatus is reported. A read that leaves code 0 forces r to 0, so
  // the call ends without a report. Reasons from an earlier report are removed first.
  if (gStatus.code == 0 || gStatus.code == 10001) {
    r = getDeviceStatusSub(timeout);
    if (gStatus.code == 0) r = 0;
    RemoveReason(kWaitMsg);
    ClearMessage();
    if (isMessageAvailable(kBlackPrintMsg)) {
      RemoveReason(kBlackPrintMsg);
      RemoveReason(kNoBlackPrintMsg);
    }
    if (raster) RemoveReason(kPaperOutMsg);
  }

  for (;;) {
    if (r <= 0) return r;
    const int64_t c = gStatus.code;
    const char* key = determineStatus(c);
    if (key == nullptr) break;
    // The disc-guide condition is not reported while a label mode is set.
    if (Same(key, kDiscGuideMsg) && gStatus.labelMode != -1) break;

    const char* standard = getStandardStatus(key);
    const std::optional<std::string> reason =
        standard ? std::optional<std::string>(standard) : std::nullopt;
    if (reason) AddReason(*reason);

    // Messages are shown only when the queue knows the generic key. Toner-out with its own key is
    // left to the reason alone. A key without a bundle text falls back to the printer's own
    // message under the generic key.
    if (isMessageAvailable(kGenericMsg) && !(Same(key, kTonerOutMsg) && isMessageAvailable(key))) {
      if (Same(key, kGenericMsg) || getStatusMessageFromResource(key) == -1) {
        getStatusMessageFromDevice(timeout);
        key = kGenericMsg;
      }
      if (gStatus.message != nullptr) ShowMessage(gStatus.message);
    }

    if (Contains(key, "-error") || Contains(key, "-warning")) {
      if (isMessageAvailable(key)) AddReason(key);
      // The raster filter reports the condition and goes on sending.
      if (raster && (Same(key, kPaperOutMsg) || reason)) break;

      // Hold the reason while the printer keeps reporting the same code or
      // nothing new. A read error ends the wait: it will not bring a change.
      bool cancelled = false;
      // The loop goes on while the printer repeats the code or reports 0. A new code, a read
      // failure, a cancel or the wait limit ends it.
      while (r > 0 && (gStatus.code == 0 || gStatus.code == c) && waits < maxWaits) {
        if (Pause(gStatusPause)) {
          cancelled = true;
          break;
        }
        ++waits;
        r = getDeviceStatusSub(timeout);
      }
      RemoveReason(key);
      if (reason && !Same(reason->c_str(), key)) RemoveReason(*reason);
      ClearMessage();
      if (cancelled) {
        gStatus.message = nullptr;
        gStatus.code = 10001;  // as a cancel leaves it: the next report reads afresh
        return r;
      }
      // The code changed: it is mapped and reported afresh. A failed read returns at the top of
      // the loop.
      if (waits < maxWaits) continue;
      cupsmsg::Printf("%s Timeout\n", kInfoPrefix);
      return r;
    }

    if (isMessageAvailable(key)) {
      AddReason(key);
      if (pauseAfterReport) Pause(gStatusPause);
    }
    break;
  }
  // Clearing both makes the next call read the printer again.
  gStatus.message = nullptr;
  gStatus.code = 0;
  return r;
}

// Writes only debug lines, the key and its message, and changes no reasons.
void showStatusMessage(int64_t code) {
  const char* key = determineStatus(code);
  if (key == nullptr) {
    cupsmsg::Printf("%s%s\n", kDebugPrefix, "unknown");
    return;
  }
  cupsmsg::Printf("%s%s\n", kDebugPrefix, key);
  if (!isMessageAvailable(kGenericMsg)) return;
  if (Same(key, kTonerOutMsg) && isMessageAvailable(key)) return;
  if (Same(key, kGenericMsg)) {
    cupsmsg::Printf("%sMessage=%s\n", kDebugPrefix, "unknown");
    return;
  }
  getStatusMessageFromResource(key);
  cupsmsg::Printf("%sMessage=%s\n", kDebugPrefix,
                  gStatus.message ? cupsmsg::Clean(gStatus.message).c_str() : "unknown");
}

// The first update comes 3 s after the start, then every 30 s. A bit left from an earlier timer is
// cleared, so it does not trigger an update at once.
void startDeviceStatusTimer() {
  gTimerRunning = true;
  gEvents.fetch_and(~kEventStatusTimer);
  SetTimer(3, 30);
}

void resetDeviceStatusTimer() {
  gTimerRunning = false;
  SetTimer(0, 0);
  gEvents.fetch_and(~kEventStatusTimer);
}

// The handler only sets an atomic bit; all reporting runs later outside the signal context.
void getDeviceStatusAlarm(int signal) {
  if (signal != SIGALRM) return;
  gEvents.fetch_or(kEventStatusTimer);
}

// A call made while an update runs returns false and leaves the bit set for later. The timer is
// stopped during the update, so no alarm comes during its waits. Printer data can be flushed first
// so that queued commands reach the printer before its reply is read.
bool runPendingDeviceStatus(bool flushPrinterData) {
  if ((gEvents.load() & kEventStatusTimer) == 0 || gUpdating) return false;
  gEvents.fetch_and(~kEventStatusTimer);
  if (gGetStatusMode <= 0 || CancelPending()) return false;
  gUpdating = true;
  SetTimer(0, 0);
  if (flushPrinterData) prn::Flush();
  getDeviceStatus(0.0);
  // Every update re-arms the timer, so the status is looked at 30 seconds
  // after the previous look.
  if (gTimerRunning) SetTimer(30, 3);
  gUpdating = false;
  return true;
}

// For waiting code: runs any due update without flushing and tells the caller whether to stop
// because of a cancel.
bool deviceStatusWaitHook() {
  runPendingDeviceStatus(false);
  return CancelPending();
}

void setStatusPauseForTest(double seconds) {
  gStatusPause = seconds;
}
