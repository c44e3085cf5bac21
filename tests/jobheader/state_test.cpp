// The job state that the job header sets for the pages: built once per
// variant of the filter (STATE_SUITE names the suite).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/output.h"
#include "rasterfilter/job.h"
#include "rasterfilter/jobheader.h"
#include "rasterfilter/options.h"
#include "rasterfilter/secure.h"
#include "rasterfilter/variant.h"
#include "tests/support/program.h"
#include "tests/support/raster_writer.h"

namespace {

// Closes the fixture PPD with ppdClose when BeginJob returns.
struct PpdCloser {
  void operator()(ppd_file_t* p) const { ppdClose(p); }
};

// The defaults are the plain.ppd fixture, no options, simplex, 8 bits per color and no left
// margin; each test changes only what it checks.
struct JobSetup {
  std::string ppd = "plain.ppd";
  std::string options;
  bool duplex = false;
  unsigned bitsPerColor = 8;
  unsigned leftMargin = 0;
};

// Holds the job after its header and trailer have run, with MBeginJob's return value in result.
struct Begun {
  std::unique_ptr<RasterJob> job = std::make_unique<RasterJob>();
  short result = 0;
  ppd_file_t* ppd = nullptr;  // the PPD that was handed to the header (closed by then)
};

// Runs the job header and trailer of a 63 x 10 pixel Letter page at 600 dpi,
// with the printer data going to /dev/null.
Begun BeginJob(const JobSetup& s) {
  std::unique_ptr<ppd_file_t, PpdCloser> ppd(
      ppdOpenFile(testsupport::FixturePath("jobheader/" + s.ppd).c_str()));
  EXPECT_TRUE(ppd) << s.ppd;
  // A missing fixture returns an untouched job with result 0, after the EXPECT above has already
  // failed the test.
  if (!ppd) return {};
  Begun b;
  RasterJob* job = b.job.get();
  // Static, so the pointers stored in the job stay valid after BeginJob returns.
  static char user[] = "alice";
  static char title[] = "job";
  job->gLoginUserName = user;
  job->gLogJobName = title;
  sortPaperResult(job, ppd.get());
  ParseOptions(job, s.options.c_str());
  SetThisPPD(job, ppd.get());

  // A page of 63 x 10 pixels with s.bitsPerColor bits per color at 600 dpi, on Letter paper of 612
  // x 792 points. The left margin is also given in points.
  cups_page_header2_t header = testsupport::MakeHeader(63, 10, s.bitsPerColor, 600);
  header.PageSize[0] = 612;
  header.PageSize[1] = 792;
  header.Duplex = s.duplex ? CUPS_TRUE : CUPS_FALSE;
  header.Margins[0] = s.leftMargin;

  // Stdio is flushed before descriptor 1 is swapped, so output the test has buffered reaches the
  // real stdout and not /dev/null. The saved descriptor keeps the real stdout for the restore
  // below.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  prn::ResetForTest();

  // Fields the header must reset.
  job->pageFlags = static_cast<int16_t>(0x0FFF);
  job->imageFlags = static_cast<int16_t>(0x00FF);
  // Set to 7 so that a zero afterwards proves the header cleared them.
  job->pageCount = job->printedPages = job->duplexPageNo = 7;
  b.result = MBeginJob(&header, ppd.get(), job);
  // Recorded for the identity check only; the unique_ptr closes the PPD when BeginJob returns.
  b.ppd = ppd.get();
  MEndJob(job);
  // Flushed while descriptor 1 still points to /dev/null, so none of the job's bytes reach the
  // test's output.
  prn::Flush();

  dup2(saved, STDOUT_FILENO);
  close(saved);
  FreeOptions(job);
  return b;
}

}  // namespace

// With no options, collate is 0 and pagesPerCopy is -1.
TEST(STATE_SUITE, CountersAndFlagsStartClean) {
  Begun b = BeginJob({});
  EXPECT_EQ(b.result, 0);
  EXPECT_EQ(b.job->ppd, b.ppd);
  EXPECT_EQ(b.job->pageFlags, 0);
  EXPECT_EQ(b.job->imageFlags, 0);
  EXPECT_EQ(b.job->pageCount, 0);
  EXPECT_EQ(b.job->printedPages, 0);
  EXPECT_EQ(b.job->duplexPageNo, 0);
  EXPECT_EQ(b.job->collate, 0);
  EXPECT_EQ(b.job->pagesPerCopy, -1);
}

// An odd page count in duplex is raised to the next even one, counting the blank back of the last
// sheet: 5 gives 6 and 3 gives 4. One page stays 1, simplex keeps the count, and a count that is
// not a number gives 0.
TEST(STATE_SUITE, PagesPerCopyCountsTheBackOfAnOddDuplexCopy) {
  struct Case {
    const char* pages;
    bool duplex;
    int16_t expected;
  } cases[] = {
      {"5", 1, 6}, {"3", 1, 4}, {"1", 1, 1}, {"4", 1, 4}, {"5", 0, 5}, {"2", 0, 2}, {"many", 1, 0},
  };
  for (const Case& c : cases) {
    JobSetup s;
    s.options = std::string("com.apple.print.PrintSettings.PMTotalBeginPages..n.=") + c.pages;
    s.duplex = c.duplex;
    EXPECT_EQ(BeginJob(s).job->pagesPerCopy, c.expected) << c.pages << " duplex " << c.duplex;
  }
}

// collate takes "true" in either capitalisation and nothing else. QXReverse and QXSkipBlank react
// only to upper-case ON, setting the rotate image flag and the skipBlank page flag.
TEST(STATE_SUITE, CollateReverseAndBlankSkipping) {
  struct Case {
    const char* options;
    int16_t collate;
    int16_t imageFlags;
    int16_t pageFlags;
  } cases[] = {
      {"collate=true", 1, 0, 0},    {"collate=True", 1, 0, 0}, {"collate=false", 0, 0, 0},
      {"collate=False", 0, 0, 0},   {"collate=no", 0, 0, 0},   {"collate=Off", 0, 0, 0},
      {"collate=off", 0, 0, 0},     {"collate=0", 0, 0, 0},    {"QXReverse=ON", 0, rotate, 0},
      {"QXReverse=OFF", 0, 0, 0},   {"QXReverse=on", 0, 0, 0}, {"QXSkipBlank=ON", 0, 0, skipBlank},
      {"QXSkipBlank=OFF", 0, 0, 0},
  };
  for (const Case& c : cases) {
    JobSetup s;
    s.options = c.options;
    Begun b = BeginJob(s);
    EXPECT_EQ(b.job->collate, c.collate) << c.options;
    EXPECT_EQ(b.job->imageFlags, c.imageFlags) << c.options;
    EXPECT_EQ(b.job->pageFlags, c.pageFlags) << c.options;
  }
}

// expandRows and expandWidth are 20 and 128 in every case, whether or not an expansion bit is set.
// lineWidth, lineCount, resolution and the margin take the doubled values only when an expansion
// bit is set and the page has 8 bits per color.
TEST(STATE_SUITE, ResolutionDecidesExpansionGeometryAndMargin) {
  constexpr int16_t none = 0;
  struct Case {
    const char* ppd;
    const char* resolution;
    unsigned bitsPerColor;
    int16_t variantB, variantA;  // expansion bits
  } cases[] = {
      {"plain.ppd", "", 8, none, none},
      {"plain.ppd", "600dpi", 8, none, none},
      {"plain.ppd", "300dpi", 8, none, none},
      {"plain.ppd", "2400x600dpi", 8, none, none},
      {"plain.ppd", "300x600dpi", 8, expandBefore, none},
      {"model8.ppd", "300x600dpi", 8, expandAfter, expandAfter},
      {"plain.ppd", "1200dpi", 8, expandBefore, none},
      {"model8.ppd", "1200dpi", 8, expandAfter, none},
      // A 1-bit page is not expanded, so its rows and margin stay at 600 dpi.
      {"plain.ppd", "300x600dpi", 1, expandBefore, none},
  };
  for (const Case& c : cases) {
    JobSetup s;
    s.ppd = c.ppd;
    // An empty resolution sends no QXResolution option at all.
    if (*c.resolution) s.options = std::string("QXResolution=") + c.resolution;
    s.bitsPerColor = c.bitsPerColor;
    s.leftMargin = 12;
    Begun b = BeginJob(s);
    int16_t bits = kVariantA ? c.variantA : c.variantB;
    std::string what =
        std::string(c.ppd) + " " + c.resolution + " " + std::to_string(c.bitsPerColor) + " bit";
    EXPECT_EQ(b.job->imageFlags & (expandAfter | expandBefore), bits) << what;
    EXPECT_EQ(b.job->pageRows, 10) << what;
    EXPECT_EQ(b.job->pageWidth, 63) << what;
    EXPECT_EQ(b.job->expandRows, 20) << what;
    EXPECT_EQ(b.job->expandWidth, 128) << what;
    EXPECT_EQ(b.job->leftMargin, 12) << what;
    bool expanded = bits != 0 && c.bitsPerColor == 8;
    EXPECT_EQ(b.job->lineWidth, expanded ? 128 : 63) << what;
    EXPECT_EQ(b.job->lineCount, expanded ? 20 : 10) << what;
    EXPECT_EQ(b.job->resolution, expanded ? 1200 : 600) << what;
    // 12 points at 600 dpi: 100 pixels less the printer's 80 give 3 bytes;
    // at 1200 dpi 200 less 160 give 5.
    EXPECT_EQ(b.job->margins[0], expanded ? 5 : 3) << what;
    // Both margin entries hold the same byte count.
    EXPECT_EQ(b.job->margins[1], b.job->margins[0]) << what;
  }
}

// Fields come out without padding zeros, so day 5, hour 9, minute 3 and second 7 each stay one
// digit.
TEST(STATE_SUITE, PrintLogDateHasNoLeadingZeros) {
  std::tm monday = {};
  monday.tm_year = 2015 - 1900;
  monday.tm_mon = 0;
  monday.tm_mday = 5;
  monday.tm_wday = 1;
  monday.tm_hour = 9;
  monday.tm_min = 3;
  monday.tm_sec = 7;
  EXPECT_EQ(PrintLogDate(monday), "Mon,5 Jan 2015 9:3:7");
  // Dates across a year at shifting times, against the C library's own names.
  for (std::time_t t = 1420070400; t < 1420070400 + 365 * 86400; t += 86400 + 3661) {
    std::tm utc = {};
    gmtime_r(&t, &utc);
    char expected[64];
    // The "-" flag of glibc's strftime drops the leading zero, giving the same shape as the fixed
    // example above.
    std::strftime(expected, sizeof expected, "%a,%-d %b %Y %-H:%-M:%-S", &utc);
    EXPECT_EQ(PrintLogDate(utc), expected);
  }
}
