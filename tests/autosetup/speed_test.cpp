// Run time per country row on a PPD of a few megabytes. libcups, which the
// tool asks for the model, keeps the translations of its message language in
// a list it sorts on every insertion, in time growing with the square of
// their number; the tool reads no translation and has libcups keep none.
#include <gtest/gtest.h>

#include <string>

#include "tests/autosetup/run_autosetup.h"

using namespace testsupport;
using autosetuptest::RunAutoSetup;

namespace {

struct Row {
  const char* locale;
  const char* language;  // the prefix of translations libcups would keep for it
};

const Row kRows[] = {
    {"LANG=ja_JP.UTF-8", "ja"}, {"LANG=zh_CN.UTF-8", "zh_CN"}, {"LANG=zh_TW.UTF-8", "zh_TW"},
    {"LANG=ko_KR.UTF-8", "ko"}, {"LANG=de_DE.UTF-8", "de"},    {"LANG=C", "en"},
};

// The model PPD with blocks of translations in one language after its first
// line, among them translations and constraints the edits of every row delete.
std::string TranslatedPpd(const std::string& language, std::size_t bytes) {
  std::string fixture = ReadFile(FixturePath("autosetup/mono.ppd"));
  std::size_t firstLine = fixture.find('\n') + 1;
  std::string ppd = fixture.substr(0, firstLine);
  ppd.reserve(bytes + fixture.size() + 1024);
  for (int block = 0; ppd.size() < bytes; ++block) {
    std::string n = std::to_string(block);
    for (const char* item : {"A", "B", "C", "D", "E", "F"}) {
      ppd += "*" + language + ".QXNote " + item + n + "/Note " + n + ": \"\"\n";
    }
    ppd += "*" + language + ".PageSize Executive/Executive " + n + ": \"\"\n";
    ppd += "*" + language + ".PageSize Postcard/Postcard " + n + ": \"\"\n";
    ppd += "*% Block " + n + "\n";
    ppd += "*UIConstraints: *InputSlot Manual *PageSize EnvDL\n";
  }
  return ppd + fixture.substr(firstLine);
}

}  // namespace

TEST(AutoSetupSpeed, EveryCountryRowTakesAboutTheTimeOfTheCLocale) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "timings under AddressSanitizer say nothing of the tool's own: one run of the "
                  "5 MB PPD there outlasts the runner's time limit";
#endif
  for (const Row& row : kRows) {
    std::string input = TranslatedPpd(row.language, 5u << 20);
    std::string path = TempFile(input, ".ppd");
    // The same PPD with the C locale: libcups kept none of its translations before either.
    RunResult base = RunAutoSetup(path, {"LANG=C"});
    RunResult r = RunAutoSetup(path, {row.locale});
    ASSERT_EQ(base.exitStatus, 0) << row.locale;
    EXPECT_EQ(r.exitStatus, 0) << row.locale;
    EXPECT_EQ(r.err, "") << row.locale;
    EXPECT_TRUE(r.out != input + "\n") << row.locale << ": the PPD was not adapted";
    // Linear work takes about as long in every row; the margin is generous.
    EXPECT_LT(r.seconds, 4 * base.seconds + 2)
        << row.locale << ": " << r.seconds << " s against " << base.seconds << " s with LANG=C";
  }
}
