// The simulated printer and backend on a clock of the test's own: what goes
// out on the back and side channels, when, and how much printer data it
// takes.
#include "tools/printersim/printer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/printersim/scenario.h"
#include "tools/printersim/text.h"
#include "tools/printersim/wire.h"

namespace printersim {
namespace {

// Side-channel command and status numbers as libcups numbers them. 5 (GET_STATE) and 2 (IO_ERROR)
// appear in the cases as bare numbers.
constexpr int kBidi = 3, kDeviceId = 4, kGet = 6, kGetNext = 7;
constexpr int kOk = 1, kTimeout = 3, kNoResponse = 4, kNotImplemented = 7;
// The universal exit language sequence that opens a PJL job.
const std::string kUel = "\x1b%-12345X";

// A scenario that does not parse fails the test with the parser's message, but is still returned,
// so the test goes on.
Scenario Parse(const std::string& text) {
  Scenario s;
  std::string error;
  EXPECT_TRUE(ParseScenario(text, &s, &error)) << error;
  return s;
}

// An SNMP answer's payload as the side channel carries it: the OID, a NUL, then the value.
std::string Snmp(std::string_view oid, std::string_view value) {
  return std::string(oid) + '\0' + std::string(value);
}

// Drives a Printer on a virtual clock. Each call names the time and advances the printer to it
// before output is read, so due events fire in the order the test chooses. Nothing here depends on
// real time.
class Sim {
 public:
  // The lambda captures `this` and touches only `log`, which is declared before `printer` and so
  // already exists when the printer logs. A Sim must stay where it was built.
  explicit Sim(const std::string& scenario)
      : printer(Parse(scenario), [this](std::int64_t ms, const std::string& t) {
          log.push_back(std::to_string(ms) + " " + t);
        }) {
    // Time 0 is the origin of every time the tests pass.
    printer.Start(0);
  }

  // Printer data at `now`; the back-channel bytes that are due at once.
  std::string Data(std::int64_t now, const std::string& bytes) {
    printer.OnPrinterData(now, bytes);
    return At(now);
  }
  // Takes and clears the back-channel bytes due by `now`; an empty string means nothing was due.
  std::string At(std::int64_t now) {
    printer.Advance(now);
    return printer.TakeBackOutput();
  }
  // Advancing right after the request produces any answer that is due at once.
  void Request(std::int64_t now, int command, const std::string& data) {
    printer.OnSideData(now, EncodeSide(command, 0, data));
    printer.Advance(now);
  }
  // The side-channel answers written at `now`, decoded.
  std::vector<SideMessage> Answers(std::int64_t now) {
    printer.Advance(now);
    SideDecoder d;
    d.Feed(printer.TakeSideOutput());
    std::vector<SideMessage> out;
    while (auto m = d.Next()) out.push_back(*m);
    // All written bytes must form whole messages; a partial message left over fails the test.
    EXPECT_EQ(d.waiting(), 0u);
    return out;
  }

  std::vector<std::string> log;
  Printer printer;
};

TEST(PrintersimPrinter, EchoesInquiriesAndAnswersWithAFormFeed) {
  struct Case {
    const char* line;
    const char* reply;
  };
  // The echo keeps the command as sent but ends it with CR LF, and only "@PJL" itself must be
  // upper case. A variable without an entry answers "?", reply entries answer other commands, and
  // noecho drops the echo. SET and USTATUS lines get no reply.
  const Case cases[] = {
      {"@PJL INQUIRE LANG\r\n", "@PJL INQUIRE LANG\r\nFRENCH\r\n\f"},
      {"@PJL DINQUIRE STRINGCODESET\r\n", "@PJL DINQUIRE STRINGCODESET\r\nHPUTF8\r\n\f"},
      {"@PJL inquire  lang\n", "@PJL inquire  lang\r\nFRENCH\r\n\f"},
      {"@pjl INQUIRE LANG\n", ""},  // "@PJL" is upper case; this is page data
      {"@PJL INQUIRE COPIES\n", "@PJL INQUIRE COPIES\r\n?\r\n\f"},
      {"@PJL INFO STATUS\n",
       "@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f"},
      {"@PJL INFO SENDLABELDATA\n", "@PJL INFO SENDLABELDATA\r\n?\r\n\f"},
      {"@PJL ECHO sync 1\n", "@PJL ECHO sync 1\r\n\f"},
      {"@PJL INFO CONFIG\n", "@PJL INFO CONFIG\r\nMEMORY=64\r\n\f"},
      {"@PJL INFO ID\n", "\"SELDA\"\r\n\f"},
      {"@PJL SET RESOLUTION = 600\n", ""},
      {"@PJL USTATUS DEVICE=ON \n", ""},
  };
  for (const Case& c : cases) {
    // A fresh Sim for each case, so one line cannot change the replies to later ones.
    Sim sim(
        "inquire LANG FRENCH\ninquire STRINGCODESET HPUTF8\n"
        "reply \"@PJL INFO CONFIG\" MEMORY=64\nreply \"@PJL INFO ID\" noecho \"\\\"SELDA\\\"\"\n");
    // Replies are compared escaped, so control bytes show in failure messages.
    EXPECT_EQ(Escape(sim.Data(0, kUel + "@PJL\n" + c.line)), Escape(c.reply)) << c.line;
  }
}

TEST(PrintersimPrinter, RepliesComeInOrderAfterTheirDelays) {
  Sim sim(
      "pjl-delay 30\ninquire LANG ENGLISH\n"
      "reply \"@PJL INFO ID\" delay=0 count=1 noecho FIRST\nreply \"@PJL INFO ID\" none\n");
  // pjl-delay makes the LANG answer due at 30. The INFO ID entry's delay=0 reply is ready at 0,
  // but replies keep the order of their requests.
  EXPECT_EQ(sim.Data(0, "@PJL INQUIRE LANG\n@PJL INFO ID\n"), "");
  // The quick reply waits for the slow one before it.
  EXPECT_EQ(sim.At(29), "");
  EXPECT_EQ(sim.At(30), "@PJL INQUIRE LANG\r\nENGLISH\r\n\fFIRST\r\n\f");
  // count=1 used up: the next entry answers nothing.
  EXPECT_EQ(sim.Data(40, "@PJL INFO ID\n"), "");
  // The "none" entry sends no answer at all, not a late one.
  EXPECT_EQ(sim.At(1000), "");
}

TEST(PrintersimPrinter, ReportsStatusChangesOnlyWhileUstatusIsOn) {
  Sim sim(
      "status 10001 READY\nstatus at=100 40021 \"PAPER JAM\"\n"
      "status at=150 40021 \"PAPER JAM\"\nstatus at=300 10001 READY\n"
      "status at=400 10006 \"TONER LOW\"\n");
  EXPECT_EQ(sim.At(100), "");  // the jam comes before reporting is on
  // Switching reporting on sends nothing here because this scenario has no ustatus-initial
  // (compare the next test).
  EXPECT_EQ(sim.Data(120, "@PJL USTATUS DEVICE=ON \n"), "");
  EXPECT_EQ(sim.At(150), "");  // the same condition again: nothing
  // The change back to READY goes out under the USTATUS DEVICE header instead of an echo.
  EXPECT_EQ(sim.At(300),
            "@PJL USTATUS DEVICE\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f");
  // INFO STATUS is answered whether or not USTATUS is on.
  EXPECT_EQ(sim.Data(350, "@PJL INFO STATUS\n"),
            "@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f");
  EXPECT_EQ(sim.Data(360, "@PJL USTATUS DEVICE=OFF \n"), "");
  EXPECT_EQ(sim.At(400), "");
  // With reporting off, the change at 400 still takes effect: code() shows it although nothing was
  // sent.
  EXPECT_EQ(sim.printer.code(), "10006");
}

TEST(PrintersimPrinter, SendsTheStatusWhenReportingStartsIfAsked) {
  Sim sim("ustatus-initial\nstatus 40021 JAM\n");
  EXPECT_EQ(sim.Data(5, "@PJL USTATUS DEVICE=ON \n"),
            "@PJL USTATUS DEVICE\r\nCODE=40021\r\nDISPLAY=\"JAM\"\r\nONLINE=FALSE\r\n\f");
}

TEST(PrintersimPrinter, SendsNoticesOnlyWhileTheyAreSwitchedOn) {
  Sim sim(
      "notice \"INFOMAINTE=\\\"A1,0,0,32,64\\\"\"\n"
      "notice at=500 \"DATA=\\\"83,0,1,28\\\"\"\n"
      "message at=50 \"@PJL USTATUS TIMED\" \"CODE=10001\"\n");
  // While notices are on, each one goes out under an INFO QXMAINTENANCE header.
  const std::string first = "@PJL INFO QXMAINTENANCE\r\nINFOMAINTE=\"A1,0,0,32,64\"\r\n\f";
  // A message entry goes out at its time without any switch.
  EXPECT_EQ(sim.At(50), "@PJL USTATUS TIMED\r\nCODE=10001\r\n\f");
  EXPECT_EQ(sim.Data(100, "@PJL SET NOTIFYQXMAINTENANCE=ON\n"), first);
  EXPECT_EQ(sim.Data(200, "@PJL SET NOTIFYQXMAINTENANCE=OFF\n"), "");
  EXPECT_EQ(sim.At(500), "");  // switched off: dropped
  EXPECT_NE(sim.log.back().find("notice not sent"), std::string::npos);
  // Every switch-on sends the notices again.
  EXPECT_EQ(sim.Data(600, "@PJL SET NOTIFYQXMAINTENANCE = ON\n"), first);
}

TEST(PrintersimPrinter, TriggersOnBytesAndPjlLines) {
  Sim sim(
      "raw bytes=10 delay=5 \"TEN\"\nraw after=\"@PJL JOB\" \"JOB\"\n"
      "raw after=\"@PJL EOJ\" every \"EOJ\"\n");
  EXPECT_EQ(sim.printer.ReadAllowance(0), 10u);  // reads stop at the count an entry waits for
  // The after= trigger matches the line even with more words after "@PJL JOB" and answers at once.
  // The 18 bytes also pass bytes=10, so TEN is due at 0 + 5.
  EXPECT_EQ(sim.Data(0, "@PJL JOB NAME=\"a\"\n"), "JOB");
  EXPECT_EQ(sim.At(4), "");
  EXPECT_EQ(sim.At(5), "TEN");
  // "every" fires the EOJ entry for each matching line, here two. The second JOB line gets
  // nothing, since that entry lacks "every".
  EXPECT_EQ(sim.Data(6, "@PJL JOB\n@PJL EOJ\n@PJL EOJ NAME=\"a\"\n"), "EOJEOJ");
}

TEST(PrintersimPrinter, StallsAndResumesReading) {
  Sim sim("stall bytes=100 for=50\nstall at=500\nsignal at=700 TERM resume\n");
  // Reads are capped at 100 bytes, where the stall starts.
  EXPECT_EQ(sim.printer.ReadAllowance(0), 100u);
  sim.Data(10, std::string(100, 'x'));
  EXPECT_EQ(sim.printer.ReadAllowance(10), 0u);
  // The stall began at 10 with for=50, so the next due time is 10 + 50 = 60.
  EXPECT_EQ(sim.printer.NextDue(10), 60);
  sim.At(60);
  // After the stall ends the allowance is effectively unlimited.
  EXPECT_GT(sim.printer.ReadAllowance(60), 1000000u);
  sim.At(500);
  // A stall with no "for" has no end of its own.
  EXPECT_TRUE(sim.printer.StalledForever());
  sim.At(700);
  // The signal's "resume" lifts the endless stall, so reading may go on.
  EXPECT_EQ(sim.printer.TakeSignals(), std::vector<int>{SIGTERM});
  EXPECT_FALSE(sim.printer.StalledForever());
  EXPECT_GT(sim.printer.ReadAllowance(700), 0u);
}

TEST(PrintersimBackend, AnswersSnmpFromEntriesAndTheStatus) {
  Sim sim(
      "status 10001 READY\nstatus at=100 40021 \"PAPER JAM\"\n"
      "snmp 1.3.6.1.2.1.43.5.1.1.2.1 2\nsnmp 1.3.6.1.2.1.43.7.1.1.4.1.2 106\n");
  const std::string status = kDefaultStatusOid, display = kDefaultDisplayOid;
  struct Case {
    std::int64_t at;
    std::string asked, oid, value;
    int status;
  };
  // A request with or without a leading dot is answered with the dotted OID. The status objects
  // follow the current status, 10001 at 0 and 40021 with its display text at 100. An unknown
  // object gets NO_RESPONSE and empty data.
  const Case cases[] = {
      {0, "1.3.6.1.2.1.43.5.1.1.2.1", ".1.3.6.1.2.1.43.5.1.1.2.1", "2", kOk},
      {0, ".1.3.6.1.2.1.43.7.1.1.4.1.2", ".1.3.6.1.2.1.43.7.1.1.4.1.2", "106", kOk},
      {0, "." + status, "." + status, "10001", kOk},
      {100, status, "." + status, "40021", kOk},
      {100, display, "." + display, "PAPER JAM", kOk},
      {100, "1.2.3", "", "", kNoResponse},
  };
  for (const Case& c : cases) {
    // SNMP_GET data is the OID followed by a NUL.
    sim.Request(c.at, kGet, c.asked + '\0');
    auto answers = sim.Answers(c.at);
    ASSERT_EQ(answers.size(), 1u) << c.asked;
    EXPECT_EQ(answers[0].command, kGet);
    EXPECT_EQ(answers[0].status, c.status);
    EXPECT_EQ(answers[0].data, c.status == kOk ? Snmp(c.oid, c.value) : "") << c.asked;
  }
}

TEST(PrintersimBackend, AnswersLateOneAfterTheOtherAndTogether) {
  Sim sim(
      "snmp 1.1 count=1 delay=300 SLOW\nsnmp 1.1 FAST\n"
      "snmp 1.2 delay=10 join HELD\nsnmp 1.3 as=1.9 OTHER\n");
  sim.Request(0, kGet, "1.1");
  // The second request comes before the first answer, which is due at 300.
  sim.Request(200, kGet, "1.1");  // asked again after the first timed out
  EXPECT_TRUE(sim.Answers(299).empty());
  // The backend answers in order: the late answer and the next one come together.
  auto both = sim.Answers(300);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].data, Snmp(".1.1", "SLOW"));
  EXPECT_EQ(both[1].data, Snmp(".1.1", "FAST"));
  // join: held back and written with the next answer, in one write.
  sim.Request(400, kGet, "1.2");
  EXPECT_TRUE(sim.Answers(410).empty());
  sim.Request(420, kGet, "1.3");
  auto joined = sim.Answers(420);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].data, Snmp(".1.2", "HELD"));
  EXPECT_EQ(joined[1].data, Snmp("1.9", "OTHER"));  // an answer naming another object
}

TEST(PrintersimBackend, ChoosesEntriesByCountAndTime) {
  Sim sim(
      "bidi count=1 none\nbidi from=100 until=200 status=IO_ERROR\nbidi 1\n"
      "sc GET_DEVICE_ID \"MFG:Tarsel;\"\nsnmp 1.5 none\nsnmp-unknown TIMEOUT\n");
  // count=1 means this first request uses up the "none" entry.
  sim.Request(0, kBidi, "");
  EXPECT_TRUE(sim.Answers(0).empty());  // the first request gets no answer
  struct Case {
    std::int64_t at;
    int command;
    std::string data;
    int status;
    std::string answer;
  };
  // from/until give a half-open window: 150 gets IO_ERROR, while 200 falls through to "bidi 1". An
  // object without an entry takes snmp-unknown's TIMEOUT.
  const Case cases[] = {
      {10, kBidi, "", kOk, "\x01"},
      {150, kBidi, "", 2, ""},  // IO_ERROR while 100 <= t < 200
      {200, kBidi, "", kOk, "\x01"},
      {200, kDeviceId, "", kOk, "MFG:Tarsel;"},
      {200, 5, "", kNotImplemented, ""},  // GET_STATE has no entry
      {200, kGet, std::string("1.6\0", 4), kTimeout, ""},
  };
  for (const Case& c : cases) {
    sim.Request(c.at, c.command, c.data);
    auto answers = sim.Answers(c.at);
    ASSERT_EQ(answers.size(), 1u) << c.at << " " << c.command;
    EXPECT_EQ(answers[0].command, c.command);
    EXPECT_EQ(answers[0].status, c.status);
    EXPECT_EQ(answers[0].data, c.answer);
  }
  // "snmp 1.5 none" gives no answer at all, unlike an object without an entry.
  sim.Request(300, kGet, "1.5");
  EXPECT_TRUE(sim.Answers(300).empty());
}

TEST(PrintersimBackend, WalksObjectsInTreeOrder) {
  Sim sim("snmp 1.4.10 TEN\nsnmp 1.4.9 NINE\nsnmp 1.4.9.1 NINE-ONE\nstatus-oids 1.7 1.8\n");
  std::vector<std::string> walked;
  std::string oid = ".1.4";
  // At most 10 steps; the first non-OK answer, after the last object, ends the walk.
  for (int i = 0; i < 10; ++i) {
    sim.Request(0, kGetNext, oid + '\0');
    auto answers = sim.Answers(0);
    ASSERT_EQ(answers.size(), 1u);
    if (answers[0].status != kOk) break;
    // The next request starts from the answer's OID, the part before the NUL.
    oid = answers[0].data.substr(0, answers[0].data.find('\0'));
    walked.push_back(oid);
  }
  EXPECT_EQ(walked, (std::vector<std::string>{".1.4.9", ".1.4.9.1", ".1.4.10", ".1.7", ".1.8"}));
}

}  // namespace
}  // namespace printersim
