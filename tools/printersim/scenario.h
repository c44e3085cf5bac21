// A scenario: what the simulated printer and its backend do during one run.
// The line format is described in tools/printersim/README.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace printersim {

inline constexpr std::int64_t kNever = INT64_MAX;

// The default object identifiers of the status code and the panel text.
inline constexpr const char* kDefaultStatusOid = "1.3.6.1.4.1.7461.2.3.9.4.2.1.5.5.6.0";
inline constexpr const char* kDefaultDisplayOid = "1.3.6.1.2.1.43.16.5.1.2.1.1";

// When an entry fires: `delayMs` after its trigger (the start of the filter,
// the byte count received, or a PJL line received).
struct Trigger {
  enum class Kind { kStart, kBytes, kPjl };
  Kind kind = Kind::kStart;
  std::uint64_t bytes = 0;  // kBytes: fires when this many bytes were received
  std::string pjl;          // kPjl: a received line that begins with this (as NormalizePjl)
  std::int64_t delayMs = 0;
  bool every = false;  // kPjl: on every such line, not only the first
};

struct Event {
  enum class Kind { kStatus, kMessage, kNotice, kRaw, kSideRaw, kStall, kSignal };
  Kind kind = Kind::kStatus;
  Trigger when;
  int line = 0;             // scenario line
  std::string code;         // kStatus: the status code as sent ("CODE=" and SNMP)
  std::string display;      // kStatus: the panel text in the printer's code page
  bool online = true;       // kStatus
  std::string bytes;        // kMessage, kNotice, kRaw, kSideRaw: the bytes sent
  std::int64_t forMs = -1;  // kStall: how long; -1 for good
  int signal = 0;           // kSignal
  bool resume = false;      // kSignal: reading starts again
};

// An answer to side-channel requests of one command (and, for SNMP, one
// object). The first entry in scenario order that applies answers.
struct SideAnswer {
  int command = 0;
  std::string oid;    // SNMP: as NormalizeOid
  bool none = false;  // no answer at all
  int status = 1;     // CUPS_SC_STATUS_OK
  std::string value;
  bool hasAs = false;
  std::string as;                 // SNMP: the answer names this identifier, as written
  std::int64_t delayMs = -1;      // -1: snmp-delay for SNMP, 0 for the others
  int count = -1;                 // requests it answers; -1 without limit
  std::int64_t fromMs = 0;        // it applies from this time ...
  std::int64_t untilMs = kNever;  // ... to before this one
  bool join = false;              // held back and written together with the next answer
  int line = 0;
};

// The answer to one PJL line, instead of the built-in one.
struct PjlReply {
  std::string pattern;  // as NormalizePjl
  bool none = false;    // no answer at all
  bool echo = true;
  std::vector<std::string> lines;
  std::int64_t delayMs = -1;  // -1: pjl-delay
  int count = -1;
  int line = 0;
};

struct Scenario {
  std::vector<std::pair<std::string, std::string>> env;
  std::string codepage = "UTF-8";
  std::vector<Event> events;
  std::vector<SideAnswer> answers;
  std::vector<PjlReply> replies;
  std::map<std::string, std::string> inquire;  // variable name as NormalizePjl -> answer
  std::int64_t pjlDelayMs = 0;
  std::int64_t snmpDelayMs = 0;
  bool snmpUnknownAnswered = true;
  int snmpUnknownStatus = 4;  // CUPS_SC_STATUS_NO_RESPONSE
  std::string statusOid = kDefaultStatusOid;
  std::string displayOid = kDefaultDisplayOid;
  bool ustatusInitial = false;
};

// Parses a scenario. On a fault returns false with "line N: reason" in
// `error`.
bool ParseScenario(std::string_view text, Scenario* scenario, std::string* error);

}  // namespace printersim
