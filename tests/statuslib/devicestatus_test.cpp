// Reporting the printer's condition: the status lines written for a status
// code, the waits of the command filter, the raster filter's report without
// waiting, the message texts in the user's language, the supply report and
// the status timer. The library runs in-process against a back channel on a
// pipe or a backend on a socketpair, with the shipped bundle.
#include "statuslib/devicestatus.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "statuslib/events.h"
#include "statuslib/resources.h"
#include "statuslib/supply.h"
#include "tests/statuslib/channels_support.h"

namespace fs = std::filesystem;
using channeltest::BackChannelPipe;
using channeltest::Backend;
using channeltest::CaptureStderr;
using channeltest::Reply;
using channeltest::Request;
using channeltest::SnmpAnswer;

// The bundle identifier this test program reports: a raster filter's or none.
static const char* gTestIdentifier = nullptr;
extern "C" const char* tarsel_program_bundle_identifier() {
  return gTestIdentifier;
}

namespace {

const std::string kFixtures = std::string(TARSEL_SOURCE_DIR) + "/tests/fixtures/statuslib/status/";

// The lines of the status report, without the readers' debug lines.
std::string Report(const std::string& err) {
  std::istringstream in(err);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("DEBUG: ", 0) != 0) out += line + "\n";
  return out;
}

class DeviceStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channeltest::ResetAll();
    for (const char* name : {"APPLE_LANGUAGE", "LANG", "TARSEL_ROOT"}) unsetenv(name);
    gTestIdentifier = nullptr;
    setStatusPauseForTest(0.001);
    // The shipped bundle at its installed place below a private root.
    std::string root = testsupport::TempDir();
    std::string bundle = root + "/Library/Printers/Tarsel/Filter/commandtovesk.bundle";
    fs::create_directories(fs::path(bundle).parent_path());
    fs::create_directory_symlink(
        std::string(TARSEL_SOURCE_DIR) + "/resources/bundle/commandtovesk.bundle", bundle);
    setenv("TARSEL_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    setStatusPauseForTest(3.0);
    gEvents.store(0);
    channeltest::ResetAll();
    gTestIdentifier = nullptr;
  }
  // The queue's PPD (a monochrome model 6): `emptyKeys` chooses the one
  // that also knows the keys with the empty text.
  void UsePpd(bool emptyKeys) {
    setenv("PPD", (kFixtures + (emptyKeys ? "mono6.ppd" : "mono6-keywords.ppd")).c_str(), 1);
    gModelInfo = ModelInfo{1, 6};
  }
  static void AsRasterFilter() { gTestIdentifier = "com.tarsel.print.rastertoselda"; }
};

// A backend that answers every status request with the codes in turn, the
// last one for ever after.
Backend::Script StatusCodes(std::vector<std::string> codes) {
  auto next = std::make_shared<std::size_t>(0);
  return [codes, next](const Request& r) -> std::vector<Reply> {
    if (r.data != kStatusID) return {};
    std::size_t i = std::min(*next, codes.size() - 1);
    ++*next;
    return {{0, SnmpAnswer(kStatusID, codes[i])}};
  };
}

TEST_F(DeviceStatusTest, ReadyPrinterClearsTheWaitReasonAndTheMessage) {
  for (bool emptyKeys : {false, true}) {
    UsePpd(emptyKeys);
    BackChannelPipe channel;
    gGetStatusMode = 2;
    channel.Send("CODE=10001\r\n\f");
    int r = 0;
    std::string err = CaptureStderr([&] { r = getDeviceStatus(0.0); });
    // The empty wait reason, the clear line, and where the PPD knows the
    // empty keys, the two black-print reasons.
    EXPECT_EQ(Report(err),
              emptyKeys ? "STATE: -\nINFO: \nSTATE: -\nSTATE: -\n" : "STATE: -\nINFO: \n");
    EXPECT_GT(r, 0);
    EXPECT_EQ(gStatus.code, 0);
  }
}

TEST_F(DeviceStatusTest, CommandFilterHoldsAJamWhileThePrinterReportsIt) {
  UsePpd(false);
  Backend backend(StatusCodes({"40022", "40022", "40022", "10001"}));
  gGetStatusMode = 1;
  int r = 0;
  std::string err = CaptureStderr([&] { r = getDeviceStatus(0.1); });
  EXPECT_EQ(Report(err),
            "STATE: -\nINFO: \n"
            "STATE: +media-jam-warning\nSTATE: +media-jam-warning\n"
            "STATE: -media-jam-warning\nINFO: \n");
  EXPECT_EQ(backend.Requests().size(), 4u);  // the first read, then until it changed
  EXPECT_EQ(r, 1);
  EXPECT_EQ(gStatus.code, 0);
}

TEST_F(DeviceStatusTest, OverTheBackChannelAWaitEndsAtTheFirstReadThatBringsNothing) {
  UsePpd(false);
  BackChannelPipe channel;
  gGetStatusMode = 2;
  channel.Send("@PJL USTATUS DEVICE\r\nCODE=40022\r\nDISPLAY=\"Paper Jam\"\r\n\f");
  int r = -1;
  std::string err = CaptureStderr([&] { r = getDeviceStatus(0.0); });
  EXPECT_EQ(Report(err),
            "STATE: -\nINFO: \n"
            "STATE: +media-jam-warning\nSTATE: +media-jam-warning\n"
            "STATE: -media-jam-warning\nINFO: \n");
  EXPECT_EQ(r, 0);
}

TEST_F(DeviceStatusTest, RasterFilterReportsAJamAndGoesOn) {
  UsePpd(false);
  AsRasterFilter();
  BackChannelPipe channel;
  gGetStatusMode = 2;
  channel.Send("CODE=40022\r\n\f");
  int r = 0;
  std::string err = CaptureStderr([&] { r = getDeviceStatus(0.0); });
  // The paper-out reason of an earlier page is removed first; the jam stays
  // set for a later report to remove.
  EXPECT_EQ(Report(err),
            "STATE: -\nINFO: \nSTATE: -media-empty-warning\n"
            "STATE: +media-jam-warning\nSTATE: +media-jam-warning\n");
  EXPECT_GT(r, 0);
  EXPECT_EQ(gStatus.code, 0);
}

TEST_F(DeviceStatusTest, AWaitThatNeverEndsGivesTheTimeoutLine) {
  UsePpd(false);
  Backend backend(StatusCodes({"40141"}));
  gGetStatusMode = 1;
  int r = 0;
  std::string err = CaptureStderr([&] { r = getDeviceStatus(10.0); });
  EXPECT_EQ(Report(err),
            "STATE: -\nINFO: \nSTATE: +marker-waste-full-warning\n"
            "STATE: -marker-waste-full-warning\nINFO: \nINFO:  Timeout\n");
  EXPECT_EQ(backend.Requests().size(), 201u);  // a long report waits 200 reads
  EXPECT_EQ(r, 1);
  EXPECT_EQ(gStatus.code, 40141);  // left for the next report
}

TEST_F(DeviceStatusTest, ACancelEndsAWaitAtOnce) {
  UsePpd(false);
  setStatusPauseForTest(3.0);
  Backend backend(StatusCodes({"40022"}));
  gGetStatusMode = 1;
  std::thread cancel([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gEvents.fetch_or(kEventCancel);
  });
  double start = channeltest::Seconds();
  std::string err = CaptureStderr([&] { getDeviceStatus(0.1); });
  double took = channeltest::Seconds() - start;
  cancel.join();
  EXPECT_LT(took, 1.5);
  EXPECT_EQ(Report(err),
            "STATE: -\nINFO: \nSTATE: +media-jam-warning\nSTATE: +media-jam-warning\n"
            "STATE: -media-jam-warning\nINFO: \n");
  EXPECT_EQ(gStatus.code, 10001);
}

TEST_F(DeviceStatusTest, AReportReasonIsSetWithItsMessageAndLeftSet) {
  UsePpd(true);
  BackChannelPipe channel;
  gGetStatusMode = 2;
  channel.Send("CODE=62122\r\n\f");
  std::string err = CaptureStderr([&] { getDeviceStatus(0.0); });
  EXPECT_EQ(Report(err),
            "STATE: -\nINFO: \nSTATE: -\nSTATE: -\n"
            "STATE: +media-low-report\nINFO: Paper is running low. Load paper soon.\n"
            "STATE: +media-low-report\n");
}

TEST_F(DeviceStatusTest, TheSameJamInFourLanguages) {
  struct Case {
    const char* appleLanguage;
    const char* lang;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, "en_US.UTF-8", "Paper jam. Open the cover and remove the jammed paper."},
      {nullptr, "de_DE.UTF-8",
       "Papierstau. Öffnen Sie die Abdeckung und entfernen Sie das gestaute Papier."},
      {"fr", "de_DE.UTF-8", "Bourrage papier. Ouvrez le capot et retirez le papier coincé."},
      {"ja", nullptr, "紙詰まりです。カバーを開けて、詰まった用紙を取り除いてください。"},
      {nullptr, "../../x", "Paper jam. Open the cover and remove the jammed paper."},
  };
  for (bool emptyKeys : {true, false}) {  // model entry "1" or "1-6"
    UsePpd(emptyKeys);
    for (const Case& c : cases) {
      unsetenv("APPLE_LANGUAGE");
      unsetenv("LANG");
      if (c.appleLanguage) setenv("APPLE_LANGUAGE", c.appleLanguage, 1);
      if (c.lang) setenv("LANG", c.lang, 1);
      setupLanguage();
      gStatus.message = nullptr;
      EXPECT_EQ(getStatusMessageFromResource(kPaperJamMsg), 0) << c.text;
      EXPECT_STREQ(gStatus.message, c.text);
    }
  }
}

TEST_F(DeviceStatusTest, MessagesWithoutATextOrAKnownKey) {
  UsePpd(true);
  // A key the PPD does not know has no message.
  gStatus.message = "left over";
  EXPECT_EQ(getStatusMessageFromResource(kOutputBinFullMsg), 0);
  EXPECT_EQ(gStatus.message, nullptr);
  // Without the bundle the text the printer sent stays.
  unsetenv("TARSEL_ROOT");
  gStatus.message = "Paper Jam";
  EXPECT_EQ(getStatusMessageFromResource(kPaperJamMsg), 0);
  EXPECT_STREQ(gStatus.message, "Paper Jam");
  gStatus.message = nullptr;
  EXPECT_EQ(getStatusMessageFromResource(kPaperJamMsg), -1);
}

TEST_F(DeviceStatusTest, ShowStatusMessageLines) {
  struct Case {
    bool emptyKeys;
    int64_t code;
    std::string lines;
  };
  const Case cases[] = {
      {true, 10001, "DEBUG: unknown\n"},
      {true, 64002,
       "DEBUG: cover-open-warning\nDEBUG: Message=A cover is open. Close it to continue.\n"},
      {true, 40021, "DEBUG: \n"},  // an empty-text key counts as toner out: no message
      {false, 64002, "DEBUG: cover-open-warning\n"},
      {false, 99999, "DEBUG: unknown\n"},
  };
  for (const Case& c : cases) {
    UsePpd(c.emptyKeys);
    EXPECT_EQ(CaptureStderr([&] { showStatusMessage(c.code); }), c.lines) << c.code;
  }
}

TEST_F(DeviceStatusTest, TonerOfASmallMonochromeModelFollowsOnlyTheTonerCodes) {
  UsePpd(false);
  struct Case {
    const char* reply;
    const char* level;
  };
  const Case cases[] = {{"CODE=40021\r\n", "-1"},
                        {"CODE=10006\r\n", "10"},
                        {"CODE=40038\r\n", "0"},
                        {"CODE=10001\r\n", "-3"}};
  for (const Case& c : cases) {
    BackChannelPipe channel;
    gGetStatusMode = 2;
    channel.Send(c.reply);
    int r = 0;
    std::string err = CaptureStderr([&] { r = getDeviceSupplyLevels(0.0); });
    EXPECT_EQ(Report(err), std::string("ATTR: marker-colors=#000000 marker-levels=") + c.level +
                               " marker-names=Black marker-types=toner\n")
        << c.reply;
    EXPECT_GT(r, 0);
  }
  // Without a status exchange the toner is reported as not known.
  gGetStatusMode = -1;
  int r = 0;
  std::string err = CaptureStderr([&] { r = getDeviceSupplyLevels(0.0); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(err,
            "ATTR: marker-colors=#000000 marker-levels=-1 marker-names=Black marker-types=toner\n");
}

TEST_F(DeviceStatusTest, TheTimerOnlyNotesAnUpdateThatRunsAtTheNextSafePoint) {
  UsePpd(false);
  AsRasterFilter();
  BackChannelPipe channel;
  gGetStatusMode = 2;
  auto previous = std::signal(SIGALRM, getDeviceStatusAlarm);
  itimerval t{};

  startDeviceStatusTimer();
  getitimer(ITIMER_REAL, &t);
  EXPECT_GT(t.it_value.tv_sec, 1);
  EXPECT_EQ(t.it_interval.tv_sec, 30);

  getDeviceStatusAlarm(SIGTERM);  // not the timer's signal
  EXPECT_FALSE(runPendingDeviceStatus(true));
  getDeviceStatusAlarm(SIGALRM);
  EXPECT_NE(gEvents.load() & kEventStatusTimer, 0u);
  EXPECT_EQ(CaptureStderr([] {}), "");  // the handler wrote nothing

  channel.Send("CODE=64002\r\n");
  bool ran = false;
  std::string err = CaptureStderr([&] { ran = runPendingDeviceStatus(true); });
  EXPECT_TRUE(ran);
  EXPECT_EQ(Report(err),
            "STATE: -\nINFO: \nSTATE: -media-empty-warning\nSTATE: +cover-open-warning\n"
            "STATE: +cover-open-warning\n");
  getitimer(ITIMER_REAL, &t);  // re-armed for the next look in 30 seconds
  EXPECT_GT(t.it_value.tv_sec, 25);
  EXPECT_EQ(t.it_interval.tv_sec, 3);
  EXPECT_FALSE(runPendingDeviceStatus(true));  // nothing pending any more

  // A page that ended drops an update noted meanwhile and stops the timer.
  getDeviceStatusAlarm(SIGALRM);
  resetDeviceStatusTimer();
  getitimer(ITIMER_REAL, &t);
  EXPECT_EQ(t.it_value.tv_sec + t.it_value.tv_usec + t.it_interval.tv_sec, 0);
  EXPECT_FALSE(runPendingDeviceStatus(true));

  // After a cancel the status exchange is over.
  getDeviceStatusAlarm(SIGALRM);
  gGetStatusMode = 0;
  EXPECT_FALSE(runPendingDeviceStatus(true));
  std::signal(SIGALRM, previous);
}

}  // namespace
