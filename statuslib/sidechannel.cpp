#include "statuslib/sidechannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/encoding.h"
#include "platform/fdio.h"
#include "platform/output.h"
#include "statuslib/events.h"
#include "statuslib/numbers.h"
#include "statuslib/resources.h"
#include "statuslib/status.h"

namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kMaxData = 65535;

int gSideChannelFd = CUPS_SC_FD;

// Answer bytes read but not yet taken. A message can arrive in pieces, and
// one read can hold several messages: what follows a message stays here for
// the next look, even across requests.
std::vector<unsigned char>& Inbox() {
  static std::vector<unsigned char> inbox;
  return inbox;
}

struct Message {
  cups_sc_command_t command = CUPS_SC_CMD_NONE;
  cups_sc_status_t status = CUPS_SC_STATUS_NONE;
  std::string data;
};

bool IsSocket(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Takes the first whole message from the inbox. A header that is not one of
// a side-channel message leaves no way to find the next message: everything
// held is dropped.
std::optional<Message> TakeMessage() {
  std::vector<unsigned char>& in = Inbox();
  if (in.size() < kHeaderSize) return std::nullopt;
  if (in[0] < CUPS_SC_CMD_SOFT_RESET || in[0] >= CUPS_SC_CMD_MAX ||
      in[1] > CUPS_SC_STATUS_NOT_IMPLEMENTED) {
    in.clear();
    return std::nullopt;
  }
  const std::size_t length = (std::size_t{in[2]} << 8) | in[3];
  if (in.size() < kHeaderSize + length) return std::nullopt;
  Message m;
  m.command = static_cast<cups_sc_command_t>(in[0]);
  m.status = static_cast<cups_sc_status_t>(in[1]);
  m.data.assign(reinterpret_cast<const char*>(in.data()) + kHeaderSize, length);
  in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + length));
  return m;
}

enum class Fill { kData, kNothing, kClosed, kError };

// Reads what the backend has sent into the inbox, waiting at most until
// `deadline` (monotonic seconds; a deadline already past only looks). A
// pending cancel ends the wait with nothing.
Fill ReadMore(int fd, double deadline) {
  for (;;) {
    switch (platform::WaitReady(fd, POLLIN, platform::MillisecondsLeft(deadline), CancelPending)) {
      case platform::WaitResult::kReady:
        break;
      case platform::WaitResult::kError:
        return Fill::kError;
      default:
        return Fill::kNothing;
    }
    unsigned char chunk[8192];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      Inbox().insert(Inbox().end(), chunk, chunk + n);
      return Fill::kData;
    }
    if (n == 0) return Fill::kClosed;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return Fill::kError;
  }
}

// Drops every answer already waiting: each belongs to an earlier request
// whose wait ended before it came. A message still arriving stays, and is
// skipped or taken by the pairing rules once whole. False when the other end
// is gone.
bool DropWaiting(int fd) {
  for (;;) {
    while (TakeMessage()) {
    }
    Fill fill = ReadMore(fd, 0);
    if (fill == Fill::kNothing) return true;
    if (fill != Fill::kData) return false;
  }
}

bool CancelHook() {
  return CancelPending();
}

std::string_view WithoutLeadingDot(std::string_view oid) {
  if (!oid.empty() && oid.front() == '.') oid.remove_prefix(1);
  return oid;
}

// The object an SNMP answer names (its data up to the first zero byte), or
// none when the data has no zero byte.
std::optional<std::string_view> AnswerOid(const std::string& data) {
  std::size_t end = data.find('\0');
  if (end == std::string::npos) return std::nullopt;
  return std::string_view(data).substr(0, end);
}

// Decides for each answer of the request's command whether it is the one
// awaited; answers it refuses are skipped.
using Pairing = bool (*)(const Message& answer, std::string_view request);

bool AnyAnswer(const Message&, std::string_view) {
  return true;
}

// The answer to an SNMP get names the object asked for. An error answer may
// carry no object, or the request's own; neither belongs to another request.
bool SameObject(const Message& answer, std::string_view request) {
  std::optional<std::string_view> oid = AnswerOid(answer.data);
  if (!oid) return answer.status != CUPS_SC_STATUS_OK;
  std::string_view asked = request.substr(0, request.find('\0'));
  return WithoutLeadingDot(*oid) == WithoutLeadingDot(asked);
}

SideChannelAnswer Request(cups_sc_command_t command, std::string_view data, double timeout,
                          Pairing pairs) {
  SideChannelAnswer answer;
  answer.status = CUPS_SC_STATUS_IO_ERROR;
  const int fd = gSideChannelFd;
  if (!IsSocket(fd) || data.size() > kMaxData) return answer;
  if (!DropWaiting(fd)) return answer;

  const double deadline = platform::MonotonicSeconds() + std::max(timeout, kSideChannelMinWait);
  std::string message;
  message += static_cast<char>(command);
  message += static_cast<char>(CUPS_SC_STATUS_NONE);
  message += static_cast<char>((data.size() >> 8) & 0xFF);
  message += static_cast<char>(data.size() & 0xFF);
  message.append(data);
  if (platform::WriteWaiting(fd, message.data(), message.size(), CancelHook, deadline) !=
      message.size())
    return answer;

  for (;;) {
    while (std::optional<Message> m = TakeMessage()) {
      if (m->command == command && pairs(*m, data)) {
        answer.status = m->status;
        answer.data = std::move(m->data);
        return answer;
      }
    }
    if (CancelPending() || platform::MonotonicSeconds() >= deadline) {
      answer.status = CUPS_SC_STATUS_TIMEOUT;
      return answer;
    }
    Fill fill = ReadMore(fd, deadline);
    if (fill == Fill::kClosed || fill == Fill::kError) return answer;
  }
}

// An SNMP answer's value: the data after the object's name.
SideChannelAnswer ValueOf(SideChannelAnswer answer) {
  if (answer.status != CUPS_SC_STATUS_OK) {
    answer.data.clear();
    return answer;
  }
  std::size_t end = answer.data.find('\0');
  if (end == std::string::npos) {
    answer.status = CUPS_SC_STATUS_BAD_MESSAGE;
    answer.data.clear();
  } else {
    answer.data.erase(0, end + 1);
  }
  return answer;
}

std::string RequestOid(std::string_view oid) {
  std::string data(oid);
  data += '\0';
  return data;
}

// True when `oid` lies below `tree` (both without a leading dot).
bool InSubtree(std::string_view oid, std::string_view tree) {
  return oid.size() > tree.size() && oid.substr(0, tree.size()) == tree && oid[tree.size()] == '.';
}

// True when OID a comes before OID b in object order (number by number).
bool OidBefore(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    std::size_t ea = std::min(a.find('.'), a.size());
    std::size_t eb = std::min(b.find('.'), b.size());
    std::string_view na = a.substr(0, ea), nb = b.substr(0, eb);
    while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
    while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
    if (na.size() != nb.size()) return na.size() < nb.size();
    if (na != nb) return na < nb;
    a.remove_prefix(std::min(ea + 1, a.size()));
    b.remove_prefix(std::min(eb + 1, b.size()));
  }
  return a.empty() && !b.empty();
}

// Four-state scale of the supply states: 1 full, 2 low, 3 and 4 out.
int64_t FourState(unsigned char v) {
  switch (v) {
    case 1:
      return 100;
    case 2:
      return 10;
    case 3:
    case 4:
      return 0;
    default:
      return -1;
  }
}

// Three-state scale: 1 full, 2 low, 3 out.
int64_t ThreeState(unsigned char v) {
  return v == 4 ? -1 : FourState(v);
}

struct SupplyId {
  unsigned char letter;  // the id as a character
  unsigned char number;  // the same supply by number
  int slot;
  bool fourState;
};

constexpr SupplyId kSupplyIds[] = {
    {'1', 0x00, 0, true},   {'2', 0x01, 1, true},   {'3', 0x02, 2, true},   {'4', 0x03, 3, true},
    {'5', 0x04, 4, false},  {'6', 0x05, 5, false},  {'7', 0x06, 6, false},  {'d', 0x07, 7, false},
    {'S', 0x08, 8, true},   {'T', 0x09, 9, true},   {'U', 0x0A, 10, false}, {'V', 0x0B, 11, false},
    {'W', 0x0C, 12, false}, {'a', 0x0D, 13, false}, {'c', 0x0E, 14, false},
};

bool SameOid(const char* a, const char* b) {
  return WithoutLeadingDot(a) == WithoutLeadingDot(b);
}

}  // namespace

void SetSideChannelDescriptor(int fd) {
  gSideChannelFd = fd;
  Inbox().clear();
}

int SideChannelDescriptor() {
  return gSideChannelFd;
}

void ResetSideChannelForTest() {
  Inbox().clear();
}

SideChannelAnswer SideChannelRequest(cups_sc_command_t command, std::string_view data,
                                     double timeout) {
  return Request(command, data, timeout, AnyAnswer);
}

SideChannelAnswer SideChannelSnmpGet(std::string_view oid, double timeout) {
  return ValueOf(Request(CUPS_SC_CMD_SNMP_GET, RequestOid(oid), timeout, SameObject));
}

int SideChannelSnmpWalk(
    std::string_view oid, double timeout,
    const std::function<void(std::string_view oid, std::string_view value)>& visit) {
  const std::string tree(WithoutLeadingDot(oid));
  std::string current(oid);
  int count = 0;
  while (count < kSnmpWalkMaxObjects) {
    SideChannelAnswer answer =
        Request(CUPS_SC_CMD_SNMP_GET_NEXT, RequestOid(current), timeout, AnyAnswer);
    if (answer.status != CUPS_SC_STATUS_OK) break;
    std::optional<std::string_view> next = AnswerOid(answer.data);
    if (!next) break;
    std::string_view plain = WithoutLeadingDot(*next);
    if (!InSubtree(plain, tree)) break;
    if (count > 0 && !OidBefore(WithoutLeadingDot(current), plain)) break;
    visit(*next, std::string_view(answer.data).substr(next->size() + 1));
    ++count;
    current.assign(*next);
  }
  return count;
}

int64_t convertSupplyLevel(double percent) {
  if (percent <= 0) return 0;
  if (percent < 10) return 10;
  if (percent < 25) return 25;
  if (percent < 40) return 40;
  if (percent < 55) return 55;
  if (percent < 70) return 70;
  if (percent < 85) return 85;
  return 100;
}

void ApplySupplyRecords(std::string_view records, bool maintenanceCapable) {
  const auto* b = reinterpret_cast<const unsigned char*>(records.data());
  const std::size_t size = records.size();
  for (std::size_t at = 0; size - at >= 3;) {
    const unsigned char id = b[at], kind = b[at + 1], length = b[at + 2];
    if (id == 0xFF || kind == 0xFF || length == 0xFF) break;
    if (length > size - at - 3) break;
    const unsigned char* value = b + at + 3;
    const unsigned char v = length > 0 ? value[length - 1] : 0;
    if (id >= 0xA1 && id <= 0xA4) {
      if (length == 2) {
        const unsigned remaining = value[0], full = value[1];
        gStatus.levels[id - 0xA1] =
            full == 0 ? 0 : convertSupplyLevel(static_cast<double>(remaining) / full * 100.0);
      }
    } else if (id >= 0x81 && id <= 0x84) {
      if (length > 0 && maintenanceCapable) gStatus.levels[id - 0x81] = static_cast<int8_t>(v);
    } else if (id >= 0x86 && id <= 0x89) {
      if (length > 0 && maintenanceCapable) gLowLevel[id - 0x86] = static_cast<int8_t>(v);
    } else {
      for (const SupplyId& s : kSupplyIds) {
        if (id == s.letter || id == s.number) {
          gStatus.levels[s.slot] = s.fourState ? FourState(v) : ThreeState(v);
          break;
        }
      }
    }
    at += 3 + std::size_t{length};
  }
}

uint32_t EncodingOfPanelLanguage(long language) {
  switch (language) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      return platform::kEncodingWindowsLatin1;
    case 12:
      return platform::kEncodingWindowsLatin5;
    case 13:
    case 16:
    case 17:
    case 18:
    case 20:
      return platform::kEncodingWindowsLatin2;
    case 14:
      return platform::kEncodingShiftJIS;
    case 15:
    case 19:
      return platform::kEncodingWindowsCyrillic;
    default:
      return platform::kEncodingInvalidId;
  }
}

int getSideChannelSNMPData(const char* oid, double timeout) {
  if (!oid) return 0;
  SideChannelAnswer answer = SideChannelSnmpGet(oid, timeout);
  if (answer.status != CUPS_SC_STATUS_OK || answer.data.empty()) {
    cupsmsg::Printf("%s%s %d\n", kDebugPrefix, "No response!", static_cast<int>(answer.status));
    return 0;
  }
  cupsmsg::Printf("%s cupsSideChannelRead %d bytes.\n", kDebugPrefix,
                  static_cast<int>(answer.data.size()));
  // Numbers and texts end at the first zero byte; the supply records hold
  // zero bytes and are walked by the length the backend reported.
  const std::string text(answer.data.c_str());
  if (SameOid(oid, kStatusID)) {
    std::optional<int64_t> code = LeadingDecimal(text);
    if (code && *code > 0) gStatus.code = *code;
    return 1;
  }
  if (SameOid(oid, kStatusMsgID)) {
    gStatus.message = convertToUTF8String(text.c_str());
    return 1;
  }
  if (SameOid(oid, kSupplyLevelID)) {
    ApplySupplyRecords(answer.data, isQXMaintenanceAvailable());
    return 1;
  }
  std::optional<int64_t> value = LeadingDecimal(text);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return 0;
  return static_cast<int>(*value);
}

int getDeviceCharCode() {
  if (gGetStatusMode == 2) {
    if (gEncodingNum != 0) return 0;
    gEncodingNum = platform::kEncodingInvalidId;
    return -1;
  }
  if (gGetStatusMode != 1) return -1;
  constexpr double kWait = 0.5;
  const int index = getSideChannelSNMPData(kCharCodeIndexID, kWait);
  if (index < 0) {
    cupsmsg::Printf("%s getDeviceCharCode(): unknown device charcode\n", kDebugPrefix);
    gEncodingNum = platform::kEncodingInvalidId;
    return index;
  }
  char oid[128];
  std::snprintf(oid, sizeof oid, "%s.%d", kCharCodeID, index);
  constexpr int kIanaUtf8 = 106;
  if (getSideChannelSNMPData(oid, kWait) == kIanaUtf8) {
    gEncodingNum = platform::kEncodingUTF8;
    return kIanaUtf8;
  }
  const int language = getSideChannelSNMPData(kLanguageID, kWait);
  gEncodingNum = EncodingOfPanelLanguage(language);
  return language;
}

const char* convertToUTF8String(const char* text) {
  static char result[512];
  // The text may lie in this very buffer (a message converted before): it is
  // copied before the buffer is cleared.
  const std::optional<std::string> bytes = text ? std::optional<std::string>(text) : std::nullopt;
  std::memset(result, 0, sizeof result);
  if (!bytes) return nullptr;
  if (gEncodingNum == 0) getDeviceCharCode();
  const uint32_t encoding = gEncodingNum;
  if (encoding == platform::kEncodingInvalidId) return nullptr;
  std::optional<std::string> utf8 = platform::ConvertToUtf8(*bytes, encoding);
  if (!utf8) return nullptr;
  // The quotation marks around a panel text go, except in UTF-8 texts.
  if (encoding != platform::kEncodingUTF8) std::erase(*utf8, '"');
  std::string clean = cupsmsg::Clean(*utf8);
  if (clean.size() >= sizeof result) return nullptr;
  std::memcpy(result, clean.data(), clean.size());
  return result;
}
