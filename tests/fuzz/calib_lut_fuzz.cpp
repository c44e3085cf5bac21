// Fuzz target of the readings of the colour calibration: the printer's
// replies to the LUT inquiries read from the back channel (a pipe) in pieces
// by getBackChannelLUTData, or the values of an SNMP walk of the readings'
// subtree answered by a backend on a socketpair and handed to WalkCallback,
// as the calibration run reads them.
//
// Input:
//   byte 0   bit 0: SNMP walk instead of PJL replies
//   then     pieces (fuzz::Input::Piece). PJL: each piece is written to the
//            back channel and read once. SNMP: each piece answers one step of
//            the walk: the object's name, a zero byte, its value.
//
// Checked: a series counts as complete only with its own id (0 for "600",
// 1 for "capt"); a PJL read reports at most the 1023 bytes of one read.
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/autocalibration.h"
#include "statuslib/backchannel.h"
#include "statuslib/sidechannel.h"
#include "statuslib/status.h"
#include "tests/fuzz/fuzz_harness.h"

namespace {

constexpr const char* kLUTTree = ".1.3.6.1.4.1.7461.2.4.3.99.3.2";

void CheckRecords() {
  using calibration::gCalib600DPI;
  using calibration::gCalibCAPT;
  fuzz::Expect(gCalib600DPI.id == -1 || gCalib600DPI.id == 0,
               "600 series id " + std::to_string(gCalib600DPI.id));
  fuzz::Expect(gCalibCAPT.id == -1 || gCalibCAPT.id == 1,
               "capt series id " + std::to_string(gCalibCAPT.id));
}

void ReadReplies(fuzz::Input& input) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fuzz::Fail("pipe");
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  SetBackChannelDescriptor(fds[0]);
  gGetStatusMode = 2;
  while (!input.Empty()) {
    std::string_view piece = input.Piece();
    while (!piece.empty()) {
      ssize_t n = ::write(fds[1], piece.data(), piece.size());
      if (n <= 0) break;
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    const int n = calibration::getBackChannelLUTData(0);
    fuzz::Expect(n <= 1023, "getBackChannelLUTData returned " + std::to_string(n));
    CheckRecords();
  }
  ::close(fds[1]);
  while (calibration::getBackChannelLUTData(0) > 0) CheckRecords();
  SetBackChannelDescriptor(-1);
  ::close(fds[0]);
}

void Walk(fuzz::Input& input) {
  std::vector<std::string> answers;
  while (!input.Empty()) answers.emplace_back(input.Piece());
  std::atomic<std::size_t> next{0};
  fuzz::SideChannelBackend backend([&](const fuzz::SideRequest& request) {
    const std::size_t i = next++;
    if (request.command != CUPS_SC_CMD_SNMP_GET_NEXT || i >= answers.size())
      return std::vector<std::string>{};
    return std::vector<std::string>{fuzz::SideChannelBackend::Message(
        CUPS_SC_CMD_SNMP_GET_NEXT, CUPS_SC_STATUS_OK, answers[i])};
  });
  SetSideChannelDescriptor(backend.FilterFd());
  gGetStatusMode = 1;
  calibration::WalkContext walk;
  SideChannelSnmpWalk(kLUTTree, 0, [&](std::string_view oid, std::string_view value) {
    const std::string name(oid);
    calibration::WalkCallback(name.c_str(), value.data(), static_cast<int>(value.size()), &walk);
    CheckRecords();
  });
  SetSideChannelDescriptor(-1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Setup();
  fuzz::Input input(data, size);
  const bool snmp = input.Byte() & 1;
  calibration::gCalib600DPI = calibration::CalibLUTRecord{};
  calibration::gCalibCAPT = calibration::CalibLUTRecord{};
  ResetSideChannelForTest();
  fuzz::QuietStderr quiet;
  if (snmp) {
    Walk(input);
  } else {
    ReadReplies(input);
  }
  return 0;
}
