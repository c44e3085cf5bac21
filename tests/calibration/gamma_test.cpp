// Gamma tables against the single-precision reference tables that
// tests/fixtures/calibration/gamma_oracle.py works out (numpy float32), and
// the documented edge cases of the three ways to the knots.
#include "calibration/gamma.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace {

using calibration::CorrectSpline;
using Readings = std::array<uint16_t, 11>;
using Table = std::array<uint8_t, 256>;

// Both names are relative and reach the tests through testsupport::FixturePath: the script that
// computes the reference tables, and its committed output.
const char* const kOracle = "calibration/gamma_oracle.py";
const char* const kOracleTables = "calibration/gamma_tables.txt";

// Sends "alder" and "birch" to their own builders and any other name to
// QxMakeGammaTableNoCalculateModel, which is the only one that gets modelType. Entry size 1 and a
// count of 256 fill the whole Table. The zero start shows up as zeros wherever a refused argument
// leaves the table unwritten.
Table Gamma(const std::string& variant, int modelType, const Readings& P, const Readings& Q, int s,
            int c, int m) {
  Table t{};
  if (variant == "alder")
    calibration::QxMakeGammaTableAlder(P.data(), Q.data(), t.data(), 1, 256, s, c, m);
  else if (variant == "birch")
    calibration::QxMakeGammaTableBirch(P.data(), Q.data(), t.data(), 1, 256, s, c, m);
  else
    calibration::QxMakeGammaTableNoCalculateModel(P.data(), Q.data(), t.data(), 1, 256, s, c, m,
                                                  modelType);
  return t;
}

// Model type 4 is passed only to satisfy Gamma; the alder branch never reads it.
Table Alder(const Readings& P, const Readings& Q, int s, int c, int m) {
  return Gamma("alder", 4, P, Q, s, c, m);
}

// One reference line, parsed. `line` keeps its first 120 characters so a failure can name the
// case.
struct OracleCase {
  std::string line;
  std::string variant;
  int modelType, s, c, m;
  Readings P, Q;
  Table expected;
};

// Each line holds, in order: variant, model type, series, colour and mode, then 11 P readings, 11
// Q readings and the 256 expected entries. Blank lines and lines starting with '#' are skipped.
std::vector<OracleCase> ReadOracleTables() {
  std::vector<OracleCase> cases;
  std::ifstream in(testsupport::FixturePath(kOracleTables));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    OracleCase k;
    k.line = line.substr(0, 120);
    fields >> k.variant >> k.modelType >> k.s >> k.c >> k.m;
    for (auto& v : k.P) fields >> v;
    for (auto& v : k.Q) fields >> v;
    for (auto& v : k.expected) {
      int e = -1;
      fields >> e;
      v = static_cast<uint8_t>(e);
    }
    // Stream failure sticks once set, so one check after all the fields catches a short or
    // unreadable line anywhere in it. Such a case is still pushed and compared.
    if (!fields) ADD_FAILURE() << "unreadable reference line: " << k.line;
    cases.push_back(k);
  }
  return cases;
}

// Every table of the reference set, byte for byte: computed knots (spread
// readings, factors, G = 0, G tiny but not 0 of either sign, negative
// normalised values, random readings), direct knots and straight lines.
TEST(GammaTable, MatchesTheSinglePrecisionReference) {
  std::vector<OracleCase> cases = ReadOracleTables();
  // A missing fixture gives an empty stream and zero cases, and the loop below would then pass
  // with nothing checked. The lower bound turns that into a failure.
  ASSERT_GE(cases.size(), 30u);
  for (const OracleCase& k : cases) {
    Table got = Gamma(k.variant, k.modelType, k.P, k.Q, k.s, k.c, k.m);
    // Only the first differing entry of each case is reported, so one bad table adds one message,
    // not up to 256.
    for (int j = 0; j < 256; ++j) {
      if (got[j] != k.expected[j]) {
        ADD_FAILURE() << k.line << "...\n  entry " << j << ": " << int(got[j]) << ", reference "
                      << int(k.expected[j]);
        break;
      }
    }
  }
}

// The committed reference tables are what the script gives (when Debian's
// numpy is there to run it).
TEST(GammaTable, ReferenceTablesAreTheScriptsOutput) {
  // Skipped, not failed, when python3 or numpy is absent. The probe only imports numpy.
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << python;
  testsupport::RunOptions probe;
  probe.program = python;
  probe.args = {"-c", "import numpy"};
  probe.channels = false;
  if (testsupport::RunProgram(probe).exitStatus != 0) GTEST_SKIP() << "no numpy (python3-numpy)";
  testsupport::RunOptions run;
  run.program = python;
  run.args = {testsupport::FixturePath(kOracle)};
  run.channels = false;
  run.timeoutSeconds = 120;
  testsupport::RunResult r = testsupport::RunProgram(run);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The script's whole standard output must match the committed file. Wrapping == in EXPECT_TRUE
  // keeps gtest from printing both long texts on a mismatch.
  EXPECT_TRUE(r.out == testsupport::ReadFile(testsupport::FixturePath(kOracleTables)))
      << "gamma_tables.txt is not the output of gamma_oracle.py";
}

// Straight-line knots of cyan with the Cedar targets (142) are 0, 14, 28, 43,
// 57, 71, 85, 99, 114, 128, 142: the same table as those direct readings.
TEST(GammaTable, StraightLineKnotsOfCyan) {
  // Cyan's target 142 at tenths, rounded: 14.2 -> 14, 42.6 -> 43, 113.6 -> 114. Element 0 is 255
  // in the sets named as direct here and 3 in notDirect.
  const Readings line = {255, 14, 28, 43, 57, 71, 85, 99, 114, 128, 142};
  const Readings other = {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Readings notDirect = {3, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  for (int m : {0, 3}) {
    Table straight = Alder(other, notDirect, 0, 0, m);
    EXPECT_EQ(straight, Alder(line, other, 0, 0, m)) << "mode " << m;
    // The series picks which of P and Q is read. Swapping the two sets along with the series must
    // therefore give the same table.
    EXPECT_EQ(straight, Alder(notDirect, other, 1, 0, m)) << "mode " << m;
  }

  Table mode0 = Alder(other, notDirect, 0, 0, 0);
  EXPECT_EQ(mode0[0], 0);
  EXPECT_EQ(mode0[255], 255);
  // Mode 0 is close to identity: ends exact, every other entry within 2 levels.
  for (int j = 1; j < 255; ++j) EXPECT_LE(std::abs(mode0[j] - j), 2) << "entry " << j;

  Table mode3 = Alder(other, notDirect, 0, 0, 3);
  EXPECT_EQ(mode3[0], 0);
  // Mode 3 rises to about 180 and never falls.
  EXPECT_NEAR(mode3[255], 180, 2);
  for (int j = 1; j < 256; ++j) EXPECT_LE(mode3[j - 1], mode3[j]) << "entry " << j;
}

// Knots that are all 0, from direct zero readings and from G = 0.
TEST(GammaTable, FlatResponse) {
  const Readings zeroDirect = {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Readings gZeroP = {100, 1, 2, 3, 4, 5, 0, 255, 0, 0, 0};  // A[0] = 100
  const Readings gZeroQ = {7, 9, 9, 9, 9, 9, 0, 100, 0, 0, 0};    // B[0] = SQ = 100
  // Both routes to all-zero knots must give one pattern for each of the four colours. Mode 3: 0,
  // then 255 everywhere. Mode 0: 255 for 1..203, 1 for 204..254, and 255 at 255.
  for (const auto& [P, Q] : {std::pair{zeroDirect, zeroDirect}, std::pair{gZeroP, gZeroQ}}) {
    for (int c = 0; c < 4; ++c) {
      Table m3 = Alder(P, Q, 0, c, 3);
      EXPECT_EQ(m3[0], 0);
      for (int j = 1; j < 256; ++j)
        ASSERT_EQ(m3[j], 255) << "mode 3 colour " << c << " entry " << j;
      Table m0 = Alder(P, Q, 0, c, 0);
      EXPECT_EQ(m0[0], 0);
      for (int j = 1; j <= 203; ++j)
        ASSERT_EQ(m0[j], 255) << "mode 0 colour " << c << " entry " << j;
      for (int j = 204; j <= 254; ++j)
        ASSERT_EQ(m0[j], 1) << "mode 0 colour " << c << " entry " << j;
      EXPECT_EQ(m0[255], 255);
    }
  }
}

// Direct readings: only the series' own readings 1 to 10 count.
TEST(GammaTable, DirectReadingsAreTheSeriesOwn) {
  // `own` counts when it sits in the series' slot: P for series 0, Q for series 1. Changing the
  // other set leaves the table as it was. Moving `own` to the unread slot changes the table.
  const Readings own = {255, 12, 30, 45, 60, 78, 95, 110, 122, 133, 141};
  const Readings otherA = {255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Readings otherB = {255, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200};
  for (int m : {0, 3}) {
    Table fromP = Alder(own, otherA, 0, 1, m);
    EXPECT_EQ(fromP, Alder(own, otherB, 0, 1, m));
    EXPECT_EQ(fromP, Alder(otherA, own, 1, 1, m));
    EXPECT_NE(fromP, Alder(otherB, own, 0, 1, m));
  }
}

// Model type 9 draws its straight line from the Cedar2 targets (cyan 130)
// and only its target maximum from the Rowan ones (cyan 120).
TEST(GammaTable, Type9LineAndTargetMaximum) {
  // Cedar2's line is 13 per step up to 130, Rowan's 12 per step up to 120.
  const Readings line130 = {255, 13, 26, 39, 52, 65, 78, 91, 104, 117, 130};
  const Readings line120 = {255, 12, 24, 36, 48, 60, 72, 84, 96, 108, 120};
  const Readings direct = {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Readings notDirect = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  for (int m : {0, 3}) {
    Table type9 = Gamma("nocalc", 9, direct, notDirect, 0, 0, m);
    EXPECT_EQ(type9, Gamma("nocalc", 9, line130, direct, 0, 0, m)) << "mode " << m;
    EXPECT_NE(type9, Gamma("nocalc", 9, line120, direct, 0, 0, m)) << "mode " << m;
    EXPECT_NE(type9, Gamma("nocalc", 7, direct, notDirect, 0, 0, m)) << "mode " << m;
    EXPECT_EQ(Gamma("nocalc", 7, direct, notDirect, 0, 0, m),
              Gamma("nocalc", 8, direct, notDirect, 0, 0, m));
  }
  // The line to 70 % of W: 84 of Rowan's 120 against 91 of Cedar2's 130.
  Table rowan = Gamma("nocalc", 9, line130, direct, 0, 0, 3);
  // Types 7 and 9 share the same line130 readings, so only the target maximum differs between the
  // two tables.
  Table cedar2 = Gamma("nocalc", 7, line130, direct, 0, 0, 3);
  EXPECT_LT(rowan[255], cedar2[255]);
}

TEST(GammaTable, EntrySizesCountsAndRefusedArguments) {
  const Readings P = {60, 70, 90, 120, 160, 210, 1, 44, 95, 0, 0};
  const Readings Q = {40, 205, 210, 200, 190, 185, 1, 0, 105, 0, 0};
  Table bytes = Gamma("birch", 5, P, Q, 1, 2, 0);

  // Entry size 2 writes 16-bit entries holding the byte table's values. The 0xBEEF sentinel at
  // index 256 shows that exactly 256 are written.
  std::array<uint16_t, 257> wide;
  wide.fill(0xBEEF);
  calibration::QxMakeGammaTableBirch(P.data(), Q.data(), wide.data(), 2, 256, 1, 2, 0);
  for (int j = 0; j < 256; ++j) ASSERT_EQ(wide[j], bytes[j]) << "entry " << j;
  EXPECT_EQ(wide[256], 0xBEEF);

  std::array<uint8_t, 300> some;
  some.fill(0xAA);
  // A count of 10 writes the first 10 entries of the full table. A count of 300 still stops at
  // 256, so some[256] keeps 0xAA.
  calibration::QxMakeGammaTableBirch(P.data(), Q.data(), some.data(), 1, 10, 1, 2, 0);
  EXPECT_TRUE(std::equal(some.begin(), some.begin() + 10, bytes.begin()));
  EXPECT_EQ(some[10], 0xAA);
  calibration::QxMakeGammaTableBirch(P.data(), Q.data(), some.data(), 1, 300, 1, 2, 0);
  EXPECT_EQ(some[256], 0xAA);

  struct Refused {
    const uint16_t* p;
    const uint16_t* q;
    int entrySize, s, c, m;
  };
  // Each case is refused and writes nothing: null P or Q, entry size 4, series outside 0..1,
  // colour outside 0..3, or mode 1. Checking the first and last bytes shows neither end was
  // touched.
  for (const Refused& r :
       {Refused{nullptr, Q.data(), 1, 0, 0, 0}, Refused{P.data(), nullptr, 1, 0, 0, 0},
        Refused{P.data(), Q.data(), 4, 0, 0, 0}, Refused{P.data(), Q.data(), 1, 2, 0, 0},
        Refused{P.data(), Q.data(), 1, -1, 0, 0}, Refused{P.data(), Q.data(), 1, 0, 4, 0},
        Refused{P.data(), Q.data(), 1, 0, -1, 0}, Refused{P.data(), Q.data(), 1, 0, 0, 1}}) {
    some.fill(0xAA);
    calibration::QxMakeGammaTableAlder(r.p, r.q, some.data(), r.entrySize, 256, r.s, r.c, r.m);
    EXPECT_EQ(some[0], 0xAA);
    EXPECT_EQ(some[255], 0xAA);
  }
}

// The spline goes through every knot that falls on an input level (x = 0,
// 51, 102, 153, 204, 255), reproduces a straight line, and stays in 0..255.
TEST(CorrectSpline, KnotsLinesAndRange) {
  // Eleven knots spaced 25.5 apart. Only the even ones land on whole input levels (0, 51, ...,
  // 255), so only those can be checked exactly.
  const float bumpy[11] = {0, 40, 10, 90, 30, 140, 60, 200, 120, 255, 180};
  float S[256];
  CorrectSpline(bumpy, S, 256);
  for (int k = 0; k <= 5; ++k) EXPECT_EQ(S[51 * k], bumpy[2 * k]) << "x " << 51 * k;
  for (float v : S) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 255.0f);
  }

  float line[11];
  for (int i = 0; i < 11; ++i) line[i] = 20.0f * static_cast<float>(i);
  // A knot line of 0..200 must give the straight line x * 200 / 255; for example x = 51 gives 40.
  CorrectSpline(line, S, 256);
  for (int x = 0; x < 256; ++x) EXPECT_NEAR(S[x], x * 200.0 / 255.0, 1e-3) << "x " << x;

  // The count limits the output: with a count of 3, few[3] keeps its -1.
  float few[4] = {-1, -1, -1, -1};
  CorrectSpline(line, few, 3);
  EXPECT_EQ(few[3], -1.0f);
}

}  // namespace
