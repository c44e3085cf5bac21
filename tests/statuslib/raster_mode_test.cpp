// The status mode as a raster filter chooses it: printing over IPP it asks
// the backend nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "statuslib/backchannel.h"
#include "statuslib/resources.h"
#include "tests/statuslib/channels_support.h"

// This test program passes for a raster filter.
extern "C" const char* tarsel_program_bundle_identifier() {
  return "com.tarsel.print.rastertest";
}

using namespace channeltest;

namespace {

TEST(RasterFilterStatusMode, IppGetsNoneWithoutAsking) {
  ASSERT_TRUE(isCalledFromRasterFiler());
  const std::pair<const char*, int> cases[] = {
      {"ipp://printer.local/ipp/print", -1},
      {"dnssd://Selda._ipp._tcp.local./?uuid=1", -1},
      {"socket://192.0.2.7:9100", 1},
  };
  for (auto [uri, mode] : cases) {
    SCOPED_TRACE(uri);
    ResetAll();
    setenv("PPD", testsupport::FixturePath("statuslib/channels/mono.ppd").c_str(), 1);
    setenv("SOFTWARE", "CUPS/2.4.2", 1);
    setenv("DEVICE_URI", uri, 1);
    Backend backend([](const Request&) {
      return std::vector<Reply>{{0, Message(CUPS_SC_CMD_GET_BIDI, CUPS_SC_STATUS_OK, "\x01")}};
    });
    EXPECT_EQ(CheckBackChannel(), mode);
    EXPECT_EQ(backend.Requests().size(), mode == 1 ? 1u : 0u);
  }
  ResetAll();
}

}  // namespace
