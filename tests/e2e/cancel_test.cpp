// A job cancelled while the printer has stopped taking its data: the
// scheduler sends SIGTERM to the filter and the backend, and both must end
// by themselves, well before the scheduler would kill them (JobKillDelay).
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "tests/e2e/scheduler.h"
#include "tests/support/program.h"
#include "tests/support/raster_writer.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

TEST(Cancel, JobOnAStalledPrinterEndsWhenCancelled) {
  if (std::string missing = e2e::MissingPrerequisite({"/usr/bin/cancel"}); !missing.empty())
    GTEST_SKIP() << missing;
  const std::string dir = e2e::TestDir();
  e2e::Package package;
  ASSERT_TRUE(e2e::InstallPackage(dir + "/install", &package));
  e2e::Scheduler cupsd(dir + "/cups");
  cupsd.UsePackage(package);
  ASSERT_TRUE(cupsd.Start());
  const std::string out = e2e::WritableByLp(dir + "/out");
  // A shared USB printer (status over the back channel) that stops reading
  // for good after the job's first 200000 bytes.
  std::ofstream(dir + "/printer.scn") << "bidi 1\ninquire STRINGCODESET HPUTF8\n"
                                         "inquire LANG ENGLISH\nstall bytes=200000\n";
  ASSERT_EQ(
      cupsd.AddQueue("usb",
                     e2e::SimUri(dir + "/printer.scn", out, "usb", "Selda._riousbprint._tcp.local"),
                     package.Ppd("tarsel-selda-5200.ppd")),
      "");
  // A page of noise: far more printer data than the pipes hold.
  std::mt19937 random(7);
  std::ofstream(dir + "/noise.ras", std::ios::binary)
      << WriteRaster({MakePage(MakeHeader(5100, 6600, 1, 600),
                               [&](unsigned, unsigned) -> unsigned char { return random() & 1; })});
  std::string error;
  const int id = cupsd.Submit(
      "usb", {"-o", "document-format=application/vnd.cups-raster", dir + "/noise.ras"}, &error);
  ASSERT_GT(id, 0) << error;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (ReadFile(out + "/usb.log").find("stall at 200000 bytes for good") == std::string::npos) {
    ASSERT_LT(Clock::now(), deadline) << "the printer never stalled\n" << cupsd.LogExcerpt();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Let the filter block on the full pipe.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  RunResult cancel = cupsd.Client("/usr/bin/cancel", {std::to_string(id)});
  ASSERT_EQ(cancel.exitStatus, 0) << cancel.err;
  const auto cancelled = Clock::now();
  // Both processes end by themselves, without errors; the scheduler would
  // kill them only after JobKillDelay (5 s here).
  auto ended = [&](const std::string& program) {
    return ReadFile(cupsd.errorLog()).find("/" + program + ") exited with no errors.") !=
           std::string::npos;
  };
  while (!(ended("rastertoselda") && ended("sim")) &&
         Clock::now() - cancelled < std::chrono::seconds(4))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(ended("rastertoselda")) << cupsd.LogExcerpt();
  EXPECT_TRUE(ended("sim")) << cupsd.LogExcerpt();
  EXPECT_EQ(cupsd.QueryJob(id).state, IPP_JSTATE_CANCELED);
  EXPECT_NE(ReadFile(out + "/usb.log").find("terminated (SIGTERM)"), std::string::npos);
}
