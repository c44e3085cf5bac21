// A PPD of 50 MB given to each program that reads one. libcups would take
// hours over a file of that many short entries, so the programs do not give it
// a PPD with more entries than any printer's. (PPDs of that size made of
// comments and long values are adapted whole: tests/autosetup.)
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program.h"
#include "tests/support/raster_writer.h"

using namespace testsupport;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kUel = "\x1b%-12345X";

// A working PPD followed by short entries up to 50 MB, in an order libcups
// sorts slowly.
const std::string& HugePpdPath() {
  static const std::string path = [] {
    std::string ppd = ReadFile(FixturePath("commandfilter/cmd-mono6.ppd"));
    ppd.reserve(50u << 20);
    for (unsigned i = 0; ppd.size() < (50u << 20); ++i) ppd += "*Q" + std::to_string(i) + ": x\n";
    return TempFile(ppd, ".ppd");
  }();
  return path;
}

}  // namespace

TEST(PpdBounds, FiftyMegabytesOfEntriesAreNotParsed) {
  cups_page_header2_t h = MakeHeader(64, 8, 8, 600);
  const std::string raster = WriteRaster({WhitePage(h)});
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string input;
    int exitStatus;
    std::string err;  // a line of standard error
    std::string out;  // the whole of standard output
    bool unchanged;   // instead: the PPD's text with a line end
    long maxKb;       // peak memory
  } cases[] = {
      // The PPD is one that cannot be opened: no printer data.
      {"rastertoselda", FilterArgs(), raster, 1, "ERROR: Open PPD file Failed!\n", "", false,
       32 << 10},
      {"rastertoorvik", FilterArgs(), raster, 1, "ERROR: Open PPD file Failed!\n", "", false,
       32 << 10},
      // Without a model there is no status exchange; the command runs.
      {"commandtovesk", FilterArgs(), "Clean\n", 0, "",
       std::string(4096, '\0') + kUel + "@PJL\n@PJL EXECUTE NORMALPURGE=ALL\r\n" + kUel, false,
       32 << 10},
      // A PPD libcups cannot parse: the text is written unchanged (held
      // once as read and once as written).
      {"TarselAutoSetup", {"queue", HugePpdPath()}, "", 0, "", "", true, 150 << 10},
  };
  for (const Case& c : cases) {
    RunOptions run;
    run.program = BinPath(c.program);
    run.args = c.args;
    run.input = c.input;
    run.env = {{"PPD", HugePpdPath()},
               {"DEVICE_URI", "usb://Tarsel/Mono?serial=1"},
               {"SOFTWARE", "CUPS/2.4"}};
    run.timeoutSeconds = 60;
    RunResult r = RunProgram(run);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.program << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.program << "\n" << r.err;
    EXPECT_LT(r.seconds, 5.0) << c.program;
    // (Measured before this process holds the text written.)
    if (!kSanitized) {
      EXPECT_LT(r.maxRssKb, c.maxKb) << c.program;
    }
    const std::string expected = c.unchanged ? ReadFile(HugePpdPath()) + "\n" : c.out;
    EXPECT_TRUE(r.out == expected) << c.program << ": " << r.out.size() << " bytes written";
  }
}
