/*
 * Plays the printer behind the filter from a parsed scenario. Start, byte-count and PJL-line
 * triggers arm scenario events into pending_, which Advance runs in order of due time and then
 * scheduling sequence. Printer data goes through the PJL scanner to HandleLine, and side-channel
 * data goes through decoder_ to HandleSideRequest; both schedule their replies. Output collects in
 * back_, side_ and signals_ for the caller to take, and a stall makes ReadAllowance zero.
 */
#include "tools/printersim/printer.h"

#include <algorithm>
#include <limits>

#include "tools/printersim/text.h"

namespace printersim {

namespace {

// These are side-channel command and status codes. Both SNMP commands look up answers stored under
// kSnmpGet.
constexpr int kSnmpGet = 6;
constexpr int kSnmpGetNext = 7;
constexpr int kStatusOk = 1;
constexpr int kStatusNotImplemented = 7;

std::string Quoted(std::string_view bytes) {
  return "\"" + Escape(bytes) + "\"";
}

std::string LineRef(int line) {
  return " (line " + std::to_string(line) + ")";
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The echo of a PJL line: the line without its line end and trailing blanks.
std::string Echo(std::string_view line) {
  std::size_t end = line.find_last_not_of(" \t\r");
  // An all-blank line echoes as CRLF alone.
  return std::string(line.substr(0, end == std::string_view::npos ? 0 : end + 1)) + "\r\n";
}

// Object identifiers in tree order: number by number.
bool OidLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t ei = a.find('.', i), ej = b.find('.', j);
    std::string pa = a.substr(i, ei - i), pb = b.substr(j, ej - j);
    if (pa != pb) {
      bool numeric = !pa.empty() && !pb.empty() &&
                     pa.find_first_not_of("0123456789") == std::string::npos &&
                     pb.find_first_not_of("0123456789") == std::string::npos;
      // Numeric parts of different lengths compare by length, so 9 sorts before 10.
      if (numeric && pa.size() != pb.size()) return pa.size() < pb.size();
      return pa < pb;
    }
    i = ei == std::string::npos ? a.size() : ei + 1;
    j = ej == std::string::npos ? b.size() : ej + 1;
  }
  // When all shared parts are equal, a is less only if it ended first. So 1.3 precedes 1.3.6, and
  // equal OIDs are not less.
  return i >= a.size() && j < b.size();
}

}  // namespace

Printer::Printer(Scenario scenario, Log log)
    : s_(std::move(scenario)), log_(std::move(log)), armed_(s_.events.size(), false) {}

void Printer::Schedule(std::int64_t due, std::function<void(std::int64_t)> fire) {
  pending_.push_back({due, seq_++, std::move(fire)});
}

// Events that are not "every" are flagged as armed, so their trigger is skipped from then on.
// "every" events stay unarmed and re-arm on each later match.
void Printer::Arm(std::int64_t now, std::size_t index) {
  const Event& e = s_.events[index];
  if (!e.when.every) armed_[index] = true;
  Schedule(now + e.when.delayMs, [this, index](std::int64_t t) { Fire(t, s_.events[index]); });
}

// Byte triggers met by zero bytes are armed here, and zero-delay events fire before this returns.
void Printer::Start(std::int64_t now) {
  for (std::size_t i = 0; i < s_.events.size(); ++i)
    if (s_.events[i].when.kind == Trigger::Kind::kStart) Arm(now, i);
  ArmByteTriggers(now);
  Advance(now);
}

void Printer::ArmByteTriggers(std::int64_t now) {
  for (std::size_t i = 0; i < s_.events.size(); ++i) {
    const Trigger& t = s_.events[i].when;
    if (t.kind == Trigger::Kind::kBytes && !armed_[i] && received_ >= t.bytes) Arm(now, i);
  }
}

// The entry is moved out and erased before it runs, because its callback may Schedule new entries.
// Those entries can be due at once, and the next search finds them.
void Printer::Advance(std::int64_t now) {
  while (true) {
    if (stalled_ && stallUntil_ != kNever && now >= stallUntil_) {
      stalled_ = false;
      Note(now, "resume at " + std::to_string(received_) + " bytes");
    }
    auto next =
        std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
          return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
    if (next == pending_.end() || next->due > now) return;
    auto fire = std::move(next->fire);
    pending_.erase(next);
    fire(now);
  }
}

std::int64_t Printer::NextDue(std::int64_t now) const {
  std::int64_t due = kNever;
  for (const Pending& p : pending_) due = std::min(due, p.due);
  if (stalled_ && stallUntil_ != kNever) due = std::min(due, stallUntil_);
  return std::max(due, now);
}

// This is the byte count left until the nearest unarmed byte trigger, or the maximum value when
// none remains. For example, 100 received with a trigger at 150 allows 50.
std::uint64_t Printer::ReadAllowance(std::int64_t now) const {
  if (stalled_ && (stallUntil_ == kNever || now < stallUntil_)) return 0;
  std::uint64_t allowance = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < s_.events.size(); ++i) {
    const Trigger& t = s_.events[i].when;
    if (t.kind == Trigger::Kind::kBytes && !armed_[i] && t.bytes > received_)
      allowance = std::min(allowance, t.bytes - received_);
  }
  return allowance;
}

void Printer::OnPrinterData(std::int64_t now, std::string_view bytes) {
  Advance(now);  // what is due by now happened before these bytes came
  received_ += bytes.size();
  Note(now,
       "recv " + std::to_string(bytes.size()) + " bytes (total " + std::to_string(received_) + ")");
  for (const PjlEvent& ev : scanner_.Feed(bytes)) {
    if (ev.kind == PjlEvent::Kind::kLanguage) {
      Note(now, "language " + ev.text);
    } else {
      HandleLine(now, ev.text);
    }
  }
  // Arming only after the count is updated lets a trigger at exactly the new total be armed here.
  ArmByteTriggers(now);
}

void Printer::HandleLine(std::int64_t now, const std::string& line) {
  const std::string normal = NormalizePjl(line);
  Note(now, "pjl " + Quoted(line));
  for (std::size_t i = 0; i < s_.events.size(); ++i) {
    const Trigger& t = s_.events[i].when;
    // PJL triggers match a prefix of the normalized line.
    if (t.kind == Trigger::Kind::kPjl && !armed_[i] && StartsWith(normal, t.pjl)) Arm(now, i);
  }

  for (PjlReply& r : s_.replies) {
    // The first reply with a matching normalized line and a nonzero count wins; a negative count
    // never runs out. Only without such a reply are the built-in answers tried.
    if (r.count == 0 || r.pattern != normal) continue;
    if (r.count > 0) --r.count;
    if (r.none) {
      Note(now, "pjl-reply none" + LineRef(r.line));
      return;
    }
    std::string out = r.echo ? Echo(line) : "";
    for (const std::string& l : r.lines) out += l + "\r\n";
    // A negative delay falls back to the scenario's pjlDelayMs; each reply ends with a form feed.
    SendReply(now, r.delayMs >= 0 ? r.delayMs : s_.pjlDelayMs, out + "\f");
    return;
  }

  for (std::string_view inquiry : {"@PJL INQUIRE ", "@PJL DINQUIRE "}) {
    if (!StartsWith(normal, inquiry)) continue;
    auto found = s_.inquire.find(normal.substr(inquiry.size()));
    std::string value = found == s_.inquire.end() ? "?" : found->second;
    SendReply(now, s_.pjlDelayMs, Echo(line) + value + "\r\n\f");
    return;
  }
  if (normal == "@PJL INFO STATUS") {
    SendReply(now, s_.pjlDelayMs, Echo(line) + StatusLines() + "\f");
  } else if (StartsWith(normal, "@PJL INFO ")) {
    SendReply(now, s_.pjlDelayMs, Echo(line) + "?\r\n\f");
  } else if (normal == "@PJL ECHO" || StartsWith(normal, "@PJL ECHO ")) {
    SendReply(now, s_.pjlDelayMs, Echo(line) + "\f");
  } else if (normal == "@PJL USTATUS DEVICE=ON" || normal == "@PJL USTATUS DEVICE=VERBOSE") {
    ustatus_ = true;
    Note(now, "ustatus on");
    if (s_.ustatusInitial)
      SendBack(now, "@PJL USTATUS DEVICE\r\n" + StatusLines() + "\f", "status message");
  } else if (normal == "@PJL USTATUS DEVICE=OFF" || normal == "@PJL USTATUSOFF") {
    ustatus_ = false;
    Note(now, "ustatus off");
  } else if (normal == "@PJL SET NOTIFYQXMAINTENANCE=ON" ||
             normal == "@PJL SET NOTIFYQXMAINTENANCE=OFF") {
    // ON ends in N and OFF ends in F.
    maintenance_ = normal.back() == 'N';
    Note(now, maintenance_ ? "maintenance notices on" : "maintenance notices off");
  }
}

void Printer::SendReply(std::int64_t now, std::int64_t delay, std::string bytes) {
  // Replies leave in request order. For example, a reply due at 500 followed by one asked at 10
  // with delay 100 both fall due at 500, and seq keeps the second one second.
  std::int64_t due = std::max(now + delay, backBusyUntil_);
  backBusyUntil_ = due;
  Schedule(due, [this, bytes = std::move(bytes)](std::int64_t t) { SendBack(t, bytes, "reply"); });
}

void Printer::SendBack(std::int64_t now, const std::string& bytes, const std::string& what) {
  back_ += bytes;
  Note(now, "back " + what + " " + Quoted(bytes));
}

std::string Printer::StatusLines() const {
  return "CODE=" + code_ + "\r\nDISPLAY=\"" + display_ +
         "\"\r\nONLINE=" + (online_ ? "TRUE" : "FALSE") + "\r\n";
}

void Printer::SetStatus(std::int64_t now, const Event& e) {
  // An unchanged status is neither logged nor sent.
  if (e.code == code_ && e.display == display_ && e.online == online_) return;
  code_ = e.code;
  display_ = e.display;
  online_ = e.online;
  Note(now, "status " + code_ + " " + Quoted(display_) + LineRef(e.line));
  if (ustatus_) SendBack(now, "@PJL USTATUS DEVICE\r\n" + StatusLines() + "\f", "status message");
}

void Printer::Fire(std::int64_t now, const Event& e) {
  switch (e.kind) {
    case Event::Kind::kStatus:
      SetStatus(now, e);
      break;
    case Event::Kind::kMessage:
      SendBack(now, e.bytes, "message" + LineRef(e.line));
      break;
    case Event::Kind::kRaw:
      SendBack(now, e.bytes, "raw" + LineRef(e.line));
      break;
    case Event::Kind::kNotice:
      if (maintenance_) {
        SendBack(now, e.bytes, "notice" + LineRef(e.line));
      } else {
        Note(now, "notice not sent, maintenance notices are off" + LineRef(e.line));
      }
      break;
    case Event::Kind::kSideRaw:
      side_ += e.bytes;
      Note(now, "sc-raw " + Quoted(e.bytes) + LineRef(e.line));
      break;
    case Event::Kind::kStall:
      // A timed stall never shortens a stall for good. A timed stall on top of another keeps the
      // later end: stalled until 2000, a 500 ms stall at 1800 gives 2300.
      if (!stalled_ || stallUntil_ != kNever) {
        std::int64_t until = e.forMs < 0 ? kNever : now + e.forMs;
        stallUntil_ = stalled_ ? std::max(stallUntil_, until) : until;
        stalled_ = true;
      }
      Note(now, "stall at " + std::to_string(received_) + " bytes " +
                    (stallUntil_ == kNever ? std::string("for good")
                                           : "until " + std::to_string(stallUntil_) + " ms") +
                    LineRef(e.line));
      break;
    case Event::Kind::kSignal:
      signals_.push_back(e.signal);
      Note(now, "signal " + SignalName(e.signal) + LineRef(e.line));
      // Resume ends a stall, timed or not.
      if (e.resume && stalled_) {
        stalled_ = false;
        Note(now, "resume at " + std::to_string(received_) + " bytes");
      }
      break;
  }
}

SideAnswer* Printer::FindAnswer(int command, const std::string& oid, std::int64_t now) {
  for (SideAnswer& a : s_.answers) {
    // The time window includes fromMs and excludes untilMs.
    if (a.command == command && a.oid == oid && a.count != 0 && a.fromMs <= now && now < a.untilMs)
      return &a;
  }
  return nullptr;
}

// Returns the smallest candidate after oid in tree order, or an empty string when none follows.
std::string Printer::NextOid(const std::string& oid) const {
  std::string best;
  auto consider = [&](const std::string& candidate) {
    if (OidLess(oid, candidate) && (best.empty() || OidLess(candidate, best))) best = candidate;
  };
  for (const SideAnswer& a : s_.answers)
    if (a.command == kSnmpGet) consider(a.oid);
  consider(s_.statusOid);
  consider(s_.displayOid);
  return best;
}

void Printer::OnSideData(std::int64_t now, std::string_view bytes) {
  Advance(now);
  decoder_.Feed(bytes);
  while (auto request = decoder_.Next()) HandleSideRequest(now, *request);
}

void Printer::HandleSideRequest(std::int64_t now, const SideMessage& request) {
  const int command = request.command;
  const bool snmp = command == kSnmpGet || command == kSnmpGetNext;
  Note(now, "sc-request " + SideCommandName(command) +
                (request.data.empty() && !snmp ? "" : " " + Quoted(request.data)));

  std::string target = snmp ? NormalizeOid(request.data) : "";
  // An empty target means no later OID exists, so the lookup is skipped and the request falls to
  // the unknown-OID case.
  if (command == kSnmpGetNext) target = NextOid(target);

  int status = kStatusOk;
  std::string value;
  std::string answerOid = "." + target;
  std::int64_t delay = snmp ? s_.snmpDelayMs : 0;
  bool join = false;
  SideAnswer* a = (command != kSnmpGetNext || !target.empty())
                      ? FindAnswer(snmp ? kSnmpGet : command, target, now)
                      : nullptr;
  if (a) {
    if (a->count > 0) --a->count;
    if (a->none) {
      Note(now, "sc-answer none" + LineRef(a->line));
      return;
    }
    status = a->status;
    value = a->value;
    if (a->hasAs) answerOid = a->as;
    if (a->delayMs >= 0) delay = a->delayMs;
    join = a->join;
  } else if (snmp && !target.empty() && target == s_.statusOid) {
    value = code_;
  } else if (snmp && !target.empty() && target == s_.displayOid) {
    value = display_;
  } else if (snmp) {
    if (!s_.snmpUnknownAnswered) {
      Note(now, "sc-answer none (unknown OID)");
      return;
    }
    status = s_.snmpUnknownStatus;
  } else {
    status = kStatusNotImplemented;
  }

  std::string data = value;
  // A successful SNMP answer carries the OID, a NUL byte, then the value.
  if (snmp && status == kStatusOk) data = answerOid + '\0' + value;
  std::string message = EncodeSide(command, status, data);
  std::string what = "sc-answer " + SideCommandName(command) + " " + SideStatusName(status) +
                     (snmp && status == kStatusOk ? " oid=" + Quoted(answerOid) : "") +
                     (snmp ? " value=" : " ") + Quoted(value);
  // Side answers keep request order through sideBusyUntil_, as PJL replies do through
  // backBusyUntil_.
  std::int64_t due = std::max(now + delay, sideBusyUntil_);
  sideBusyUntil_ = due;
  Schedule(due, [this, message, what, join](std::int64_t t) {
    // A join answer is held back and is added to side_ just ahead of the next answer that is not
    // held.
    if (join) {
      held_ += message;
      Note(t, what + " (held for the next answer)");
      return;
    }
    side_ += std::exchange(held_, {}) + message;
    Note(t, what);
  });
}

}  // namespace printersim
