// Raster jobs that a hostile or unlucky spooler sends: pages taller than the
// buffers were once sized for, impossible header values, bodies that end
// early, endless page counts, and peers that stall while the filter waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "tests/page/jobstream.h"
#include "tools/jobdecode/jobdecode.h"

using namespace testsupport;
using namespace pagetest;

namespace {

const char* const kFilters[] = {"rastertoorvik", "rastertoselda", "rastertoteklo"};
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
const std::string kTrailerEnd = "@PJL EOJ NAME=\"job\"\n\x1b%-12345X";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

RunResult RunJob(const std::string& filter, const std::string& input,
                 const std::string& options = "",
                 const std::string& ppd = FixturePath("gray.ppd")) {
  RunOptions run;
  run.program = BinPath(filter);
  run.args = FilterArgs(options);
  run.input = input;
  run.env["PPD"] = ppd;
  run.timeoutSeconds = 120;
  return RunProgram(run);
}

jobdecode::Job Decode(const std::string& out) {
  try {
    return jobdecode::DecodeJob(
        std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  } catch (const jobdecode::DecodeError& e) {
    ADD_FAILURE() << e.what();
    return {};
  }
}

// A page of `n` times the same small raster page.
std::string Repeated(const Page& page, long n) {
  const std::string one = WriteRaster({page});
  const std::string body = one.substr(4);
  std::string stream = one.substr(0, 4);
  stream.reserve(4 + body.size() * static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) stream += body;
  return stream;
}

}  // namespace

TEST(HostileRaster, Tall1BitPagesPrintWholeWithAnyResolutionSetting) {
  // US Legal at 1200 dpi with the expanding resolution asked for (1-bit pages
  // are never expanded), and a narrow page taller than 16383 rows.
  struct Case {
    unsigned width, height;
    const char* options;
  } cases[] = {{10200, 16800, "QXResolution=300x600dpi"},
               {8, 20000, "QXResolution=300x600dpi"},
               {8, 20000, ""}};
  const std::string model8 = GrayPpd(8);
  for (const Case& c : cases) {
    cups_page_header2_t h = MakeHeader(c.width, c.height, 1, 1200);
    h.PageSize[0] = 612;  // Letter: no left margin command
    h.PageSize[1] = 1008;
    Page page = MakePage(h, [](unsigned x, unsigned y) { return (x + y) % 97 == 0 ? 1 : 0; });
    const std::string input = WriteRaster({page});
    for (const char* filter : kFilters) {
      std::string ppd =
          std::strcmp(filter, "rastertoorvik") == 0 ? model8 : FixturePath("gray.ppd");
      RunResult r = RunJob(filter, input, c.options, ppd);
      ASSERT_EQ(r.exitStatus, 0) << filter << " " << c.width << "x" << c.height << "\n" << r.err;
      jobdecode::Job job = Decode(r.out);
      ASSERT_EQ(job.pages.size(), 1u) << filter;
      EXPECT_EQ(job.pages[0].rows, static_cast<int>(c.height)) << filter;
      // Every row comes back as it went in.
      const long used = (c.width + 7) / 8;
      const jobdecode::Page& out = job.pages[0];
      bool same = true;
      for (unsigned y = 0; y < c.height && same; ++y)
        same = std::memcmp(out.bits.data() + static_cast<std::size_t>(y) * out.widthBytes,
                           page.pixels.data() + static_cast<std::size_t>(y) * h.cupsBytesPerLine,
                           static_cast<std::size_t>(used)) == 0;
      EXPECT_TRUE(same) << filter << " " << c.width << "x" << c.height;
    }
  }
}

TEST(HostileRaster, CopiesAboveTheSpoolerLimitAreRefused) {
  // Driver duplex (1200 dpi across, duplex) repeats uncollated copies itself.
  struct Case {
    unsigned copies;
    bool refused;
  } cases[] = {{0, false}, {9999, false}, {10000, true}, {2147483647u, true}, {4294967295u, true}};
  for (const Case& c : cases) {
    cups_page_header2_t h = MakeHeader(16, 4, 8, 1200);
    h.Duplex = CUPS_TRUE;
    h.NumCopies = c.copies;
    Page page = MakePage(h, [](unsigned x, unsigned) { return x < 8 ? 255 : 0; });
    RunResult r = RunJob("rastertoselda", WriteRaster({page, page}));
    EXPECT_EQ(r.exitStatus, c.refused ? 1 : 0) << c.copies << "\n" << r.err;
    EXPECT_EQ(r.err.find("ERROR: Too many copies") != std::string::npos, c.refused) << r.err;
    EXPECT_TRUE(EndsWith(r.out, kTrailerEnd)) << c.copies;
    JobStream job = ParseJob(r.out);
    ASSERT_TRUE(job.ok) << job.error;
    if (c.refused) {
      EXPECT_TRUE(job.pages.empty()) << c.copies;
    } else if (c.copies == 9999) {
      EXPECT_EQ(job.pages.size(), 2u * 9999) << c.copies;
    }
  }
}

TEST(HostileRaster, PageCountsPastSixteenBitsNeitherWrapNorBeginTheJobAgain) {
  cups_page_header2_t h = MakeHeader(4, 1, 1, 600);
  const long pages = 65537;
  RunResult r = RunJob("rastertoselda", Repeated(WhitePage(h), pages));
  ASSERT_EQ(r.exitStatus, 0) << r.err.substr(0, 300);
  EXPECT_NE(r.err.find("PAGE: 32768\n"), std::string::npos);
  EXPECT_NE(r.err.find("PAGE: 65537\n"), std::string::npos);
  EXPECT_EQ(r.err.find("PAGE: -"), std::string::npos);
  // One job header for the whole job.
  std::size_t headers = 0;
  for (std::size_t at = r.out.find("@PJL JOB"); at != std::string::npos;
       at = r.out.find("@PJL JOB", at + 1))
    ++headers;
  EXPECT_EQ(headers, 1u);
  EXPECT_TRUE(EndsWith(r.out, kTrailerEnd));
}

TEST(HostileRaster, HeaderFieldsOutsideTheirEnumsAreReadAsIntegers) {
  cups_page_header2_t h = MakeHeader(64, 8, 8, 600);
  Page page = MakePage(h, [](unsigned x, unsigned) { return x < 32 ? 255 : 0; });
  RunResult plain = RunJob("rastertoselda", WriteRaster({page}));
  ASSERT_EQ(plain.exitStatus, 0);

  // Any duplex value but 1 is simplex; Tumble only matters with duplex.
  Page odd = page;
  const unsigned duplex = 7, tumble = 0x80000000u;
  std::memcpy(&odd.header.Duplex, &duplex, sizeof duplex);
  std::memcpy(&odd.header.Tumble, &tumble, sizeof tumble);
  RunResult r = RunJob("rastertoselda", WriteRaster({odd}));
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find("\x1b&l0S"), std::string::npos);
  EXPECT_EQ(Decode(r.out).pages.size(), 1u);

  Page space = page;
  const unsigned colorSpace = 999;
  std::memcpy(&space.header.cupsColorSpace, &colorSpace, sizeof colorSpace);
  r = RunJob("rastertoselda", WriteRaster({space}));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("ERROR: Unsupported color space"), std::string::npos) << r.err;
}

TEST(HostileRaster, ShortBodiesOfHugePagesCostLittleMemory) {
  // 2.8 KB of raster whose header declares a huge page: the widest page the
  // row blocks accept (26215 pixels), and wider ones, which are refused from
  // their header alone.
  struct Case {
    unsigned width, height, bits;
    const char* error;
  } cases[] = {{26215, 32767, 8, "ERROR: Page 1 is incomplete"},
               {26215, 32767, 1, "ERROR: Page 1 is incomplete"},
               {32767, 32767, 8, "ERROR: Page too wide"},
               {30000, 30000, 8, "ERROR: Page too wide"},
               {30000, 30000, 1, "ERROR: Page too wide"}};
  for (const Case& c : cases) {
    cups_page_header2_t h = MakeHeader(c.width, c.height, c.bits, 600);
    Page page{h, std::vector<unsigned char>(1000, 0x55)};
    const std::string input = WriteRaster({page});
    ASSERT_LT(input.size(), 3000u);
    for (const char* filter : kFilters) {
      RunResult r = RunJob(filter, input);
      EXPECT_EQ(r.exitStatus, 1) << filter << " " << c.bits << "\n" << r.err;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      // Nothing of the page reaches the printer: a whole job without pages.
      EXPECT_TRUE(Decode(r.out).pages.empty()) << filter << " " << c.width << "x" << c.height;
      // AddressSanitizer maps shadow memory for every allocation, whatever is touched.
      if (!kSanitized) {
        EXPECT_LT(r.maxRssKb, 64 * 1024) << filter << " " << c.width << " " << c.bits << "-bit";
      }
    }
  }
}

TEST(HostileRaster, CancelTakesEffectWhileTheSpoolerOrThePrinterStalls) {
  // A noisy page makes more printer data than a pipe and the filter's buffer
  // hold together.
  cups_page_header2_t h = MakeHeader(2400, 1600, 8, 600);
  Page page = MakePage(h, [](unsigned x, unsigned y) {
    return static_cast<unsigned char>((x * 7919u + y * 104729u) % 251);
  });
  const std::string whole = WriteRaster({page, page});
  struct Case {
    const char* what;
    std::string input;
    bool printerStalls;
    bool begun;
  } cases[] = {
      {"spooler stalls inside page 1", whole.substr(0, whole.size() / 4), false, true},
      {"spooler stalls before any page", std::string(), false, false},
      {"spooler stalls between pages", whole.substr(0, (whole.size() + 4) / 2), false, true},
      {"printer stalls", whole, true, true},
  };
  for (const Case& c : cases) {
    RunOptions run;
    run.program = BinPath("rastertoselda");
    run.args = FilterArgs();
    run.input = c.input;
    run.holdStdinOpen = true;
    if (c.printerStalls) run.stopReadingStdoutAfterBytes = 1;
    run.sendSigtermAfterMs = 700;
    run.env["PPD"] = FixturePath("gray.ppd");
    run.timeoutSeconds = 20;
    RunResult r = RunProgram(run);
    EXPECT_EQ(r.exitStatus, 0) << c.what << "\n" << r.err;
    EXPECT_LT(r.seconds, 0.7 + 1.0) << c.what;
    EXPECT_NE(r.err.find("STATE: none\n"), std::string::npos) << c.what;
    if (!c.begun) {
      EXPECT_TRUE(r.out.empty()) << c.what;
      continue;
    }
    // The cancel filler, then the job trailer.
    const std::string trailer = "\x1b%-12345X@PJL\n" + kTrailerEnd;
    ASSERT_TRUE(EndsWith(r.out, trailer)) << c.what;
    ASSERT_GE(r.out.size(), trailer.size() + 16384);
    EXPECT_EQ(r.out.substr(r.out.size() - trailer.size() - 16384, 16384), std::string(16384, '\0'))
        << c.what;
  }
}

TEST(HostileRaster, RasterEndingInsideAPage) {
  // Two pages cut short at a few places: a page whose rows are not all there
  // is not printed, the pages before it are, and the job fails; a stream that
  // ends between pages or inside a header ends the job normally.
  cups_page_header2_t h = MakeHeader(640, 200, 8, 600);
  Page page = MakePage(h, [](unsigned x, unsigned y) { return (x * 3 + y) % 11 < 3 ? 255 : 0; });
  const std::string whole = WriteRaster({page, page});
  const std::size_t one = (whole.size() - 4) / 2;  // header and body of one page
  struct Case {
    const char* what;
    std::size_t length;
    int exitStatus;
    std::size_t pages;
    const char* error;
  } cases[] = {
      {"inside page 1's header", 4 + 100, 0, 0, nullptr},
      {"inside page 1's rows", 4 + one / 2, 1, 0, "ERROR: Page 1 is incomplete"},
      {"one byte short of page 1", 4 + one - 1, 1, 0, "ERROR: Page 1 is incomplete"},
      {"between the pages", 4 + one, 0, 1, nullptr},
      {"inside page 2's rows", 4 + one + one / 2, 1, 1, "ERROR: Page 2 is incomplete"},
  };
  for (const Case& c : cases) {
    for (const char* filter : kFilters) {
      RunResult r = RunJob(filter, whole.substr(0, c.length));
      EXPECT_EQ(r.exitStatus, c.exitStatus) << filter << " " << c.what << "\n" << r.err;
      if (c.error) {
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << "\n" << r.err;
      }
      if (r.out.empty()) {
        EXPECT_EQ(c.pages, 0u) << filter << " " << c.what;
        continue;
      }
      EXPECT_EQ(Decode(r.out).pages.size(), c.pages) << filter << " " << c.what;
      EXPECT_TRUE(EndsWith(r.out, kTrailerEnd)) << filter << " " << c.what;
    }
  }
}
