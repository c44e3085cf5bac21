// Fuzz target of the side-channel message reader: a backend on a real
// socketpair sends whatever bytes the input holds, in the pieces the input
// cuts them into (headers and data apart, several messages in one piece,
// lengths that do not match, answers to other requests, answers that come
// too late), and the status library asks two questions in a row.
//
// Input:
//   byte 0   the two requests, 3 bits each, modulo 5: the bidirectional
//            query, the device id, an SNMP get of the status code, an SNMP
//            get of a value with a leading dot, an SNMP walk of the
//            Printer-MIB's localization table
//   then     batches, one per request in the order the requests come (a walk
//            asks once per object): a count byte (modulo 8), then that many
//            pieces (fuzz::Input::Piece), each sent on its own. Requests after
//            the last batch get no answer (the backend ends the channel).
//
// Checked: an SNMP walk visits only objects below the walked one, none twice
// in a row.
#include <cups/sidechannel.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "statuslib/sidechannel.h"
#include "statuslib/status.h"
#include "tests/fuzz/fuzz_harness.h"

namespace {

constexpr std::string_view kWalked = "1.3.6.1.2.1.43.7.1.1";

void RunRequest(int which) {
  switch (which % 5) {
    case 0:
      SideChannelRequest(CUPS_SC_CMD_GET_BIDI, {}, 0);
      break;
    case 1:
      SideChannelRequest(CUPS_SC_CMD_GET_DEVICE_ID, {}, 0);
      break;
    case 2:
      SideChannelSnmpGet(kStatusID, 0);
      break;
    case 3:
      SideChannelSnmpGet(std::string(".") + kCharCodeIndexID, 0);
      break;
    default: {
      std::string previous;
      SideChannelSnmpWalk(
          std::string(".") + std::string(kWalked), 0, [&](std::string_view oid, std::string_view) {
            std::string plain(oid.substr(oid.starts_with(".") ? 1 : 0));
            fuzz::Expect(plain.size() > kWalked.size() && plain.starts_with(kWalked) &&
                             plain[kWalked.size()] == '.',
                         "walk visited " + plain + ", outside the walked tree");
            fuzz::Expect(plain != previous, "walk visited " + plain + " twice");
            previous = plain;
          });
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Setup();
  fuzz::Input input(data, size);
  const uint8_t requests = input.Byte();
  std::vector<std::vector<std::string>> batches;
  while (!input.Empty()) {
    std::vector<std::string>& batch = batches.emplace_back();
    for (int n = input.Byte() % 8; n > 0 && !input.Empty(); --n) batch.emplace_back(input.Piece());
  }
  gGetStatusMode = 1;
  ResetSideChannelForTest();

  fuzz::QuietStderr quiet;
  std::atomic<std::size_t> next{0};
  fuzz::SideChannelBackend backend([&](const fuzz::SideRequest&) {
    const std::size_t i = next++;
    return i < batches.size() ? batches[i] : std::vector<std::string>{};
  });
  SetSideChannelDescriptor(backend.FilterFd());
  RunRequest(requests & 7);
  RunRequest(requests >> 3);
  SetSideChannelDescriptor(-1);
  return 0;
}
