// The printer-state reasons a filter sets must not outlive what they say:
// the raster filter clears the queue's reasons when its job ends, and the
// supply report clears them before it reports the printer's condition anew.
// Both write "STATE: none" for it: the scheduler ignores a STATE: line
// without a keyword, so a bare "STATE: " would leave the reasons on the
// queue.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/scheduler.h"
#include "tests/support/program.h"
#include "tests/support/raster_writer.h"

using namespace testsupport;

namespace {

std::string Alerts(const e2e::Scheduler& cupsd, const std::string& queue) {
  RunResult r = cupsd.Client("/usr/bin/lpstat", {"-l", "-p", queue});
  std::size_t at = r.out.find("Alerts:");
  return at == std::string::npos ? r.out : r.out.substr(at, r.out.find('\n', at) - at);
}

}  // namespace

TEST(Reasons, FilterReasonsEndWithTheJobAndTheNextReport) {
  if (std::string missing = e2e::MissingPrerequisite(); !missing.empty()) GTEST_SKIP() << missing;
  const std::string dir = e2e::TestDir();
  e2e::Package package;
  ASSERT_TRUE(e2e::InstallPackage(dir + "/install", &package));
  e2e::Scheduler cupsd(dir + "/cups");
  cupsd.UsePackage(package);
  ASSERT_TRUE(cupsd.Start());
  const std::string out = e2e::WritableByLp(dir + "/out");
  const std::string ppd = package.Ppd("tarsel-selda-5200.ppd");
  std::string error;

  {
    SCOPED_TRACE("a raster job on a network printer out of paper");
    std::ofstream(dir + "/network.scn") << "bidi 0\nstatus 60148 \"PAPER OUT\"\n";
    ASSERT_EQ(cupsd.AddQueue("network", e2e::SimUri(dir + "/network.scn", out, "network"), ppd),
              "");
    cups_page_header2_t h = MakeHeader(600, 600, 8, 600);
    std::ofstream(dir + "/job.ras", std::ios::binary) << WriteRaster({WhitePage(h), WhitePage(h)});
    int id = cupsd.Submit(
        "network", {"-o", "document-format=application/vnd.cups-raster", dir + "/job.ras"}, &error);
    ASSERT_GT(id, 0) << error;
    ASSERT_EQ(cupsd.WaitForJob(id, 60).state, IPP_JSTATE_COMPLETED) << cupsd.LogExcerpt();
    // The filter reported the paper out between the pages, then ended.
    EXPECT_NE(testsupport::ReadFile(cupsd.errorLog()).find("STATE: +media-empty-warning"),
              std::string::npos);
    EXPECT_EQ(Alerts(cupsd, "network"), "Alerts: none");
  }
  {
    SCOPED_TRACE("the supply report after the paper was refilled");
    const std::string scenario = dir + "/usb.scn";
    auto printer = [&](const std::string& status) {
      std::ofstream(scenario) << "bidi 1\ninquire STRINGCODESET HPUTF8\ninquire LANG ENGLISH\n"
                              << status << "\nnotice \"INFOMAINTE=\\\"A1,0,0,1E,64\\\"\"\n";
    };
    printer("status 62122 \"PAPER LOW\"");
    ASSERT_EQ(cupsd.AddQueue(
                  "usb", e2e::SimUri(scenario, out, "usb", "Selda._riousbprint._tcp.local"), ppd),
              "");
    std::ofstream(dir + "/report") << "#CUPS-COMMAND\nReportLevels\n";
    for (const char* want : {"Alerts: media-low-report", "Alerts: none"}) {
      int id = cupsd.Submit(
          "usb", {"-o", "document-format=application/vnd.cups-command", dir + "/report"}, &error);
      ASSERT_GT(id, 0) << error;
      ASSERT_EQ(cupsd.WaitForJob(id, 60).state, IPP_JSTATE_COMPLETED) << cupsd.LogExcerpt();
      EXPECT_EQ(Alerts(cupsd, "usb"), want);
      printer("status 10001 READY");
    }
  }
}
