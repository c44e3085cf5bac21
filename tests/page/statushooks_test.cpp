// The raster filter's status hooks against the printer simulator: the status
// exchange frames a job in PJL mode, adds nothing without one or for fax,
// survives a cancel, and a jam that stalls the printer is reported while it
// lasts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/page/jobstream.h"

using namespace testsupport;
using namespace pagetest;

namespace {

const std::string kOnBlock =
    "\x1b%-12345X@PJL\n@PJL INFO STATUS\n@PJL USTATUS DEVICE=ON \n\x1b%-12345X";
const std::string kOffBlock = "\x1b%-12345X@PJL\n@PJL USTATUS DEVICE=OFF \n\x1b%-12345X";
const std::string kTrailer = "\x1b%-12345X@PJL\n@PJL EOJ NAME=\"job\"\n\x1b%-12345X";

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct SimRun {
  RunResult result;
  std::string printer;  // what the printer received
  std::string log;
};

// Runs `filter` on `raster` through the printer simulator with the scenario,
// on a USB queue whose PPD has printer commands (so the status exchange may
// use the back channel).
SimRun RunThroughPrinter(const std::string& scenario, const std::string& raster,
                         const std::string& ppd, const std::vector<std::string>& simOptions = {},
                         const std::string& filter = "rastertoselda",
                         const std::string& options = "",
                         const std::string& deviceUri = "usb://Tarsel/Selda%205200?serial=1") {
  const std::string dir = TempDir();
  const std::string scenarioPath = dir + "/printer.scn";
  std::ofstream(scenarioPath) << scenario;
  RunOptions run;
  run.program = BinPath("printersim");
  run.args = {"--save",  dir + "/printer.prn",     "--log",     dir + "/printer.log",
              "--input", TempFile(raster, ".ras"), "--timeout", "60"};
  run.args.insert(run.args.end(), simOptions.begin(), simOptions.end());
  run.args.insert(run.args.end(), {scenarioPath, "--", BinPath(filter)});
  std::vector<std::string> filterArgs = FilterArgs(options);
  run.args.insert(run.args.end(), filterArgs.begin(), filterArgs.end());
  run.env = {
      {"PPD", ppd}, {"DEVICE_URI", deviceUri}, {"SOFTWARE", "CUPS/2.4"}, {"TARSEL_ROOT", dir}};
  run.timeoutSeconds = 90;
  SimRun sim;
  sim.result = RunProgram(run);
  sim.printer = ReadFile(dir + "/printer.prn");
  sim.log = ReadFile(dir + "/printer.log");
  return sim;
}

std::string CommandsPpd() {
  return GrayPpd(9, "*cupsCommands: \"Clean PrintSelfTestPage ReportLevels\"\n");
}

Page TextLike(unsigned width, unsigned height) {
  cups_page_header2_t h = MakeHeader(width, height);
  h.PageSize[0] = 612;
  h.PageSize[1] = 792;
  return MakePage(h, [](unsigned x, unsigned y) {
    return static_cast<unsigned char>((x * 7 + y * 13) % 5 == 0 ? 255 : 0);
  });
}

// The printer data with the job's time lines taken out, which differ by run.
std::string WithoutTimes(std::string data) {
  for (const char* key : {"@PJL SET JOBTIME", "@PJL PRINTLOG ITEM = 2,"}) {
    std::size_t at = data.find(key);
    if (at != std::string::npos) data.erase(at, data.find('\n', at) - at);
  }
  return data;
}

}  // namespace

TEST(StatusHooks, PjlModeFramesTheJobWithTheStatusBlocks) {
  const std::string raster = WriteRaster({TextLike(640, 200)});
  SimRun sim = RunThroughPrinter("bidi 1\n", raster, CommandsPpd());
  ASSERT_EQ(sim.result.exitStatus, 0) << sim.result.err << sim.log;
  EXPECT_TRUE(StartsWith(sim.printer, kOnBlock + "\x1b%-12345X@PJL\n@PJL")) << sim.log;
  EXPECT_TRUE(EndsWith(sim.printer, kTrailer + kOffBlock));
  EXPECT_NE(sim.result.err.find("DEBUG:  Use Back Channel (PJL)"), std::string::npos)
      << sim.result.err;
  EXPECT_TRUE(EndsWith(sim.result.err, "STATE: none\n")) << sim.result.err;
  // Between the blocks, the job the filter writes without a status exchange.
  JobStream job = ParseJob(sim.printer.substr(kOnBlock.size()));
  ASSERT_TRUE(job.ok) << job.error;
  EXPECT_EQ(job.pages.size(), 1u);

  // A raster without pages: only the two blocks.
  sim = RunThroughPrinter("bidi 1\n", WriteRaster({}), CommandsPpd());
  EXPECT_EQ(sim.result.exitStatus, 0);
  EXPECT_EQ(sim.printer, kOnBlock + kOffBlock);
}

TEST(StatusHooks, NoExchangeAddsNothing) {
  const Page page = TextLike(640, 100);
  const std::string raster = WriteRaster({page});
  RunResult plain = RunFilter("rastertoselda", {page});
  ASSERT_EQ(plain.exitStatus, 0);
  struct Case {
    const char* what;
    std::string scenario;
    std::vector<std::string> simOptions;
  } cases[] = {
      {"backend without a back channel", "bidi 0\n", {}},
      {"no side channel", "bidi 1\n", {"--side-channel", "closed"}},
  };
  for (const Case& c : cases) {
    SimRun sim = RunThroughPrinter(c.scenario, raster, CommandsPpd(), c.simOptions);
    EXPECT_EQ(sim.result.exitStatus, 0) << c.what << sim.result.err;
    EXPECT_EQ(WithoutTimes(sim.printer), WithoutTimes(plain.out)) << c.what;
    EXPECT_TRUE(EndsWith(sim.result.err, "STATE: none\n")) << c.what;
  }
}

TEST(StatusHooks, DescriptorsThatAreNotChannelsAreLeftAlone) {
  // Descriptor 3 closed or a blocking pipe, or a plain file on 4: the job
  // prints as without an exchange, and nothing is written into the file.
  const std::string raster = WriteRaster({TextLike(640, 100)});
  const std::string file = TempFile("");
  const std::vector<std::string> cases[] = {
      {"--back-channel", "closed"},
      {"--back-channel", "blocking-pipe"},
      {"--side-channel", "file:" + file},
  };
  for (const auto& options : cases) {
    SimRun sim = RunThroughPrinter("bidi 1\n", raster, CommandsPpd(), options);
    EXPECT_EQ(sim.result.exitStatus, 0) << options[1] << sim.result.err;
    JobStream job = ParseJob(sim.printer.substr(sim.printer.find("\x1b%-12345X@PJL\n@PJL SET")));
    EXPECT_TRUE(job.ok) << options[1] << job.error;
    EXPECT_EQ(job.pages.size(), 1u) << options[1];
  }
  EXPECT_EQ(ReadFile(file), "");
}

TEST(StatusHooks, FaxJobsHaveNoExchange) {
  cups_page_header2_t h = MakeHeader(1728, 40, 8, 200);
  h.PageSize[0] = 595;
  h.PageSize[1] = 842;
  const std::string raster = WriteRaster({WhitePage(h)});
  std::ifstream in(FixturePath("fax/fax.ppd"));
  std::stringstream ppd;
  ppd << in.rdbuf() << "*cupsCommands: \"Clean\"\n";
  SimRun sim =
      RunThroughPrinter("bidi 1\n", raster, TempFile(ppd.str(), ".ppd"), {}, "rastertoselda",
                        "com.tarsel.print.PrintSettings.outputmenu=Facsimile "
                        "com.tarsel.print.PrintSettings.faxnum=123");
  EXPECT_EQ(sim.result.exitStatus, 0) << sim.result.err;
  EXPECT_TRUE(StartsWith(sim.printer, "\x1b%-12345X@PJL\n@PJL ENTER LANGUAGE=FCL")) << sim.printer;
  EXPECT_EQ(sim.printer.find("USTATUS"), std::string::npos);
  EXPECT_EQ(sim.log.find("GET_BIDI"), std::string::npos) << sim.log;
  EXPECT_TRUE(EndsWith(sim.result.err, "STATE: none\n"));
}

TEST(StatusHooks, SnmpModeReportsTheConditionBetweenPages) {
  // A network queue whose backend answers after 50 ms; the printer reports a
  // jam, which the raster filter reports and does not wait for.
  const std::string raster = WriteRaster({TextLike(640, 100), TextLike(640, 100)});
  SimRun sim = RunThroughPrinter("bidi 1\nsnmp-delay 50\nstatus 40022 \"PAPER JAM\"\n", raster,
                                 CommandsPpd(), {}, "rastertoselda", "", "socket://192.0.2.7:9100");
  EXPECT_EQ(sim.result.exitStatus, 0) << sim.result.err << sim.log;
  EXPECT_NE(sim.result.err.find("STATE: +media-jam-warning"), std::string::npos) << sim.result.err;
  EXPECT_NE(sim.result.err.find("PAGE: 2"), std::string::npos);
  // Nothing is added to the printer data in this mode.
  EXPECT_EQ(sim.printer.find("USTATUS"), std::string::npos);
  EXPECT_TRUE(EndsWith(sim.result.err, "STATE: none\n"));
}

TEST(StatusHooks, CancelInPjlModeEndsWithTheOffBlock) {
  // A page large enough that the cancel comes while it is sent.
  const std::string raster = WriteRaster({TextLike(4800, 3000), TextLike(4800, 3000)});
  SimRun sim = RunThroughPrinter("bidi 1\nstall bytes=150000\nsignal at=800 TERM resume\n", raster,
                                 CommandsPpd());
  EXPECT_EQ(sim.result.exitStatus, 0) << sim.result.err << sim.log;
  const std::string tail = std::string(16384, '\0') + kTrailer + kOffBlock;
  EXPECT_TRUE(EndsWith(sim.printer, tail)) << sim.log;
  EXPECT_TRUE(EndsWith(sim.result.err, "STATE: none\n")) << sim.result.err;
}

TEST(StatusHooks, AJamThatStallsThePrinterIsReportedWhileItLasts) {
  const std::string raster = WriteRaster({TextLike(4800, 3000)});
  // The printer jams after 150000 bytes and takes nothing for 5 seconds; the
  // status timer looks 3 seconds after the page began.
  const std::string scenario =
      "bidi 1\n"
      "stall bytes=150000 for=5000\n"
      "status bytes=150000 40022 \"PAPER JAM\"\n"
      "status bytes=150000 delay=5000 10001 \"READY\"\n";
  // A printer that stays jammed until the job is cancelled: the jam can only
  // have been reported while the filter waited for it.
  SimRun stuck = RunThroughPrinter(
      "bidi 1\nstall bytes=150000\nstatus bytes=150000 40022 \"PAPER JAM\"\n"
      "signal at=4500 TERM resume\n",
      raster, CommandsPpd());
  EXPECT_EQ(stuck.result.exitStatus, 0) << stuck.result.err << stuck.log;
  EXPECT_NE(stuck.result.err.find("STATE: +media-jam-warning"), std::string::npos)
      << stuck.result.err;

  SimRun jam = RunThroughPrinter(scenario, raster, CommandsPpd());
  ASSERT_EQ(jam.result.exitStatus, 0) << jam.result.err << jam.log;
  EXPECT_NE(jam.result.err.find("STATE: +media-jam-warning"), std::string::npos) << jam.result.err;
  // The job's bytes are those of a run without the jam.
  SimRun smooth = RunThroughPrinter("bidi 1\n", raster, CommandsPpd());
  ASSERT_EQ(smooth.result.exitStatus, 0);
  EXPECT_EQ(WithoutTimes(jam.printer), WithoutTimes(smooth.printer));
}
