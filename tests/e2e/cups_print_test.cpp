// Prints through a private CUPS scheduler the way a user's job reaches the
// printer: lpadmin makes a queue with the demo PPD, lp sends a raster job,
// cupsd runs rastertoselda and writes what it prints to a file device.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>

#include "tests/e2e/scheduler.h"
#include "tests/support/program.h"
#include "tests/support/raster_writer.h"
#include "tools/jobdecode/jobdecode.h"

using namespace testsupport;

namespace {

// Letter at 600 dpi with the demo PPD's 12-point imageable-area margins.
constexpr unsigned kWidth = 5100, kHeight = 6600;
constexpr long kRowBytes = (kWidth + 7) / 8;
// 12 points at 600 dpi is 100 pixels, less the printer's own 80: 3 bytes.
constexpr int kMarginBytes = 3;

struct Rect {
  unsigned x0, y0, x1, y1;  // half-open
  bool Holds(unsigned x, unsigned y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Edges off byte boundaries and one rectangle touching the right edge.
const std::vector<std::vector<Rect>> kPages = {
    {{301, 205, 2999, 1403}, {3500, 3000, 4501, 6001}, {4000, 100, kWidth, 133}},
    {{0, 0, kWidth, 9}, {1001, 2001, 1009, 6600}, {2222, 4444, 4333, 5555}},
};

bool Black(const std::vector<Rect>& rects, unsigned x, unsigned y) {
  for (const Rect& r : rects)
    if (r.Holds(x, y)) return true;
  return false;
}

// The packed 1-bit rows a page should come back as (1 = black).
std::vector<uint8_t> Bits(const std::vector<Rect>& rects) {
  std::vector<uint8_t> bits(static_cast<std::size_t>(kRowBytes) * kHeight, 0);
  for (const Rect& r : rects)
    for (unsigned y = r.y0; y < r.y1; ++y)
      for (unsigned x = r.x0; x < r.x1; ++x)
        bits[y * kRowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return bits;
}

Page LetterPage(const std::vector<Rect>& rects) {
  cups_page_header2_t h = MakeHeader(kWidth, kHeight, 8, 600);
  h.PageSize[0] = 612;
  h.PageSize[1] = 792;
  h.Margins[0] = h.Margins[1] = 12;
  h.ImagingBoundingBox[0] = h.ImagingBoundingBox[1] = 12;
  h.ImagingBoundingBox[2] = 600;
  h.ImagingBoundingBox[3] = 780;
  return MakePage(
      h, [&](unsigned x, unsigned y) -> unsigned char { return Black(rects, x, y) ? 255 : 0; });
}

bool HasLine(const jobdecode::Job& job, const std::string& line) {
  return std::find(job.pjl.begin(), job.pjl.end(), line) != job.pjl.end();
}

}  // namespace

TEST(CupsPrint, RasterJobGoesThroughTheSchedulerAndTheFilter) {
  if (std::string missing = e2e::MissingPrerequisite(); !missing.empty()) GTEST_SKIP() << missing;

  const std::string dir = e2e::TestDir();
  e2e::Scheduler cupsd(dir);
  cupsd.AddFilter(BinPath("rastertoselda"));
  ASSERT_TRUE(cupsd.Start());

  // A file device: no backend answers the side channel, so the filter waits
  // out its 5-second request and prints without a status exchange.
  const std::string output = dir + "/out.prn";
  ASSERT_EQ(cupsd.AddQueue("tarsel", "file://" + output,
                           std::string(TARSEL_SOURCE_DIR) + "/resources/ppd/tarsel-selda.ppd"),
            "");

  const std::string raster = dir + "/job.ras";
  {
    std::vector<Page> pages;
    for (const auto& rects : kPages) pages.push_back(LetterPage(rects));
    std::ofstream(raster, std::ios::binary) << WriteRaster(pages);
  }
  const std::string user = "alice", title = "Quarterly report";
  std::string error;
  int jobId = cupsd.Submit(
      "tarsel",
      {"-U", user, "-t", title, "-o", "document-format=application/vnd.cups-raster", raster},
      &error);
  ASSERT_GT(jobId, 0) << error;
  e2e::JobState job = cupsd.WaitForJob(jobId, 45);
  ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << "job " << jobId << ":" << job.message << "\n"
                                             << cupsd.LogExcerpt();
  cupsd.Stop();

  const std::string stream = ReadFile(output);
  ASSERT_TRUE(stream.starts_with("\x1b%-12345X@PJL\n")) << stream.substr(0, 64);
  EXPECT_TRUE(stream.ends_with("\x1b%-12345X@PJL\n@PJL EOJ NAME=\"" + title + "\"\n\x1b%-12345X"));

  jobdecode::Options options;
  options.marginBytes = kMarginBytes;
  jobdecode::Job decoded;
  try {
    decoded = jobdecode::DecodeJob(
        std::span(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()), options);
  } catch (const jobdecode::DecodeError& e) {
    FAIL() << e.what();
  }
  EXPECT_TRUE(HasLine(decoded, "@PJL SET USERNAME=\"" + user + "\""));
  EXPECT_TRUE(HasLine(decoded, "@PJL SET LOGINUSER=\"" + user + "\""));
  EXPECT_TRUE(HasLine(decoded, "@PJL SET JOBNAME=\"" + title + "\""));
  EXPECT_TRUE(HasLine(decoded, "@PJL JOB NAME=\"" + title + "\""));
  EXPECT_TRUE(HasLine(decoded, "@PJL SET PAPER = LETTER"));
  ASSERT_EQ(decoded.pages.size(), kPages.size());
  for (std::size_t i = 0; i < kPages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const jobdecode::Page& page = decoded.pages[i];
    EXPECT_EQ(page.widthBytes, kRowBytes);
    EXPECT_EQ(page.rows, kHeight);
    EXPECT_TRUE(page.bits == Bits(kPages[i]));
  }
}
