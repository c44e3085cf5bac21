// The CUPS side-channel messages as they travel over descriptor 4: a
// command byte, a status byte, the data length as two bytes (most
// significant first) and the data. Requests carry status 0 (none); an SNMP
// request's data is the object identifier with its terminating zero byte,
// and an SNMP answer's data is the identifier, a zero byte and the value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace printersim {

inline constexpr std::size_t kSideHeaderSize = 4;
inline constexpr std::size_t kSideMaxData = 65535;

struct SideMessage {
  int command = 0;
  int status = 0;
  std::string data;
};

// One message on the wire; data beyond kSideMaxData bytes is cut.
std::string EncodeSide(int command, int status, std::string_view data);

// Splits a byte stream into messages; bytes of a message not yet complete
// wait for the next Feed.
class SideDecoder {
 public:
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  std::optional<SideMessage> Next();
  std::size_t waiting() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

// "GET_BIDI", "SNMP_GET" ... for the commands of the CUPS header, else the
// number; the same for the statuses ("OK", "TIMEOUT" ...).
std::string SideCommandName(int command);
std::string SideStatusName(int status);
// The reverse, also accepting a number; -1 when unknown.
int SideCommandFromName(std::string_view name);
int SideStatusFromName(std::string_view name);

}  // namespace printersim
