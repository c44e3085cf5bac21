// Command jobs (application/vnd.cups-command) through the scheduler to the
// installed command filter, which cupsd runs as lp from its bundle below
// the package's root, and on to a simulated printer that answers PJL over
// the back channel (a shared USB printer). What the printer reports must
// reach the queue: its supply levels as marker attributes (ipptool) and its
// condition as a state reason (lpstat).
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/scheduler.h"
#include "tests/support/program.h"

using namespace testsupport;

namespace {

const std::string kUsbHost = "Selda._riousbprint._tcp.local";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A printer on the back channel that answers the code-set and language
// inquiries, reports a paper-low condition, and sends a toner notice (30 %
// left) and a low-level threshold (15 %) when notices are switched on.
const char kPrinter[] =
    "bidi 1\n"
    "inquire STRINGCODESET HPUTF8\n"
    "inquire LANG ENGLISH\n"
    "inquire PAGECOUNT 4242\n"
    "status 62122 \"PAPER LOW\"\n"
    "notice \"INFOMAINTE=\\\"A1,0,0,1E,64\\\"\" \"DATA=\\\"86,0,1,0F\\\"\"\n";

struct Queue {
  std::string dir, out;
  e2e::Package package;
  std::unique_ptr<e2e::Scheduler> cupsd;
};

::testing::AssertionResult Prepare(Queue* s) {
  s->dir = e2e::TestDir();
  if (auto ok = e2e::InstallPackage(s->dir + "/install", &s->package); !ok) return ok;
  s->cupsd = std::make_unique<e2e::Scheduler>(s->dir + "/cups");
  s->cupsd->UsePackage(s->package);
  if (auto ok = s->cupsd->Start(); !ok) return ok;
  s->out = e2e::WritableByLp(s->dir + "/out");
  const std::string scenario = s->dir + "/printer.scn";
  std::ofstream(scenario) << kPrinter;
  // Model 9: maintenance notices and the long status report.
  std::string error = s->cupsd->AddQueue("selda", e2e::SimUri(scenario, s->out, "selda", kUsbHost),
                                         s->package.Ppd("tarsel-selda-5200.ppd"));
  if (!error.empty()) return ::testing::AssertionFailure() << error;
  return ::testing::AssertionSuccess();
}

// Submits a command file and waits for the job to end.
::testing::AssertionResult RunCommands(const Queue& s, const std::string& commands) {
  const std::string file =
      s.dir + "/commands-" + std::to_string(std::hash<std::string>{}(commands));
  std::ofstream(file) << "#CUPS-COMMAND\n" << commands;
  std::string error;
  int job = s.cupsd->Submit(
      "selda", {"-U", "alice", "-o", "document-format=application/vnd.cups-command", file}, &error);
  if (job == 0) return ::testing::AssertionFailure() << error;
  e2e::JobState state = s.cupsd->WaitForJob(job, 60);
  if (state.state != IPP_JSTATE_COMPLETED)
    return ::testing::AssertionFailure()
           << "job " << job << " " << commands << ":" << state.message << "\n"
           << s.cupsd->LogExcerpt() << ReadFile(s.out + "/selda.log");
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Commands, MaintenanceCommandsAndTheSupplyReportReachPrinterAndQueue) {
  if (std::string missing = e2e::MissingPrerequisite({"/usr/bin/ipptool"}); !missing.empty())
    GTEST_SKIP() << missing;
  Queue s;
  ASSERT_TRUE(Prepare(&s));

  // Each maintenance command looks at the printer first (the status blocks)
  // and then sends its PJL after the null preamble.
  const std::string uel = "\x1b%-12345X";
  for (const auto& [command, pjl] : std::vector<std::pair<std::string, std::string>>{
           {"Clean", "@PJL EXECUTE NORMALPURGE=ALL\r\n"},
           {"PrintSelfTestPage", "@PJL EXECUTE TESTPRINT\r\n"}}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(RunCommands(s, command + "\n"));
    const std::string printed = ReadFile(s.out + "/selda.prn");
    EXPECT_TRUE(printed.starts_with(uel + "@PJL\n")) << printed.substr(0, 40);
    EXPECT_TRUE(Has(printed, "@PJL USTATUS DEVICE=ON \n"));
    EXPECT_TRUE(printed.ends_with(std::string(4096, '\0') + uel + "@PJL\n" + pjl + uel))
        << printed.substr(printed.size() > 80 ? printed.size() - 80 : 0);
    EXPECT_TRUE(
        Has(ReadFile(s.out + "/selda.log"), "pjl \"" + pjl.substr(0, pjl.size() - 2) + "\""));
  }

  ASSERT_TRUE(RunCommands(s, "ReportLevels\n"));
  const std::string printed = ReadFile(s.out + "/selda.prn");
  EXPECT_TRUE(printed.starts_with(uel + "@PJL\n@PJL SET NOTIFYQXMAINTENANCE=ON\n" + uel))
      << printed;
  EXPECT_TRUE(printed.ends_with(uel + "@PJL\n@PJL USTATUS DEVICE=OFF \n" + uel)) << printed;

  // The supply levels as IPP shows them: the toner notice's 30 % is the
  // 40 % step, with the printer's 15 % low level.
  RunOptions ipp;
  ipp.program = "/usr/bin/ipptool";
  ipp.args = std::vector<std::string>{
      "-tv", "ipp://127.0.0.1:" + std::to_string(s.cupsd->port()) + "/printers/selda",
      "/usr/share/cups/ipptool/get-printer-attributes.test"};
  ipp.channels = false;
  RunResult attrs = RunProgram(ipp);
  EXPECT_EQ(attrs.exitStatus, 0) << attrs.out << attrs.err;
  for (const char* line :
       {"marker-levels (integer) = 40", "marker-low-levels (integer) = 15",
        "marker-names (nameWithoutLanguage) = Black", "marker-types (keyword) = toner",
        "marker-colors (nameWithoutLanguage) = #000000"})
    EXPECT_TRUE(Has(attrs.out, line)) << line << "\n" << attrs.out;

  // The paper-low condition stays set on the queue after the job.
  RunResult lpstat = s.cupsd->Client("/usr/bin/lpstat", {"-l", "-p", "selda"});
  EXPECT_EQ(lpstat.exitStatus, 0) << lpstat.err;
  EXPECT_TRUE(Has(lpstat.out, "Alerts: media-low-report")) << lpstat.out;
}

TEST(Commands, PjlReadStoresTheAnswerOnlyWhereLpMayWrite) {
  if (std::string missing = e2e::MissingPrerequisite(); !missing.empty()) GTEST_SKIP() << missing;
  Queue s;
  ASSERT_TRUE(Prepare(&s));
  // The filter runs as lp: a folder of lp's takes the answer (its missing
  // subfolder made), root's folder does not.
  const std::string mine = s.out + "/pjl/answer.txt";
  const std::string rootOnly = s.dir + "/root-only";
  std::filesystem::create_directories(rootOnly);
  chmod(rootOnly.c_str(), 0755);
  auto line = [](const std::string& path) {
    return "PJLBidirectional -PJLCommand=\"@PJL INQUIRE PAGECOUNT\" -TimeOut=\"5\" "
           "-OutputPath=\"" +
           path + "\"\n";
  };
  ASSERT_TRUE(RunCommands(
      s, line(mine) + line(rootOnly + "/answer.txt") + line(rootOnly + "/sub/answer.txt")));

  EXPECT_EQ(ReadFile(mine), "@PJL INQUIRE PAGECOUNT\r\n4242\r\n");
  struct stat st {};
  ASSERT_EQ(stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "never world-writable";
  EXPECT_FALSE(std::filesystem::exists(rootOnly + "/answer.txt"));
  EXPECT_FALSE(std::filesystem::exists(rootOnly + "/sub"));
  // All three commands reached the printer.
  const std::string printed = ReadFile(s.out + "/selda.prn");
  std::size_t sent = 0;
  for (std::size_t at = 0; (at = printed.find("@PJL INQUIRE PAGECOUNT\n", at)) != std::string::npos;
       ++at)
    ++sent;
  EXPECT_EQ(sent, 3u) << printed;
}
