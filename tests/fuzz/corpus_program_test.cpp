// Every raster fuzz seed printed by the real programs, each in its own
// process as CUPS runs a filter: PPD in the environment, the options as
// argv[5], the raster on standard input. The filter may refuse a job (exit
// status 1) but must end by itself with 0 or 1: a signal, a sanitizer report
// or a hang is a fault the in-process run cannot always show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fuzz/raster_fuzz_input.h"
#include "tests/support/program.h"

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

struct Variant {
  const char* name;     // in the test name
  const char* program;  // in build/bin
};
constexpr Variant kVariants[] = {
    {"orvik", "rastertoorvik"}, {"selda", "rastertoselda"}, {"teklo", "rastertoteklo"}};

// Seeds asking for a huge number of copies may print for hours while that is
// allowed; they get less time than the others.
constexpr int kSeedSeconds = 60;
constexpr int kCopiesSeedSeconds = 20;

struct Case {
  Variant variant;
  fs::path seed;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.variant.program << " on " << c.seed.filename().string();
}

std::vector<Case> Cases() {
  std::vector<fs::path> seeds;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(TARSEL_FUZZ_CORPUS_DIR, ec))
    if (e.is_regular_file()) seeds.push_back(e.path());
  std::sort(seeds.begin(), seeds.end());
  std::vector<Case> cases;
  for (const Variant& v : kVariants)
    for (const fs::path& seed : seeds) cases.push_back({v, seed});
  return cases;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string name =
      std::string(info.param.variant.name) + "_" + info.param.seed.filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The last lines of a status stream, enough to show a sanitizer report's head.
std::string Tail(const std::string& text, std::size_t bytes = 4000) {
  return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

class CorpusProgramRun : public testing::TestWithParam<Case> {};

TEST_P(CorpusProgramRun, EndsWithStatusZeroOrOne) {
  const Case& c = GetParam();
  std::string input = ReadFile(c.seed.string());
  rasterfuzz::Job job;
  ASSERT_TRUE(rasterfuzz::DecodeInput(input, &job)) << c.seed << " is too short";

  RunOptions run;
  run.program = BinPath(c.variant.program);
  run.args = FilterArgs(job.options);
  run.env["PPD"] = FixturePath(job.ppdFixture);
  // In a sanitizer build a report must not pass for the filter's own
  // failure status 1.
  run.env["ASAN_OPTIONS"] = "abort_on_error=1";
  run.env["UBSAN_OPTIONS"] = "halt_on_error=1:abort_on_error=1:print_stacktrace=1";
  run.input = std::string(job.raster);
  const bool manyCopies = c.seed.filename().string().rfind("copies-", 0) == 0;
  run.timeoutSeconds = manyCopies ? kCopiesSeedSeconds : kSeedSeconds;

  RunResult r = RunProgram(run);
  const std::string what = std::string(c.variant.program) + " on " + c.seed.filename().string() +
                           " (PPD " + job.ppdFixture + ", options \"" + job.options + "\")";
  ASSERT_LT(r.seconds, run.timeoutSeconds)
      << what << ": still running after " << run.timeoutSeconds << " s, stopped";
  EXPECT_TRUE(r.exitStatus == 0 || r.exitStatus == 1)
      << what << ": exit status " << r.exitStatus
      << (r.exitStatus > 128 ? " (signal " + std::to_string(r.exitStatus - 128) + ")" : "") << "\n"
      << Tail(r.err);
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << "\n" << Tail(r.err);
  EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << what << "\n" << Tail(r.err);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusProgramRun, testing::ValuesIn(Cases()), CaseName);

}  // namespace
