// The scenario format, the quoted texts and the printer's language switch.
#include "tools/printersim/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tools/printersim/pjlscan.h"
#include "tools/printersim/text.h"

namespace printersim {
namespace {

// Parses through ParseScenario with a non-fatal check, so a parse failure is reported with its
// error text and the test goes on with whatever the scenario holds.
Scenario Parse(const std::string& text) {
  Scenario s;
  std::string error;
  EXPECT_TRUE(ParseScenario(text, &s, &error)) << error;
  return s;
}

// Escaping all 256 byte values and unescaping them again must give the same string back, so every
// byte has an escaped form that Unescape reads.
TEST(PrintersimText, EscapeAndUnescapeRoundTripEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string back, error;
  ASSERT_TRUE(Unescape(Escape(all), &back, &error)) << error;
  EXPECT_EQ(back, all);
  // The expected text shows the rules: quote and backslash get a backslash, CR, LF and FF become
  // \r \n \f, ESC becomes \e, and other control or high bytes become lowercase \xHH.
  EXPECT_EQ(Escape("A\"\\\r\n\f\x1b\x01\xff"), "A\\\"\\\\\\r\\n\\f\\e\\x01\\xff");
  // Unescape refuses \x followed by one hex digit, an unknown escape letter, and a backslash that
  // ends the text.
  EXPECT_FALSE(Unescape("\\x4", &back, &error));
  EXPECT_FALSE(Unescape("\\q", &back, &error));
  EXPECT_FALSE(Unescape("ab\\", &back, &error));
}

TEST(PrintersimText, PjlLinesAndOidsCompareNormalized) {
  // NormalizePjl upper-cases, folds runs of spaces, drops the spaces around '=' and trims trailing
  // spaces, CR and LF.
  EXPECT_EQ(NormalizePjl("@pjl set  resolution = 600 \r"), "@PJL SET RESOLUTION=600");
  EXPECT_EQ(NormalizePjl("@PJL USTATUS DEVICE=ON \n"), "@PJL USTATUS DEVICE=ON");
  // The explicit length of 8 keeps the two NUL bytes in the string; NormalizeOid removes them
  // along with the leading dot.
  EXPECT_EQ(NormalizeOid(std::string(".1.3.6\0\0", 8)), "1.3.6");
  std::int64_t v = 0;
  EXPECT_TRUE(ParseInt("-42", &v));
  EXPECT_EQ(v, -42);
  // This 19-digit value would fit in std::int64_t, yet ParseInt refuses it, so its accepted range
  // is narrower than the output type; trailing non-digits are refused too.
  EXPECT_FALSE(ParseInt("1234567890123456789", &v));
  EXPECT_FALSE(ParseInt("12a", &v));
}

// One line per directive; a '#' starts a comment, either on its own line or after a directive.
TEST(PrintersimScenario, ReadsEveryDirective) {
  Scenario s = Parse(R"(# a printer that jams for two seconds
env DEVICE_URI=usb://Tarsel/Selda   # comments may follow
codepage CP1252
status 10001 READY
status at=1000 40021 "PAPIER COINCÉ" online=TRUE
status bytes=5000 delay=20 41001
inquire STRINGCODESET HPUTF8
reply "@PJL INFO CONFIG" delay=5 count=1 noecho "A=1" "B=\"2\""
reply "@pjl info id" none
pjl-delay 3
snmp-delay 40
snmp-unknown none
message after="@PJL USTATUS DEVICE=ON" every "CODE=1"
notice "INFOMAINTE=\"A1,0,0,32,64\""
raw at=7 "CODE=4\r"
sc-raw hex:0301000101
stall bytes=100 for=250
signal after="@PJL ENTER LANGUAGE" delay=9 TERM resume
bidi 1 delay=10 count=2
sc GET_DEVICE_ID "MFG:Tarsel;" status=OK
snmp .1.3.6.1.2.1.43.5.1.1.2.1 2 as=1.2.3 join from=10 until=20
snmp 1.3.6.1.4.1.7461.2.3.9.4.2.1.5.5.8.0 hex:A100021964FF
snmp 1.9 none status=TIMEOUT
ustatus-initial
status-oids .1.2 1.3
)");
  // The env value is what follows '=', with the trailing comment and spaces removed.
  ASSERT_EQ(s.env.size(), 1u);
  EXPECT_EQ(s.env[0].second, "usb://Tarsel/Selda");
  // Only status, message, notice, raw, sc-raw, stall and signal become events, in file order,
  // which gives nine; reply, inquire, bidi, sc and snmp go elsewhere.
  ASSERT_EQ(s.events.size(), 9u);
  // The panel text goes out in the printer's code page.
  EXPECT_EQ(s.events[1].display, "PAPIER COINC\xc9");
  // at=1000 is kept as a delay counted from the start of the run.
  EXPECT_EQ(s.events[1].when.delayMs, 1000);
  EXPECT_TRUE(s.events[1].online);
  // online is false unless online=TRUE is given.
  EXPECT_FALSE(s.events[2].online);
  EXPECT_EQ(s.events[2].when.kind, Trigger::Kind::kBytes);
  EXPECT_EQ(s.events[2].when.bytes, 5000u);
  EXPECT_EQ(s.events[2].when.delayMs, 20);
  // A message's quoted text is sent with CR LF FF added after it.
  EXPECT_EQ(s.events[3].bytes, "CODE=1\r\n\f");
  EXPECT_TRUE(s.events[3].when.every);
  // A notice without a trigger follows every switch-on of the notices.
  EXPECT_EQ(s.events[4].bytes, "@PJL INFO QXMAINTENANCE\r\nINFOMAINTE=\"A1,0,0,32,64\"\r\n\f");
  // A notice with no after= option is triggered by the notify SET command, and its text gets an
  // INFO header line and a CR LF FF trailer.
  EXPECT_EQ(s.events[4].when.pjl, "@PJL SET NOTIFYQXMAINTENANCE=ON");
  // hex: gives raw bytes; the explicit length keeps the embedded NUL in the expected string.
  EXPECT_EQ(s.events[6].bytes, std::string("\x03\x01\x00\x01\x01", 5));
  EXPECT_EQ(s.events[7].forMs, 250);
  EXPECT_EQ(s.events[8].when.pjl, "@PJL ENTER LANGUAGE");
  EXPECT_TRUE(s.events[8].resume);
  EXPECT_EQ(s.inquire["STRINGCODESET"], "HPUTF8");
  // Only the two reply directives are stored here; patterns are normalized like PJL lines, so
  // "@pjl info id" matches in upper case.
  ASSERT_EQ(s.replies.size(), 2u);
  // Each quoted reply line is unescaped, so \" becomes a plain quote.
  EXPECT_EQ(s.replies[0].lines, (std::vector<std::string>{"A=1", "B=\"2\""}));
  EXPECT_FALSE(s.replies[0].echo);
  EXPECT_TRUE(s.replies[1].none);
  EXPECT_EQ(s.replies[1].pattern, "@PJL INFO ID");
  EXPECT_EQ(s.pjlDelayMs, 3);
  EXPECT_EQ(s.snmpDelayMs, 40);
  EXPECT_FALSE(s.snmpUnknownAnswered);
  // bidi, sc and the three snmp lines become answers in file order; bidi's number becomes a
  // one-byte value and the sc command name becomes its numeric code.
  ASSERT_EQ(s.answers.size(), 5u);
  EXPECT_EQ(s.answers[0].value, "\x01");
  EXPECT_EQ(s.answers[0].count, 2);
  EXPECT_EQ(s.answers[1].command, 4);
  // The OID is stored without its leading dot.
  EXPECT_EQ(s.answers[2].oid, "1.3.6.1.2.1.43.5.1.1.2.1");
  EXPECT_EQ(s.answers[2].as, "1.2.3");
  EXPECT_TRUE(s.answers[2].join);
  EXPECT_EQ(s.answers[2].untilMs, 20);
  // hex: values keep every byte, NUL included, so the length has to be given.
  EXPECT_EQ(s.answers[3].value, std::string("\xa1\x00\x02\x19\x64\xff", 6));
  EXPECT_TRUE(s.answers[4].none);
  EXPECT_TRUE(s.ustatusInitial);
  // The first OID listed by status-oids lands in statusOid, normalized.
  EXPECT_EQ(s.statusOid, "1.2");
}

// Each text must fail to parse, and its error must contain the given reason; line numbers count
// from 1 and include blank lines, as the third case shows.
TEST(PrintersimScenario, FaultsNameTheirLine) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // The two codepage cases show that panel text is converted while parsing, so a character the
  // page cannot hold fails on its own line.
  const Case cases[] = {
      {"fly away", "line 1: unknown directive"},
      {"\n\nstatus", "line 3: status needs CODE"},
      {"status 12x", "not a status code"},
      {"status at=-1 10001", "not a time"},
      {"status at=5 bytes=3 10001", "at= counts from the start"},
      {"status bytes=3 after=\"@PJL\" 10001", "bytes= and after= together"},
      {"status every 10001", "every needs after="},
      {"status 10001 READY online=maybe", "online= is TRUE or FALSE"},
      {"bidi 1 colour=red", "unknown option \"colour\""},
      {"bidi 300", "0 to 255"},
      {"bidi 1 2", "more than one value"},
      {"snmp", "needs an OID"},
      {"snmp 1.2 x status=FINE", "unknown side-channel status"},
      {"sc SNMP_GET x", "given with snmp"},
      {"sc FLY x", "unknown side-channel command"},
      {"raw \"open", "not closed"},
      {"raw \"a\"b", "text after a quoted text"},
      {"raw \"\\q\"", "unknown escape"},
      {"raw hex:ABC", "pairs of hexadecimal digits"},
      {"signal at=5 NAP", "unknown signal"},
      {"stall 5", "options only"},
      {"env NOVALUE", "NAME=VALUE"},
      {"inquire LANG", "NAME VALUE"},
      {"codepage NOSUCHPAGE\nstatus 1 X", "line 1: unknown code page"},
      {"codepage ASCII\nstatus 1 \"\xc3\xa9\"", "line 2: the panel text cannot be written"},
      {"snmp 1.2 \"x\" count=-1", "not a count"},
  };
  for (const Case& c : cases) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(ParseScenario(c.text, &s, &error)) << c.text;
    // Only a substring is matched, so the rest of each message may change without breaking this
    // check.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave: " << error;
  }
}

// Every file in the examples directory must parse; the count stops an empty directory from passing
// with no checks.
TEST(PrintersimScenario, TheExamplesParse) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(TARSEL_SOURCE_DIR) +
                                                               "/tools/printersim/examples")) {
    Scenario s;
    std::string error;
    EXPECT_TRUE(ParseScenario(testsupport::ReadFile(entry.path()), &s, &error))
        << entry.path() << ": " << error;
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

// Flattens scanner events into strings, marking language switches with "language " so kind and
// order compare in one vector.
std::vector<std::string> Lines(const std::vector<PjlEvent>& events) {
  std::vector<std::string> lines;
  for (const PjlEvent& e : events)
    lines.push_back((e.kind == PjlEvent::Kind::kLanguage ? "language " : "") + e.text);
  return lines;
}

// After ENTER LANGUAGE the data is page data until a full UEL; the cut-off "\x1b%-1234" does not
// end it, and after the final UEL the non-PJL "\x1bE" makes the rest page data too.
TEST(PrintersimPjlScanner, ReadsPjlOnlyOutsideThePageLanguage) {
  const std::string stream =
      "\x1b%-12345X@PJL\n@PJL INFO STATUS\r\n@PJL ENTER LANGUAGE = PCL\n"
      "\x1b"
      "E\n@PJL INFO STATUS\n\x1b*b1030m\x1b%-1234"  // page data: no command
      "\x1b%-12345X@PJL USTATUS DEVICE=ON \n\x1b%-12345X\x1b"
      "E@PJL INFO ID\n";  // after a UEL, data that is not PJL is page data
  // CR is stripped from line ends, but the trailing space of the USTATUS line is kept, so the
  // scanner does not normalize.
  const std::vector<std::string> expected = {"@PJL", "@PJL INFO STATUS",
                                             "@PJL ENTER LANGUAGE = PCL", "language PCL",
                                             "@PJL USTATUS DEVICE=ON "};
  PjlScanner whole;
  EXPECT_EQ(Lines(whole.Feed(stream)), expected);
  // The same lines whatever the reads the printer data arrives in.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    PjlScanner split;
    std::vector<std::string> got = Lines(split.Feed(stream.substr(0, cut)));
    for (const std::string& l : Lines(split.Feed(stream.substr(cut)))) got.push_back(l);
    EXPECT_EQ(got, expected) << "cut at " << cut;
  }
}

// A line longer than kMaxLine is cut to its first kMaxLine characters, the rest up to the newline
// is dropped, and the next line still reads normally.
TEST(PrintersimPjlScanner, KeepsTheStartOfAnOverlongLine) {
  PjlScanner scanner;
  std::string line = "@PJL COMMENT " + std::string(2 * PjlScanner::kMaxLine, 'x');
  auto events = scanner.Feed(line + "\n@PJL INFO STATUS\n");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, line.substr(0, PjlScanner::kMaxLine));
  EXPECT_EQ(events[1].text, "@PJL INFO STATUS");
}

}  // namespace
}  // namespace printersim
