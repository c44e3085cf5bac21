// The simulated printer and backend, without processes or clocks: the
// runner (or a test) hands it what the filter sent and the time in
// milliseconds since the filter started, and takes from it the bytes for the
// back channel and the side channel, the signals for the filter, and how much
// printer data it may read now (a stalled printer reads none).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/printersim/pjlscan.h"
#include "tools/printersim/scenario.h"
#include "tools/printersim/wire.h"

namespace printersim {

class Printer {
 public:
  using Log = std::function<void(std::int64_t ms, const std::string& text)>;

  Printer(Scenario scenario, Log log);
  // Scheduled work refers to the object: it stays where it was made.
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // The filter has started: entries that count from the start are due.
  void Start(std::int64_t now);
  // Printer data read from the filter's standard output.
  void OnPrinterData(std::int64_t now, std::string_view bytes);
  // Bytes read from the side channel: requests, possibly in pieces.
  void OnSideData(std::int64_t now, std::string_view bytes);
  // Runs everything due at `now`.
  void Advance(std::int64_t now);
  // The next time something is due (an answer, an entry, the end of a
  // stall), or kNever.
  std::int64_t NextDue(std::int64_t now) const;

  // How many bytes of printer data may be read now: 0 while stalled; when an
  // entry waits for a byte count, the bytes up to it.
  std::uint64_t ReadAllowance(std::int64_t now) const;
  bool StalledForever() const { return stalled_ && stallUntil_ == kNever; }

  std::string TakeBackOutput() { return std::exchange(back_, {}); }
  std::string TakeSideOutput() { return std::exchange(side_, {}); }
  std::vector<int> TakeSignals() { return std::exchange(signals_, {}); }

  std::uint64_t received() const { return received_; }
  const std::string& code() const { return code_; }
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  struct Pending {
    std::int64_t due;
    std::uint64_t seq;
    std::function<void(std::int64_t)> fire;
  };

  void Schedule(std::int64_t due, std::function<void(std::int64_t)> fire);
  void Arm(std::int64_t now, std::size_t index);
  void ArmByteTriggers(std::int64_t now);
  void Fire(std::int64_t now, const Event& e);
  void HandleLine(std::int64_t now, const std::string& line);
  void SendReply(std::int64_t now, std::int64_t delay, std::string bytes);
  void SendBack(std::int64_t now, const std::string& bytes, const std::string& what);
  void HandleSideRequest(std::int64_t now, const SideMessage& request);
  SideAnswer* FindAnswer(int command, const std::string& oid, std::int64_t now);
  std::string NextOid(const std::string& oid) const;
  void SetStatus(std::int64_t now, const Event& e);
  std::string StatusLines() const;
  void Note(std::int64_t now, const std::string& text) { log_(now, text); }

  Scenario s_;
  Log log_;
  PjlScanner scanner_;
  SideDecoder decoder_;
  std::vector<bool> armed_;  // per event: its trigger has come (for triggers that fire once)
  std::vector<Pending> pending_;
  std::uint64_t seq_ = 0;

  std::uint64_t received_ = 0;
  bool stalled_ = false;
  std::int64_t stallUntil_ = 0;

  std::string code_ = "10001";
  std::string display_ = "READY";
  bool online_ = true;
  bool ustatus_ = false;
  bool maintenance_ = false;

  std::int64_t backBusyUntil_ = 0;  // PJL replies go out in order
  std::int64_t sideBusyUntil_ = 0;  // the backend answers one request after the other
  std::string held_;                // answers held back to go with the next one

  std::string back_;
  std::string side_;
  std::vector<int> signals_;
};

}  // namespace printersim
