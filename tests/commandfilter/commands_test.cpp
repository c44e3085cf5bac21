// The command filter through the printer simulator: the printer data of each
// command, the status lines, and a job whose printer data cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/program.h"

using namespace testsupport;

namespace {

const std::string kUel = "\x1b%-12345X";
const std::string kMonoOn = kUel +
                            "@PJL\n@PJL DINQUIRE STRINGCODESET\r\n@PJL INQUIRE LANG\r\n@PJL INFO "
                            "STATUS\n@PJL USTATUS DEVICE=ON \n" +
                            kUel;
// The same for a PPD without the empty reason: no code set or language
// inquiries.
const std::string kKeywordsOn = kUel + "@PJL\n@PJL INFO STATUS\n@PJL USTATUS DEVICE=ON \n" + kUel;
const std::string kMaintenanceOn = kUel + "@PJL\n@PJL SET NOTIFYQXMAINTENANCE=ON\n" + kUel;
const std::string kMaintenanceOff = kUel + "@PJL\n@PJL SET NOTIFYQXMAINTENANCE=OFF\n" + kUel;
const std::string kOff = kUel + "@PJL\n@PJL USTATUS DEVICE=OFF \n" + kUel;
const std::string kNullPreamble(4096, '\0');

// Printer data with each null preamble shown as a word, so that failures
// read; a run of zeros of another length stays as it is.
std::string Show(std::string data) {
  for (std::size_t at; (at = data.find(kNullPreamble)) != std::string::npos;) {
    data.replace(at, kNullPreamble.size(), "<null preamble>");
  }
  return data;
}

// A maintenance block as Show gives it.
std::string Block(const std::string& pjl) {
  return "<null preamble>" + kUel + "@PJL\n" + pjl + kUel;
}

struct SimRun {
  RunResult result;
  std::string printer;
  std::string log;
};

// Runs the filter on the command file through the printer simulator, with
// the bundle below a TARSEL_ROOT of its own.
SimRun RunCommands(const std::string& scenario, const std::string& commands, const std::string& ppd,
                   const std::string& deviceUri = "usb://Tarsel/Mono?serial=1") {
  const std::string dir = TempDir();
  const std::string filterDir = dir + "/Library/Printers/Tarsel/Filter";
  std::filesystem::create_directories(filterDir);
  std::filesystem::create_directory_symlink(
      std::string(TARSEL_SOURCE_DIR) + "/resources/bundle/commandtovesk.bundle",
      filterDir + "/commandtovesk.bundle");
  const std::string scenarioPath = dir + "/printer.scn";
  std::ofstream(scenarioPath) << scenario;
  RunOptions run;
  run.program = BinPath("printersim");
  run.args = {"--save",
              dir + "/printer.prn",
              "--log",
              dir + "/printer.log",
              "--input",
              TempFile(commands, ".cmd"),
              "--timeout",
              "60",
              scenarioPath,
              "--",
              BinPath("commandtovesk")};
  for (const std::string& arg : FilterArgs()) run.args.push_back(arg);
  run.env = {{"PPD", FixturePath("commandfilter/" + ppd)},
             {"DEVICE_URI", deviceUri},
             {"SOFTWARE", "CUPS/2.4"},
             {"TARSEL_ROOT", dir}};
  run.channels = false;
  run.timeoutSeconds = 90;
  SimRun sim;
  sim.result = RunProgram(run);
  sim.printer = Show(ReadFile(dir + "/printer.prn"));
  sim.log = ReadFile(dir + "/printer.log");
  return sim;
}

std::size_t Find(const std::string& text, const std::string& part, std::size_t from = 0) {
  return text.find(part, from);
}

}  // namespace

TEST(CommandFilter, PrintPagesInEveryCaseAndUnknownPages) {
  struct Case {
    const char* scenario;  // PJL mode (bidi 1) or not (bidi 0)
    const char* command;
    std::string pjl;
    std::string uri = "usb://Tarsel/Mono?serial=1";  // lpd: SNMP mode
  } cases[] = {
      {"bidi 0\n", "printselftestpage", "@PJL EXECUTE TESTPRINT\r\n"},
      {"bidi 0\n", "PRINTCONFIGPAGE", "@PJL EXECUTE PRTCONFIG\r\n"},
      {"bidi 0\n", "PrintResiFontPage", "@PJL EXECUTE RESIFONT\r\n"},
      {"bidi 0\n", "PrintPrefFontPage", "@PJL EXECUTE PERMFONT\r\n"},
      {"bidi 0\n", "PrintNoSuchPage", ""},
      {"bidi 0\n", "PrintSelfTestPageX", ""},
      {"bidi 1\n", "printselftestpage", "@PJL EXECUTE TESTPRINT\r\n"},
      {"bidi 1\n", "PrintNoSuchPage", ""},
      {"bidi 0\n", "PrintConfigPage", "@PJL EXECUTE PRTCONFIG\r\n", "lpd://printer.local/queue"},
  };
  for (const Case& c : cases) {
    SimRun sim = RunCommands(c.scenario, std::string(c.command) + "\n", "cmd-mono6.ppd", c.uri);
    EXPECT_EQ(sim.result.exitStatus, 0) << c.command << sim.result.err;
    const std::string status = std::string(c.scenario) == "bidi 1\n" ? kMonoOn + kOff : "";
    // A network queue in SNMP mode ends with the empty PJL block.
    const std::string end = c.uri.starts_with("lpd:") ? kUel + "@PJL\n" + kUel : "";
    EXPECT_EQ(sim.printer, status + Block(c.pjl) + end) << c.command << c.scenario;
    EXPECT_NE(Find(sim.result.err, "PAGE: 1 1\n"), std::string::npos) << c.command;
  }
}

TEST(CommandFilter, CleanAndIgnoredLines) {
  // Comments, blank lines, unknown names, PJL lines outside PJL mode and a
  // StatusMessage without a value write nothing.
  SimRun sim =
      RunCommands("bidi 0\n",
                  "# comment\n\nFrobnicate 3\nPJLRead -OutputPath=\"/tmp/x\"\nStatusMessage\n"
                  "clean\nCleanX\n",
                  "cmd-mono6.ppd");
  EXPECT_EQ(sim.result.exitStatus, 0) << sim.result.err;
  EXPECT_EQ(sim.printer, Block("@PJL EXECUTE NORMALPURGE=ALL\r\n"));
  EXPECT_EQ(Find(sim.result.err, "PAGE: "), std::string::npos);
}

TEST(CommandFilter, CleanWaitsOutAPaperJamThatClears) {
  // The jam is reported and held until the printer is ready again; only then
  // is the head cleaning sent, after the status blocks.
  SimRun sim =
      RunCommands("bidi 1\nustatus-initial\nstatus 40022 \"PAPER JAM\"\nstatus at=1000 10001\n",
                  "Clean\n", "cmd-mono6-keywords.ppd");
  EXPECT_EQ(sim.result.exitStatus, 0) << sim.result.err;
  EXPECT_EQ(sim.printer, kKeywordsOn + kOff + Block("@PJL EXECUTE NORMALPURGE=ALL\r\n")) << sim.log;
  const std::size_t jam = Find(sim.result.err, "STATE: +media-jam-warning");
  ASSERT_NE(jam, std::string::npos) << sim.result.err;
  EXPECT_NE(Find(sim.result.err, "STATE: -media-jam-warning", jam), std::string::npos)
      << sim.result.err;
  EXPECT_GE(sim.result.seconds, 1.0);
}

TEST(CommandFilter, CancelEndsAStatusWaitAndTheJobGoesOn) {
  // A jam that does not clear; SIGTERM ends the wait, the status reports are
  // switched off once, and the rest of the command file runs without a
  // status exchange.
  SimRun sim =
      RunCommands("bidi 1\nustatus-initial\nstatus 40022 \"PAPER JAM\"\nsignal at=500 TERM\n",
                  "Clean\nPrintSelfTestPage\n", "cmd-mono6-keywords.ppd");
  EXPECT_EQ(sim.result.exitStatus, 0) << sim.result.err;
  EXPECT_EQ(sim.printer, kKeywordsOn + kOff + Block("@PJL EXECUTE NORMALPURGE=ALL\r\n") +
                             Block("@PJL EXECUTE TESTPRINT\r\n"))
      << sim.log;
  EXPECT_NE(Find(sim.result.err, "STATE: none\n"), std::string::npos) << sim.result.err;
  EXPECT_LT(sim.result.seconds, 3.0);
}

TEST(CommandFilter, CancelDuringAReportSwitchesTheNoticesOff) {
  // SIGTERM in the pause of a model 9 report: the maintenance notices and
  // the status reports are switched off once each, the report goes on
  // without a status exchange and the job ends normally.
  SimRun sim = RunCommands("bidi 1\nsignal at=800 TERM\n", "ReportLevels\n", "cmd-mono9.ppd");
  EXPECT_EQ(sim.result.exitStatus, 0) << sim.result.err;
  EXPECT_EQ(sim.printer, kMaintenanceOn + kMonoOn + kMaintenanceOff + kOff) << sim.log;
  EXPECT_NE(Find(sim.result.err, "ATTR: "), std::string::npos) << sim.result.err;
  EXPECT_LT(sim.result.seconds, 2.0);
}

TEST(CommandFilter, ReportLevels) {
  // The printer's status messages after the 2-second pause: one for each
  // read of the supply report and one for the long status report (which
  // waits up to 10 seconds; the short one only 0.1).
  const std::string ready =
      "\"@PJL USTATUS DEVICE\" CODE=10001 \"DISPLAY=\\\"READY\\\"\" ONLINE=TRUE\n";
  const std::string talking = "bidi 1\nmessage at=2400 " + ready + "message at=2800 " + ready;
  struct Case {
    const char* what;
    const char* ppd;
    const char* uri;
    std::string printer;
    int backChannelReadsAfterState;  // reads that got something
  } cases[] = {
      {"model 6: no maintenance notices, the short report", "cmd-mono6.ppd",
       "usb://Tarsel/Mono?serial=1", kMonoOn + kOff, 0},
      {"model 9: maintenance notices, the long report", "cmd-mono9.ppd",
       "usb://Tarsel/Mono?serial=1", kMaintenanceOn + kMonoOn + kMaintenanceOff + kOff, 1},
      // Over IPP the filter uses SNMP: no PJL blocks, and the job ends with
      // the empty PJL block a network queue needs.
      {"model 9 over IPP", "cmd-mono9.ppd", "ipp://printer.local/ipp/print", kUel + "@PJL\n" + kUel,
       0},
  };
  for (const Case& c : cases) {
    SimRun sim = RunCommands(talking, "reportlevels\n", c.ppd, c.uri);
    EXPECT_EQ(sim.result.exitStatus, 0) << c.what << sim.result.err;
    EXPECT_EQ(sim.printer, c.printer) << c.what << sim.log;
    const std::size_t attr = Find(sim.result.err, "ATTR: marker-");
    ASSERT_NE(attr, std::string::npos) << c.what << sim.result.err;
    const std::size_t state = Find(sim.result.err, "STATE: none\n", attr);
    ASSERT_NE(state, std::string::npos) << c.what;
    int reads = 0;
    for (std::size_t at = state;
         (at = Find(sim.result.err, "cupsBackChannelRead 64 bytes", at)) != std::string::npos;
         ++at) {
      ++reads;
    }
    EXPECT_EQ(reads, c.backChannelReadsAfterState) << c.what << sim.result.err;
  }
}

TEST(CommandFilter, ReportLevelsOfColourModels) {
  // Colour models: the printer is asked for its code set and language but
  // not for its status at once, models 4 and 3 report no maintenance data,
  // and the report names the four toners.
  const std::string colourOn = kUel +
                               "@PJL\n@PJL DINQUIRE STRINGCODESET\r\n@PJL INQUIRE LANG\r\n@PJL "
                               "USTATUS DEVICE=ON \n" +
                               kUel;
  for (const char* ppd : {"cmd-color4.ppd", "cmd-color3.ppd"}) {
    SimRun sim = RunCommands("bidi 1\n", "ReportLevels\n", ppd);
    EXPECT_EQ(sim.result.exitStatus, 0) << ppd << sim.result.err;
    EXPECT_EQ(sim.printer, colourOn + kOff) << ppd << sim.log;
    const std::size_t colors = Find(sim.result.err, "marker-colors=");
    ASSERT_NE(colors, std::string::npos) << ppd << sim.result.err;
    const std::string line =
        sim.result.err.substr(colors, sim.result.err.find(' ', colors) - colors);
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 3) << ppd << line;
    EXPECT_NE(sim.result.err.find("STATE: none\n", colors), std::string::npos) << ppd;
  }
}

TEST(CommandFilter, StatusMessageWritesItsDiagnostics) {
  struct Case {
    const char* line;
    const char* ppd;
    const char* diagnostic;
  } cases[] = {
      // The front cover has a key of the empty text.
      {"StatusMessage 40021\n", "cmd-mono6.ppd", "DEBUG: \n"},
      {"statusmessage 40022\n", "cmd-mono6-keywords.ppd", "DEBUG: media-jam-warning\n"},
  };
  for (const Case& c : cases) {
    SimRun sim = RunCommands("bidi 0\n", c.line, c.ppd);
    EXPECT_EQ(sim.result.exitStatus, 0);
    EXPECT_EQ(sim.printer, "");
    EXPECT_NE(Find(sim.result.err, c.diagnostic), std::string::npos) << c.line << sim.result.err;
  }
}

TEST(CommandFilter, NetworkQueuesInSnmpModeGetAnEmptyJob) {
  const std::string empty = kUel + "@PJL\n" + kUel;
  struct Case {
    const char* scenario;
    const char* uri;
    std::string printer;
  } cases[] = {
      {"bidi 0\n", "lpd://printer.local/queue", empty},
      {"bidi 0\n", "dnssd://Tarsel._ipp._tcp.local/", empty},
      {"bidi 0\n", "socket://printer.local", ""},
      {"bidi 1\n", "usb://Tarsel/Mono?serial=1", ""},
  };
  for (const Case& c : cases) {
    SimRun sim = RunCommands(c.scenario, "Frobnicate\n", "cmd-mono6.ppd", c.uri);
    EXPECT_EQ(sim.result.exitStatus, 0) << c.uri;
    EXPECT_EQ(sim.printer, c.printer) << c.uri << sim.result.err << sim.log;
  }
}

TEST(CommandFilter, PjlUtilitiesRunInPjlModeOnly) {
  struct Case {
    const char* scenario;
    bool run;
  } cases[] = {{"bidi 1\ninquire COPIES 2\n", true}, {"bidi 0\ninquire COPIES 2\n", false}};
  for (const Case& c : cases) {
    const std::string out = TempDir() + "/answers/copies.txt";
    SimRun sim = RunCommands(c.scenario,
                             "PJLWrite -PJLCommand=\"@PJL SET COPIES=2\"\n"
                             "pjlbidirectional -PJLCommand=\"@PJL INQUIRE COPIES\" -TimeOut=\"2\" "
                             "-OutputPath=\"" +
                                 out + "\"\n",
                             "cmd-mono6.ppd");
    EXPECT_EQ(sim.result.exitStatus, 0) << c.scenario << sim.result.err;
    if (c.run) {
      EXPECT_EQ(sim.printer, kUel + "@PJL\n@PJL SET COPIES=2\n" + kUel + kUel +
                                 "@PJL\n@PJL INQUIRE COPIES\n" + kUel)
          << sim.log;
      EXPECT_EQ(ReadFile(out), "@PJL INQUIRE COPIES\r\n2\r\n") << sim.log;
    } else {
      EXPECT_EQ(sim.printer, "");
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

TEST(CommandFilter, ArgumentsAndTheCommandFile) {
  const std::string file = TempFile("# maintenance\nclean\n", ".cmd");
  std::vector<std::string> five = FilterArgs();
  std::vector<std::string> six = five;
  six.push_back(file);
  std::vector<std::string> seven = six;
  seven.push_back("extra");
  std::vector<std::string> missing = five;
  missing.push_back("/nonexistent/commands.cmd");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitStatus;
    std::string err;  // a line standard error holds
  } cases[] = {
      {"three arguments",
       {"1", "alice", "job"},
       1,
       "ERROR: Need arguments: job-id user title copies options [file]\n"},
      {"seven arguments", seven, 1,
       "ERROR: Need arguments: job-id user title copies options [file]\n"},
      {"a command file that cannot be opened", missing, 1, "ERROR: Unable to open command file\n"},
      {"the command file named", six, 0, "INFO: \n"},
  };
  for (const Case& c : cases) {
    RunOptions run;
    run.program = BinPath("commandtovesk");
    run.args = c.args;
    run.env = {{"PPD", FixturePath("commandfilter/cmd-mono6.ppd")}, {"DEVICE_URI", "usb://x"}};
    run.channels = false;
    run.timeoutSeconds = 20;
    RunResult r = RunProgram(run);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.what << r.err;
    EXPECT_NE(Find(r.err, c.err), std::string::npos) << c.what << r.err;
    if (c.exitStatus == 0) {
      EXPECT_EQ(Show(r.out), Block("@PJL EXECUTE NORMALPURGE=ALL\r\n")) << c.what;
    } else {
      EXPECT_EQ(r.out, "") << c.what;
    }
  }
}

TEST(CommandFilter, FailedWritesFailTheJob) {
  for (bool closed : {true, false}) {
    RunOptions run;
    run.program = BinPath("commandtovesk");
    run.args = FilterArgs();
    run.input = "Clean\nPrintSelfTestPage\n";
    run.env = {{"PPD", FixturePath("commandfilter/cmd-mono6.ppd")}, {"DEVICE_URI", "usb://x"}};
    run.channels = false;
    run.closeStdout = closed;
    run.stdoutReaderGone = !closed;
    run.timeoutSeconds = 20;
    RunResult r = RunProgram(run);
    EXPECT_EQ(r.exitStatus, 1) << closed << r.err;
    EXPECT_NE(Find(r.err, "ERROR: "), std::string::npos) << closed << r.err;
    // No further command was started.
    EXPECT_EQ(Find(r.err, "PAGE: "), std::string::npos) << closed << r.err;
  }
}
