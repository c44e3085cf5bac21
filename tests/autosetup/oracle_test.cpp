// A PPD written by CUPS's own compiler, adapted for every country row, and
// checked by CUPS's own PPD checker before and after.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/autosetup/run_autosetup.h"

using namespace testsupport;
using autosetuptest::RunAutoSetup;
using autosetuptest::SystemProgram;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// True when cupstestppd gives the file its PASS verdict. The filter programs
// are not installed where cupstestppd looks for them, so that check is off.
bool CupsAccepts(const std::string& cupstestppd, const std::string& path, std::string& report) {
  RunOptions run;
  run.program = cupstestppd;
  run.args = {"-I", "filters", path};
  RunResult r = RunProgram(run);
  report = r.out + r.err;
  return r.exitStatus == 0 && r.out.starts_with(path + ": PASS");
}

const std::string kFixture = FixturePath("autosetup/mono.ppd");

struct CountryCase {
  const char* locale;
  const char* expected;  // fixture with the whole expected output
};

const CountryCase kCountries[] = {
    {"LANG=ja_JP.UTF-8", "autosetup/mono-JP.ppd"}, {"LANG=zh_CN.UTF-8", "autosetup/mono-CN.ppd"},
    {"LANG=zh_TW.UTF-8", "autosetup/mono-TW.ppd"}, {"LANG=ko_KR.UTF-8", "autosetup/mono-KR.ppd"},
    {"LANG=de_DE.UTF-8", "autosetup/mono-DE.ppd"}, {"LANG=C", "autosetup/mono-none.ppd"},
};

// Models from defaults.drv whose default paper size some country rows delete.
const char* const kDefaultsFixtures[] = {
    "autosetup/defaults-5312.ppd", "autosetup/defaults-7312.ppd", "autosetup/defaults-5313.ppd"};

// The value of the first statement "*<key>: ...", or "" when there is none.
std::string Value(const std::string& ppd, const std::string& key) {
  for (const std::string& line : Lines(ppd)) {
    if (line.starts_with("*" + key + ": ")) return line.substr(key.size() + 3);
  }
  return "";
}

}  // namespace

TEST(AutoSetupOracle, FixtureIsWhatTheCompilerWrites) {
  std::string ppdc = SystemProgram("ppdc");
  if (ppdc.empty()) GTEST_SKIP() << "ppdc (cups-ppdc) is not installed";
  std::string dir = TempDir();
  RunOptions run;
  run.program = ppdc;
  run.args = {"-l", "en,ja,zh_CN", "-d", dir, FixturePath("autosetup/mono.drv")};
  RunResult r = RunProgram(run);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  run.args = {"-d", dir, FixturePath("autosetup/defaults.drv")};
  r = RunProgram(run);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // Comment lines carry the compiler's version and may differ.
  auto statements = [](const std::string& text) {
    std::vector<std::string> kept;
    for (std::string& line : Lines(text)) {
      if (!line.starts_with("*%")) kept.push_back(std::move(line));
    }
    return kept;
  };
  EXPECT_EQ(statements(ReadFile(dir + "/tsl5300.ppd")), statements(ReadFile(kFixture)));
  for (const char* model : {"5312", "7312", "5313"}) {
    EXPECT_EQ(
        statements(ReadFile(dir + "/tsl" + model + ".ppd")),
        statements(ReadFile(FixturePath(std::string("autosetup/defaults-") + model + ".ppd"))))
        << model;
  }
}

TEST(AutoSetupOracle, DeletedDefaultsMoveToASizeThePpdHas) {
  struct Case {
    const char* fixture;
    const char* locale;
    const char* size;    // every paper default afterwards
    const char* duplex;  // *DefaultDuplex afterwards
  };
  const Case cases[] = {
      // Default Postcard, A4 offered; no DuplexNoTumble choice, so no duplex default for model 12.
      {"autosetup/defaults-5312.ppd", "LANG=ja_JP.UTF-8", "Postcard", "None"},
      {"autosetup/defaults-5312.ppd", "LANG=zh_CN.UTF-8", "A4", "None"},
      {"autosetup/defaults-5312.ppd", "LANG=zh_TW.UTF-8", "A4", "None"},
      {"autosetup/defaults-5312.ppd", "LANG=ko_KR.UTF-8", "A4", "None"},
      {"autosetup/defaults-5312.ppd", "LANG=de_DE.UTF-8", "A4", "None"},
      {"autosetup/defaults-5312.ppd", "LANG=C", "A4", "None"},
      // Colour, default Postcard, no A4: Letter.
      {"autosetup/defaults-7312.ppd", "LANG=ja_JP.UTF-8", "Postcard", "None"},
      {"autosetup/defaults-7312.ppd", "LANG=zh_CN.UTF-8", "Letter", "None"},
      {"autosetup/defaults-7312.ppd", "LANG=zh_TW.UTF-8", "Letter", "None"},
      {"autosetup/defaults-7312.ppd", "LANG=ko_KR.UTF-8", "Letter", "None"},
      {"autosetup/defaults-7312.ppd", "LANG=de_DE.UTF-8", "Letter", "None"},
      {"autosetup/defaults-7312.ppd", "LANG=C", "Letter", "None"},
      // Default Executive, neither A4 nor Letter: Japan deletes 3x5, Executive and EnvDL, B5 is
      // left first.
      {"autosetup/defaults-5313.ppd", "LANG=ja_JP.UTF-8", "B5", "DuplexNoTumble"},
      {"autosetup/defaults-5313.ppd", "LANG=zh_CN.UTF-8", "Executive", "None"},
      {"autosetup/defaults-5313.ppd", "LANG=zh_TW.UTF-8", "Executive", "DuplexNoTumble"},
      {"autosetup/defaults-5313.ppd", "LANG=ko_KR.UTF-8", "Executive", "DuplexNoTumble"},
      {"autosetup/defaults-5313.ppd", "LANG=de_DE.UTF-8", "Executive", "DuplexNoTumble"},
      {"autosetup/defaults-5313.ppd", "LANG=C", "Executive", "DuplexNoTumble"},
  };
  for (const Case& c : cases) {
    RunResult r = RunAutoSetup(FixturePath(c.fixture), {c.locale});
    std::string what = std::string(c.fixture) + " " + c.locale;
    EXPECT_EQ(r.exitStatus, 0) << what;
    EXPECT_EQ(r.err, "") << what;
    for (const char* keyword : {"PageSize", "PageRegion", "ImageableArea", "PaperDimension"}) {
      EXPECT_EQ(Value(r.out, std::string("Default") + keyword), c.size) << what << " " << keyword;
    }
    EXPECT_EQ(Value(r.out, "DefaultDuplex"), c.duplex) << what;
  }
}

TEST(AutoSetupOracle, EveryCountryGivesItsPpd) {
  for (const CountryCase& c : kCountries) {
    RunResult r = RunAutoSetup(kFixture, {c.locale});
    EXPECT_EQ(r.exitStatus, 0) << c.locale;
    EXPECT_EQ(r.err, "") << c.locale;
    EXPECT_EQ(r.out, ReadFile(FixturePath(c.expected))) << c.locale;
  }
}

TEST(AutoSetupOracle, CupsAcceptsThePpdBeforeAndAfter) {
  std::string cupstestppd = SystemProgram("cupstestppd");
  if (cupstestppd.empty()) GTEST_SKIP() << "cupstestppd (cups-client) is not installed";
  std::vector<std::string> fixtures = {kFixture};
  for (const char* name : kDefaultsFixtures) fixtures.push_back(FixturePath(name));
  for (const std::string& fixture : fixtures) {
    std::string report;
    EXPECT_TRUE(CupsAccepts(cupstestppd, fixture, report)) << report;
    std::string crlf = TempFile(Crlf(ReadFile(fixture)), ".ppd");
    EXPECT_TRUE(CupsAccepts(cupstestppd, crlf, report)) << report;
    for (const CountryCase& c : kCountries) {
      for (const std::string& input : {fixture, crlf}) {
        RunResult r = RunAutoSetup(input, {c.locale});
        EXPECT_TRUE(CupsAccepts(cupstestppd, TempFile(r.out, ".ppd"), report))
            << c.locale << " " << fixture << (input == crlf ? " in CR LF" : "") << "\n"
            << report;
      }
    }
  }
}

TEST(AutoSetupOracle, CrLfPpdKeepsItsLineEnds) {
  std::string input = Crlf(ReadFile(kFixture));
  std::string path = TempFile(input, ".ppd");
  for (const CountryCase& c : kCountries) {
    // Lines the run kept end in CR LF as before; lines it replaced end in LF.
    std::string expected;
    for (const std::string& line : Lines(ReadFile(FixturePath(c.expected)))) {
      bool kept = input.find(line + "\r\n") != std::string::npos;
      expected += line + (kept ? "\r\n" : "\n");
    }
    expected.resize(expected.size() - 2);  // the line the output adds: LF, not CR LF
    expected += "\n";
    RunResult r = RunAutoSetup(path, {c.locale});
    EXPECT_EQ(r.out, expected) << c.locale;
    EXPECT_EQ(r.err, "") << c.locale;
  }
}

TEST(AutoSetupInput, FiftyMegabytePpd) {
  // Comment lines and long quoted values between the first line and the rest:
  // every edit walks through them and must leave them as they were.
  std::string fixture = ReadFile(kFixture);
  std::size_t firstLine = fixture.find('\n') + 1;
  std::string padding;
  padding.reserve(50u << 20);
  const std::string comment = "*% " + std::string(96, 'c') + "\n";
  const std::string valueLine = std::string(99, 'v') + "\n";
  for (int block = 0; padding.size() < (50u << 20); ++block) {
    for (int i = 0; i < 500; ++i) padding += comment;
    padding += "*QXFirmware" + std::to_string(block) + ": \"";
    for (int i = 0; i < 500; ++i) padding += valueLine;
    padding += "\"\n*End\n";
  }
  std::string input = fixture.substr(0, firstLine) + padding + fixture.substr(firstLine);
  std::string expectedSmall = ReadFile(FixturePath("autosetup/mono-JP.ppd"));
  std::string expected =
      expectedSmall.substr(0, firstLine) + padding + expectedSmall.substr(firstLine);
  padding.clear();
  padding.shrink_to_fit();
  RunResult r = RunAutoSetup(TempFile(input, ".ppd"), {"LANG=ja_JP.UTF-8"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == expected) << "output of " << r.out.size() << " bytes differs";
}
