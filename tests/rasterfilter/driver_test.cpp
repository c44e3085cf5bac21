// The raster filter's entry and page loop, run as CUPS runs it.
#include <gtest/gtest.h>

#include <span>

#include "tests/support/program.h"
#include "tests/support/raster_writer.h"
#include "tools/jobdecode/jobdecode.h"

using namespace testsupport;

namespace {

// Each entry test below runs against all three filter programs.
const char* const kFilters[] = {"rastertoorvik", "rastertoselda", "rastertoteklo"};

// An empty ppd leaves PPD out of the run's environment, which the "no PPD" case relies on.
RunOptions Filter(const std::string& name, std::vector<std::string> args, const std::string& input,
                  const std::string& ppd) {
  RunOptions run;
  run.program = BinPath(name);
  run.args = std::move(args);
  run.input = input;
  if (!ppd.empty()) run.env["PPD"] = ppd;
  return run;
}

std::string OnePageRaster() {
  return WriteRaster({WhitePage(MakeHeader(64, 8))});
}

}  // namespace

// Each bad start must exit with 1, write nothing to standard output and print its message on
// standard error.
TEST(RasterFilterEntry, RefusesBadStartsWithTheirMessages) {
  std::string ppd = FixturePath("gray.ppd");
  std::string noColorSpace = TempFile("*PPD-Adobe: \"4.3\"\n*Manufacturer: \"Tarsel\"\n", ".ppd");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string ppd;
    const char* error;
  } cases[] = {
      {"five arguments",
       {"1", "u", "t", "1"},
       "",
       ppd,
       "ERROR: Need arguments: job-id user title copies options [file]\n"},
      {"eight arguments",
       {"1", "u", "t", "1", "", "f", "g"},
       "",
       ppd,
       "ERROR: Need arguments: job-id user title copies options [file]\n"},
      {"unreadable raster file",
       {"1", "u", "t", "1", "", "/nonexistent/raster"},
       "",
       ppd,
       "ERROR: Unable to open raster file - : No such file or directory\n"},
      {"no raster stream", FilterArgs(), "this is not raster data", ppd,
       "ERROR: Opening raster file failed!\n"},
      {"no PPD", FilterArgs(), OnePageRaster(), "", "ERROR: Open PPD file Failed!\n"},
      {"PPD without DefaultColorSpace", FilterArgs(), OnePageRaster(), noColorSpace,
       "ERROR: Unknown printer model.\n"},
  };
  // Every case runs under every filter, so a message that differs in one of them shows up with its
  // filter's name.
  for (const char* filter : kFilters) {
    for (const Case& c : cases) {
      RunResult r = RunProgram(Filter(filter, c.args, c.input, c.ppd));
      EXPECT_EQ(r.exitStatus, 1) << filter << ": " << c.what;
      EXPECT_EQ(r.out, "") << filter << ": " << c.what;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << filter << ": " << c.what << "\n"
                                                        << r.err;
    }
  }
}

// A raster stream with no pages exits with 0 and writes nothing at all, no job header or trailer,
// and reports only STATE: none.
TEST(RasterFilterEntry, RasterWithoutPagesWritesNothing) {
  std::string empty = WriteRaster({});
  for (const char* filter : kFilters) {
    RunResult r = RunProgram(Filter(filter, FilterArgs(), empty, FixturePath("gray.ppd")));
    EXPECT_EQ(r.exitStatus, 0) << filter;
    EXPECT_EQ(r.out, "") << filter;
    EXPECT_EQ(r.err, "STATE: none\n") << filter;
  }
}

// A PPD with DefaultColorSpace RGB is refused as unsupported, which differs from the unknown-model
// error for a PPD that has no DefaultColorSpace.
TEST(RasterFilterEntry, RefusesNonGrayModels) {
  std::string ppd = TempFile(
      "*PPD-Adobe: \"4.3\"\n*DefaultColorSpace: RGB\n*APPrinterIconPath: \"/x/QXInk.icns\"\n",
      ".ppd");
  RunResult r = RunProgram(Filter("rastertoselda", FilterArgs(), OnePageRaster(), ppd));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("ERROR: Unsupported printer model"), std::string::npos) << r.err;
}

// Every page is announced before it is processed; a page that fails ends the
// job with status 1, and the job trailer still follows the pages sent.
TEST(RasterFilterEntry, FailedSecondPageStillEndsTheJob) {
  const Page good = WhitePage(MakeHeader(64, 8));
  // The second page is RGB, which makes that page fail under each filter.
  cups_page_header2_t rgb = MakeHeader(64, 8);
  rgb.cupsColorSpace = CUPS_CSPACE_RGB;
  rgb.cupsBitsPerPixel = 24;
  rgb.cupsBytesPerLine = 3 * 64;
  const std::string raster = WriteRaster({good, WhitePage(rgb), good});
  // The job trailer must close the output even though a page failed.
  const std::string trailer = "\x1b%-12345X@PJL\n@PJL EOJ NAME=\"job\"\n\x1b%-12345X";
  for (const char* filter : kFilters) {
    RunResult r = RunProgram(Filter(filter, FilterArgs(), raster, FixturePath("gray.ppd")));
    EXPECT_EQ(r.exitStatus, 1) << filter;
    // Page 2 is announced before it fails, and page 3 never is, so the loop stops at the failing
    // page.
    EXPECT_NE(r.err.find("PAGE: 1\nPAGE: 2\n"), std::string::npos) << filter << "\n" << r.err;
    EXPECT_EQ(r.err.find("PAGE: 3"), std::string::npos) << filter << "\n" << r.err;
    ASSERT_GE(r.out.size(), trailer.size()) << filter;
    EXPECT_EQ(r.out.substr(r.out.size() - trailer.size()), trailer) << filter;
    // Decoding the output finds only the first page, so the failed page adds nothing that decodes
    // as a page.
    jobdecode::Job job = jobdecode::DecodeJob(
        std::span(reinterpret_cast<const uint8_t*>(r.out.data()), r.out.size()));
    EXPECT_EQ(job.pages.size(), 1u) << filter;
  }
}
