/*
 * Turns side-channel messages into bytes and back, and maps command and status codes to names and
 * back. EncodeSide writes the four-byte header in front of the data; SideDecoder collects fed
 * bytes, and each Next call hands out one whole message in arrival order while a partial one stays
 * buffered.
 */
#include "tools/printersim/wire.h"

#include <cups/sidechannel.h>

#include <array>
#include <cstdint>
#include <utility>

#include "tools/printersim/text.h"

namespace printersim {

namespace {

using NameTable = std::array<std::pair<int, const char*>, 8>;

constexpr NameTable kCommands = {{
    {CUPS_SC_CMD_SOFT_RESET, "SOFT_RESET"},
    {CUPS_SC_CMD_DRAIN_OUTPUT, "DRAIN_OUTPUT"},
    {CUPS_SC_CMD_GET_BIDI, "GET_BIDI"},
    {CUPS_SC_CMD_GET_DEVICE_ID, "GET_DEVICE_ID"},
    {CUPS_SC_CMD_GET_STATE, "GET_STATE"},
    {CUPS_SC_CMD_SNMP_GET, "SNMP_GET"},
    {CUPS_SC_CMD_SNMP_GET_NEXT, "SNMP_GET_NEXT"},
    {CUPS_SC_CMD_GET_CONNECTED, "GET_CONNECTED"},
}};

constexpr NameTable kStatuses = {{
    {CUPS_SC_STATUS_NONE, "NONE"},
    {CUPS_SC_STATUS_OK, "OK"},
    {CUPS_SC_STATUS_IO_ERROR, "IO_ERROR"},
    {CUPS_SC_STATUS_TIMEOUT, "TIMEOUT"},
    {CUPS_SC_STATUS_NO_RESPONSE, "NO_RESPONSE"},
    {CUPS_SC_STATUS_BAD_MESSAGE, "BAD_MESSAGE"},
    {CUPS_SC_STATUS_TOO_BIG, "TOO_BIG"},
    {CUPS_SC_STATUS_NOT_IMPLEMENTED, "NOT_IMPLEMENTED"},
}};

// The first matching entry wins; a value in neither table comes back as its decimal text, e.g. 99
// gives "99".
std::string NameOf(const NameTable& table, int value) {
  for (const auto& [v, name] : table)
    if (v == value) return name;
  return std::to_string(value);
}

// Names must match exactly, case included; otherwise a plain number from 0 to 255 is accepted, so
// "7" gives 7 and "300" gives -1.
int ValueOf(const NameTable& table, std::string_view name) {
  for (const auto& [v, n] : table)
    if (name == n) return v;
  std::int64_t number = 0;
  if (ParseInt(name, &number) && number >= 0 && number <= 255) return static_cast<int>(number);
  return -1;
}

}  // namespace

std::string EncodeSide(int command, int status, std::string_view data) {
  // The length field has only two bytes, so 65535 is the most it can state.
  if (data.size() > kSideMaxData) data = data.substr(0, kSideMaxData);
  std::string out;
  out += static_cast<char>(command);
  out += static_cast<char>(status);
  // A length of 300 is written as the bytes 0x01 and 0x2C.
  out += static_cast<char>(data.size() >> 8);
  out += static_cast<char>(data.size() & 0xff);
  out.append(data);
  return out;
}

std::optional<SideMessage> SideDecoder::Next() {
  if (buffer_.size() < kSideHeaderSize) return std::nullopt;
  // Reading the bytes as unsigned keeps values above 127 from turning negative in the length.
  auto byte = [this](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
  std::size_t length = byte(2) * 256u + byte(3);
  // Nothing is consumed while the message is incomplete, so a later Feed can finish it.
  if (buffer_.size() < kSideHeaderSize + length) return std::nullopt;
  SideMessage message{byte(0), byte(1), buffer_.substr(kSideHeaderSize, length)};
  buffer_.erase(0, kSideHeaderSize + length);
  return message;
}

std::string SideCommandName(int command) {
  return NameOf(kCommands, command);
}
std::string SideStatusName(int status) {
  return NameOf(kStatuses, status);
}
int SideCommandFromName(std::string_view name) {
  return ValueOf(kCommands, name);
}
int SideStatusFromName(std::string_view name) {
  return ValueOf(kStatuses, name);
}

}  // namespace printersim
