// The simulator as a program: it runs a stand-in filter (simpeer) as CUPS
// runs a filter and answers it over descriptors 3 and 4 as its scenario says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempFile;

// Everything one printersim run leaves behind; log and saved are read from files in the run's own
// temporary folder.
struct SimRun {
  testsupport::RunResult result;
  std::string log;    // the simulator's log
  std::string saved;  // the printer data it received (--save)
  std::string peer;   // what simpeer reported (its standard error)
};

// The command line is the log and save options, any extra options, the scenario file, "--", then
// simpeer and its steps.
SimRun RunSim(const std::string& scenario, const std::vector<std::string>& steps,
              const std::vector<std::string>& options = {},
              const std::map<std::string, std::string>& env = {}) {
  std::string dir = testsupport::TempDir();
  testsupport::RunOptions run;
  run.program = testsupport::BinPath("printersim");
  run.args = {"--log", dir + "/log", "--save", dir + "/saved"};
  run.args.insert(run.args.end(), options.begin(), options.end());
  run.args.push_back(TempFile(scenario, ".scn"));
  run.args.push_back("--");
  run.args.push_back(SIMPEER_PATH);
  run.args.insert(run.args.end(), steps.begin(), steps.end());
  run.env = env;
  run.channels = false;
  run.timeoutSeconds = 30;
  SimRun r;
  r.result = testsupport::RunProgram(run);
  r.log = ReadFile(dir + "/log");
  r.saved = ReadFile(dir + "/saved");
  r.peer = r.result.err;
  return r;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Backslash text for simpeer's write step, which expands \e to the escape byte.
const std::string kUel = "\\e%-12345X";
// An object the scenarios below answer from the status code, with no snmp entry of its own.
const std::string kStatusOid = "1.3.6.1.4.1.7461.2.3.9.4.2.1.5.5.6.0";

TEST(PrintersimRun, StartsTheFilterAsCupsDoes) {
  std::string input = TempFile("raster bytes");
  std::string sideFile = TempFile("");
  SimRun r =
      RunSim("env DEVICE_URI=usb://Tarsel/Selda\nenv SOFTWARE=CUPS/1.0\n",
             {"fds", "env", "DEVICE_URI", "env", "SOFTWARE", "env", "PPD", "stdin", "exit", "7"},
             {"--input", input}, {{"SOFTWARE", "CUPS/2.4.2"}, {"PPD", "/x.ppd"}});
  // The filter's exit code becomes printersim's.
  EXPECT_EQ(r.result.exitStatus, 7);
  // 3 a non-blocking pipe, 4 a non-blocking socket, nothing above.
  EXPECT_TRUE(Has(r.peer, "fd 3 pipe nonblocking\nfd 4 socket nonblocking\nenv")) << r.peer;
  EXPECT_FALSE(Has(r.peer, "fd 5"));
  EXPECT_FALSE(Has(r.peer, "fd 1 pipe nonblocking")) << "standard output blocks as CUPS's does";
  // The scenario's variables only where the environment has none.
  EXPECT_TRUE(Has(r.peer, "env DEVICE_URI \"usb://Tarsel/Selda\""));
  // The caller's SOFTWARE wins over the scenario's env line. PPD, set only by the caller, still
  // reaches the filter.
  EXPECT_TRUE(Has(r.peer, "env SOFTWARE \"CUPS/2.4.2\""));
  EXPECT_TRUE(Has(r.peer, "env PPD \"/x.ppd\""));
  // --input gives the file to the filter as its stdin.
  EXPECT_TRUE(Has(r.peer, "stdin \"raster bytes\""));
  EXPECT_TRUE(Has(r.log, "exit 7"));

  SimRun other =
      RunSim("", {"fds"}, {"--back-channel", "closed", "--side-channel", "file:" + sideFile});
  EXPECT_FALSE(Has(other.peer, "fd 3")) << other.peer;
  EXPECT_TRUE(Has(other.peer, "fd 4 file")) << other.peer;
  SimRun blocking =
      RunSim("", {"fds"}, {"--back-channel", "blocking-pipe", "--side-channel", "blocking-socket"});
  EXPECT_TRUE(Has(blocking.peer, "fd 3 pipe\nfd 4 socket\n")) << blocking.peer;
}

TEST(PrintersimRun, PassesOnTheFiltersEnd) {
  EXPECT_EQ(RunSim("", {"exit", "0"}).result.exitStatus, 0);
  EXPECT_EQ(RunSim("", {"exit", "3"}).result.exitStatus, 3);
  SimRun term = RunSim("signal at=20 TERM\n", {"sleep", "5000"});
  // The TERM at 20 ends the filter's sleep; printersim passes it on as 128 plus the signal number.
  EXPECT_EQ(term.result.exitStatus, 128 + SIGTERM);
  EXPECT_TRUE(Has(term.log, "signal TERM (line 1)"));
  // The 3-second bound shows the signal, not the sleep's end, ended the run.
  EXPECT_LT(term.result.seconds, 3);
}

TEST(PrintersimRun, RefusesBadScenariosAndCommandLines) {
  SimRun bad = RunSim("bidi 1\nstatus x\n", {"exit", "0"});
  // 125 is printersim's own failure, and the message names the scenario line.
  EXPECT_EQ(bad.result.exitStatus, 125);
  EXPECT_TRUE(Has(bad.peer, "line 2: not a status code")) << bad.peer;
  testsupport::RunOptions run;
  run.program = testsupport::BinPath("printersim");
  run.args = {TempFile(""), SIMPEER_PATH};  // no "--"
  // Without "--" the command line is refused, also with 125.
  EXPECT_EQ(testsupport::RunProgram(run).exitStatus, 125);
  run.args = {TempFile(""), "--", "/nonexistent/filter"};
  // A filter that cannot be run gives 127.
  EXPECT_EQ(testsupport::RunProgram(run).exitStatus, 127);
}

TEST(PrintersimRun, AnswersLibcupsSideChannelRequests) {
  SimRun r = RunSim(
      "bidi 1\n"
      "status 40021 \"PAPER JAM\"\n"
      "snmp 1.3.6.1.2.1.43.5.1.1.2.1 2\n"
      "snmp 1.3.6.1.4.1.7461.2.3.9.4.2.1.5.5.8.0 hex:A1000219645300010"
      "2FF\n"
      "snmp 1.3.6.1.4.1.7461.2.4.3.99.3.2.10 hex:0A0B\n"
      "snmp 1.3.6.1.4.1.7461.2.4.3.99.3.2.9 \"nine\"\n"
      "snmp 1.3.6.1.4.1.7461.2.4.3.99.4 \"beyond the subtree\"\n",
      {"bidi",
       "1.0",
       "snmp",
       "1.3.6.1.2.1.43.5.1.1.2.1",
       "1.0",
       "snmp",
       kStatusOid,
       "1.0",
       "snmp",
       "1.3.6.1.2.1.43.16.5.1.2.1.1",
       "1.0",
       "snmp",
       "1.3.6.1.4.1.7461.2.3.9.4.2.1.5.5.8.0",
       "1.0",
       "snmp",
       "1.2.3",
       "1.0",
       "walk",
       ".1.3.6.1.4.1.7461.2.4.3.99.3.2",
       "1.0"});
  EXPECT_EQ(r.result.exitStatus, 0);
  // One line per step, in step order. A hex: value arrives as raw bytes and an object without an
  // entry gets NO_RESPONSE. The walk lists .9 before .10 and stops at the subtree's end, leaving
  // out the object beyond it.
  EXPECT_EQ(r.peer,
            "bidi OK 1 \"\\x01\"\n"
            "snmp OK \"2\"\n"
            "snmp OK \"40021\"\n"
            "snmp OK \"PAPER JAM\"\n"
            "snmp OK \"\\xa1\\x00\\x02\\x19dS\\x00\\x01\\x02\\xff\"\n"
            "snmp NO_RESPONSE \"\"\n"
            "walk \".1.3.6.1.4.1.7461.2.4.3.99.3.2.9\" \"nine\"\n"
            "walk \".1.3.6.1.4.1.7461.2.4.3.99.3.2.10\" \"\\n\\x0b\"\n"
            "walk-end OK\n");
  EXPECT_TRUE(Has(r.log, "sc-request GET_BIDI\n"));
  EXPECT_TRUE(Has(r.log, "sc-answer SNMP_GET OK oid=\"." + kStatusOid + "\" value=\"40021\""));
}

TEST(PrintersimRun, LateAnswersStayInTheChannel) {
  // The first answer comes after the request gave up; libcups then takes it
  // for the answer to the next request.
  SimRun late = RunSim("snmp 1.1 count=1 delay=150 LATE\nsnmp 1.2 SECOND\n",
                       {"snmp", "1.1", "0.05", "sleep", "200", "snmp", "1.2", "1.0"});
  // The timed-out LATE answer stays in the socket, and the next get reads it although it asked for
  // 1.2.
  EXPECT_EQ(late.peer, "snmp TIMEOUT \"\"\nsnmp OK \"LATE\"\n");
  // Held and joined answers reach the filter in one read.
  SimRun joined = RunSim("snmp 1.1 join FIRST\nsnmp 1.2 as=9.9 SECOND\n",
                         {"sc-send", "SNMP_GET", "1.1\\0", "side", "100", "sc-send", "SNMP_GET",
                          "1.2\\0", "side", "100"});
  // A single side-read returns both encoded messages, showing that join held FIRST until SECOND
  // was written.
  EXPECT_EQ(joined.peer,
            "side-read \"\\x06\\x01\\x00\\n.1.1\\x00FIRST\\x06\\x01\\x00\\n9.9\\x00SECOND\"\n");
  // An answer that never comes.
  SimRun none = RunSim("bidi none\n", {"bidi", "0.1"});
  EXPECT_EQ(none.peer, "bidi TIMEOUT\n");
  EXPECT_TRUE(Has(none.log, "sc-answer none (line 1)"));
}

TEST(PrintersimRun, EchoesAndAnswersPjlWithFormFeeds) {
  SimRun r = RunSim(
      "status 10001 READY\nstatus at=300 40021 \"PAPER JAM\"\ninquire STRINGCODESET HPUTF8\n"
      "inquire LANG ENGLISH\n"
      "notice \"INFOMAINTE=\\\"A1,0,0,32,64\\\"\"\n",
      {"write",
       kUel +
           "@PJL\\n@PJL DINQUIRE STRINGCODESET\\r\\n@PJL INQUIRE LANG\\r\\n@PJL INFO STATUS\\n"
           "@PJL USTATUS DEVICE=ON \\n" +
           kUel,
       "back", "100", "back", "400", "write",
       kUel + "@PJL\\n@PJL SET NOTIFYQXMAINTENANCE=ON\\n" + kUel, "back", "100"});
  EXPECT_EQ(r.result.exitStatus, 0);
  // The three inquiry replies arrive in one back read. The jam at 300 is reported because USTATUS
  // is on by then, and the notice follows the second write that switches notices on.
  EXPECT_EQ(
      r.peer,
      "back \"@PJL DINQUIRE STRINGCODESET\\r\\nHPUTF8\\r\\n\\f"
      "@PJL INQUIRE LANG\\r\\nENGLISH\\r\\n\\f"
      "@PJL INFO STATUS\\r\\nCODE=10001\\r\\nDISPLAY=\\\"READY\\\"\\r\\nONLINE=TRUE\\r\\n\\f\"\n"
      "back \"@PJL USTATUS DEVICE\\r\\nCODE=40021\\r\\nDISPLAY=\\\"PAPER "
      "JAM\\\"\\r\\nONLINE=FALSE\\r\\n\\f\"\n"
      "back \"@PJL INFO QXMAINTENANCE\\r\\nINFOMAINTE=\\\"A1,0,0,32,64\\\"\\r\\n\\f\"\n");
  // The log shows every PJL line the printer received.
  EXPECT_TRUE(Has(r.log, "pjl \"@PJL USTATUS DEVICE=ON \"\n"));
  EXPECT_TRUE(Has(r.log, "pjl \"@PJL SET NOTIFYQXMAINTENANCE=ON\"\n"));
  EXPECT_TRUE(Has(r.log, "ustatus on"));
}

TEST(PrintersimRun, PanelTextsGoOutInThePrintersCodePage) {
  SimRun r = RunSim("codepage SHIFT_JIS\nstatus 40021 \"用紙詰まり\"\nustatus-initial\n",
                    {"snmp", "1.3.6.1.2.1.43.16.5.1.2.1.1", "1.0", "write",
                     kUel + "@PJL\\n@PJL USTATUS DEVICE=ON \\n" + kUel, "back", "100"});
  // The panel text as the peer prints it, bytes escaped; the same bytes appear in the SNMP answer
  // and in DISPLAY.
  const std::string sjis = "\\x97p\\x8e\\x86\\x8bl\\x82\\xdc\\x82\\xe8";
  EXPECT_EQ(r.peer, "snmp OK \"" + sjis + "\"\nback \"@PJL USTATUS DEVICE\\r\\nCODE=40021\\r\\n" +
                        "DISPLAY=\\\"" + sjis + "\\\"\\r\\nONLINE=FALSE\\r\\n\\f\"\n");
}

TEST(PrintersimRun, StallsLikeAJammedPrinterAndKeepsWhatItReceived) {
  // Stops after 1000 bytes for 150 ms, then takes the rest.
  SimRun paused = RunSim("stall bytes=1000 for=150\n", {"write", "AB", "fill", "300000"});
  EXPECT_EQ(paused.result.exitStatus, 0);
  // Nothing is lost across the stall: the two written bytes, then 300000 fill bytes.
  EXPECT_EQ(paused.saved, "AB" + std::string(300000, '.'));
  EXPECT_TRUE(Has(paused.log, "stall at 1000 bytes until")) << paused.log;
  EXPECT_TRUE(Has(paused.log, "resume at 1000 bytes"));
  // The run takes at least the 0.15-second stall.
  EXPECT_GE(paused.result.seconds, 0.15);

  // Stops for good: what the filter still had to say is never read.
  SimRun jammed = RunSim("stall bytes=1000\nsignal at=100 TERM\n", {"fill", "300000", "exit", "0"});
  EXPECT_EQ(jammed.result.exitStatus, 128 + SIGTERM);
  // Only the bytes read before the endless stall are saved.
  EXPECT_EQ(jammed.saved.size(), 1000u);
  EXPECT_TRUE(Has(jammed.log, "stall at 1000 bytes for good"));
  EXPECT_TRUE(Has(jammed.log, "printer data not read: "));

  // A cancel that lets the printer read again drains the pipe.
  SimRun drained =
      RunSim("stall bytes=1000\nsignal at=100 TERM resume\n", {"fill", "300000", "exit", "0"});
  EXPECT_EQ(drained.result.exitStatus, 128 + SIGTERM);
  // After the resume the printer reads past the 1000 bytes where it stalled.
  EXPECT_GT(drained.saved.size(), 1000u);

  // Without an end the filter is killed at the timeout.
  SimRun timedOut = RunSim("stall at=0\n", {"fill", "300000"}, {"--timeout", "1"});
  // stall at=0 never reads, and no signal ends the run, so --timeout 1 kills the filter with
  // SIGKILL.
  EXPECT_EQ(timedOut.result.exitStatus, 128 + SIGKILL);
  EXPECT_TRUE(Has(timedOut.log, "timeout: killing the filter"));
  EXPECT_EQ(timedOut.saved, "");
}

}  // namespace
