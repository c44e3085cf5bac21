// Fuzz target of the SNMP values the status library reads through the side
// channel: the status code, the panel text, the supply record string and the
// numbers of the code page detection, each answered by a backend on a real
// socketpair with values from the input, then the supply report built from
// what was stored.
//
// Input:
//   byte 0   what is read, modulo 6: the status code, the panel text, the
//            supply records, the code page detection (getDeviceCharCode,
//            three values, then a panel text converted with its result),
//            another number, or the supply records without the side channel
//            (ApplySupplyRecords on the rest of the input)
//   byte 1   bits 0-2: the code page known before (not yet known, UTF-8,
//            Windows Latin 1, 2, 5, Cyrillic, Shift JIS, invalid); bits 3-4:
//            the model (monochrome 6 or 9, colour 4 or 5; 9 and 5 report
//            toner amounts and thresholds)
//   then     pieces (fuzz::Input::Piece): the value of each answer, in the
//            order the requests come; a request after the last piece gets no
//            answer (the backend ends the channel).
//
// Checked: a panel text is at most 511 bytes of UTF-8 without control
// characters; the supply report is one "ATTR: " line without control
// characters but its line end.
#include <cups/sidechannel.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/text.h"
#include "statuslib/resources.h"
#include "statuslib/sidechannel.h"
#include "statuslib/status.h"
#include "statuslib/supply.h"
#include "tests/fuzz/fuzz_harness.h"

namespace {

constexpr uint32_t kEncodings[8] = {0,
                                    platform::kEncodingUTF8,
                                    platform::kEncodingWindowsLatin1,
                                    platform::kEncodingWindowsLatin2,
                                    platform::kEncodingWindowsLatin5,
                                    platform::kEncodingWindowsCyrillic,
                                    platform::kEncodingShiftJIS,
                                    platform::kEncodingInvalidId};
constexpr ModelInfo kModels[4] = {{1, 6}, {1, 9}, {2, 4}, {2, 5}};

void CheckText(const char* text, const char* what) {
  if (!text) return;
  const std::size_t length = std::strlen(text);
  fuzz::Expect(length < 512, std::string(what) + " longer than its buffer");
  fuzz::Expect(platform::IsValidUtf8(text), std::string(what) + " is not UTF-8");
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    fuzz::Expect(c >= 0x20 && c != 0x7F, std::string(what) + " holds a control character");
  }
}

void CheckReport() {
  const std::string line =
      supplyReportLine(gStatus.levels, gLowLevel, gModelInfo.modelClass, gModelInfo.modelNumber);
  if (line.empty()) return;
  fuzz::Expect(line.rfind("ATTR: ", 0) == 0 && line.back() == '\n',
               "supply report is no ATTR line: " + line);
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    fuzz::Expect(c >= 0x20 && c != 0x7F, "supply report holds a control character: " + line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Setup();
  fuzz::Input input(data, size);
  const int what = input.Byte() % 6;
  const uint8_t flags = input.Byte();
  gStatus = DeviceStatus{};
  for (int& low : gLowLevel) low = -1;
  gEncodingNum = kEncodings[flags & 7];
  gModelInfo = kModels[(flags >> 3) & 3];
  gGetStatusMode = 1;
  ResetSideChannelForTest();

  fuzz::QuietStderr quiet;
  if (what == 5) {
    ApplySupplyRecords(input.Rest(), isQXMaintenanceAvailable());
    CheckReport();
    return 0;
  }

  std::vector<std::string> values;
  while (!input.Empty()) values.emplace_back(input.Piece());
  std::atomic<std::size_t> next{0};
  fuzz::SideChannelBackend backend([&](const fuzz::SideRequest& request) {
    std::vector<std::string> answer;
    const std::size_t i = next++;
    if (request.command != CUPS_SC_CMD_SNMP_GET || i >= values.size()) return answer;
    // The answer names the object asked for: its data up to the zero byte.
    std::string oid = request.data.substr(0, request.data.find('\0'));
    answer.push_back(fuzz::SideChannelBackend::Message(CUPS_SC_CMD_SNMP_GET, CUPS_SC_STATUS_OK,
                                                       oid + '\0' + values[i]));
    return answer;
  });
  SetSideChannelDescriptor(backend.FilterFd());

  switch (what) {
    case 0:
      getSideChannelSNMPData(kStatusID, 0);
      break;
    case 1:
      getSideChannelSNMPData(kStatusMsgID, 0);
      CheckText(gStatus.message, "panel text");
      break;
    case 2:
      getSideChannelSNMPData(kSupplyLevelID, 0);
      CheckReport();
      break;
    case 3: {
      gEncodingNum = 0;
      getDeviceCharCode();
      const std::string text = values.empty() ? std::string("\"Paper jam\"") : values.back();
      CheckText(convertToUTF8String(text.c_str()), "converted text");
      break;
    }
    default:
      getSideChannelSNMPData(kLanguageID, 0);
      break;
  }
  SetSideChannelDescriptor(-1);
  return 0;
}
