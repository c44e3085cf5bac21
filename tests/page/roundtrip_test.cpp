// Round trips through the job-stream decoder, which shares no code with the
// filter: what goes in as black comes back as black, bit for bit.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/page/jobstream.h"
#include "tools/jobdecode/jobdecode.h"

using namespace testsupport;
using namespace pagetest;

namespace {

// Bytes the encoder sends of each row (the padding to 4 bytes is never sent).
long RowBytes(long width) {
  // Rounds up to whole bytes: width 61 gives 8 and width 1001 gives 126.
  return (width + 7) / 8;
}

cups_page_header2_t LetterHeader(unsigned width, unsigned height, unsigned bits,
                                 unsigned dpi = 600) {
  cups_page_header2_t h = MakeHeader(width, height, bits, dpi);
  h.PageSize[0] = 612;  // Letter: no left margin command
  h.PageSize[1] = 792;
  return h;
}

// The packed 1-bit rows a page should come back as.
std::vector<uint8_t> Bits(unsigned width, unsigned height,
                          const std::function<bool(unsigned, unsigned)>& black) {
  long stride = RowBytes(width);
  // Rows are RowBytes wide with no padding to 4, and bits past the width stay 0.
  std::vector<uint8_t> bits(static_cast<std::size_t>(stride) * height, 0);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      if (black(x, y)) bits[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return bits;
}

jobdecode::Job Decode(const RunResult& r) {
  return jobdecode::DecodeJob(
      std::span(reinterpret_cast<const uint8_t*>(r.out.data()), r.out.size()));
}

bool Noise(unsigned x, unsigned y) {
  // A deterministic bit per pixel, so every run and every filter see the same page.
  unsigned v = (x + 1) * 2654435761u ^ (y + 7) * 2246822519u;
  v ^= v >> 15;
  return (v * 668265263u >> 29) & 1;
}

}  // namespace

TEST(RoundTrip, OneBitAndBlackWhitePagesComeBackBitForBit) {
  for (unsigned bits : {1u, 8u}) {
    for (unsigned width : {61u, 64u, 100u, 203u, 1001u}) {
      // 8-bit pages only at widths divisible by 4, which here means 64 and 100.
      if (bits == 8 && width % 4) continue;
      const unsigned height = 300;
      cups_page_header2_t h = LetterHeader(width, height, bits);
      auto black = [&](unsigned x, unsigned y) {
        // Row 140 and the last column are always black, so the last, partly filled byte of each
        // row carries set bits.
        return Noise(x, y) || y == 140 || x == width - 1;
      };
      Page page = MakePage(h, [&](unsigned x, unsigned y) -> unsigned char {
        return black(x, y) ? (bits == 8 ? 255 : 1) : 0;
      });
      for (const char* filter : {"rastertoselda", "rastertoteklo", "rastertoorvik"}) {
        for (bool turned : {false, true}) {
          RunResult r = RunFilter(filter, {page}, turned ? "QXReverse=ON" : "");
          ASSERT_EQ(r.exitStatus, 0) << r.err;
          jobdecode::Job job = Decode(r);
          ASSERT_EQ(job.pages.size(), 1u);
          const jobdecode::Page& p = job.pages[0];
          SCOPED_TRACE(std::string(filter) + " bits " + std::to_string(bits) + " width " +
                       std::to_string(width) + (turned ? " turned" : ""));
          EXPECT_EQ(p.widthBytes, RowBytes(width));
          EXPECT_EQ(p.rows, height);
          auto expected = turned ? Bits(width, height,
                                        [&](unsigned x, unsigned y) {
                                          // A turned page must come back as the source read from
                                          // its opposite corner.
                                          return black(width - 1 - x, height - 1 - y);
                                        })
                                 : Bits(width, height, black);
          EXPECT_TRUE(p.bits == expected);
        }
      }
    }
  }
}

TEST(RoundTrip, ExpandedPagesComeBackAtTwiceTheSize) {
  // Vertical stripes have no staircase corners, so the doubling is plain.
  const unsigned width = 90, height = 200;
  cups_page_header2_t h = LetterHeader(width, height, 8, 300);
  auto black = [](unsigned x, unsigned) { return x % 7 < 3; };
  Page page =
      MakePage(h, [&](unsigned x, unsigned y) -> unsigned char { return black(x, y) ? 255 : 0; });
  // Twice the width rounded up to a multiple of 4: 90 gives (180+3)/4*4 = 180.
  long expandWidth = (2 * width + 3) / 4 * 4;
  auto expected = Bits(static_cast<unsigned>(expandWidth), 2 * height, [&](unsigned x, unsigned y) {
    // Each source pixel becomes a 2 x 2 square; columns added by the rounding stay white.
    return x < 2 * width && black(x / 2, y / 2);
  });
  struct Case {
    const char* filter;
    int model;
  } cases[] = {
      {"rastertoselda", 9}, {"rastertoselda", 8}, {"rastertoteklo", 9}, {"rastertoorvik", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " model " + std::to_string(c.model));
    RunResult r = RunFilter(c.filter, {page, page}, "QXResolution=300x600dpi", GrayPpd(c.model));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    jobdecode::Job job = Decode(r);
    ASSERT_EQ(job.pages.size(), 2u);
    for (const jobdecode::Page& p : job.pages) {
      EXPECT_EQ(p.widthBytes, RowBytes(expandWidth));
      EXPECT_EQ(p.rows, 2 * height);
      EXPECT_TRUE(p.bits == expected);
    }
  }
}

TEST(RoundTrip, OneBitPagesAreNeverExpanded) {
  const unsigned width = 77, height = 50;
  cups_page_header2_t h = LetterHeader(width, height, 1, 300);
  Page page = MakePage(h, [](unsigned x, unsigned y) -> unsigned char { return Noise(x, y); });
  cups_page_header2_t h8 = LetterHeader(80, 20, 8, 300);
  Page grey = MakePage(h8, [](unsigned, unsigned y) -> unsigned char { return y == 5 ? 255 : 0; });
  for (const char* filter : {"rastertoselda", "rastertoorvik"}) {
    // 8-bit pages around a 1-bit one, in the same job with expansion on.
    RunResult r = RunFilter(filter, {grey, page, grey}, "QXResolution=300x600dpi", GrayPpd(8));
    ASSERT_EQ(r.exitStatus, 0) << filter << r.err;
    jobdecode::Job job = Decode(r);
    ASSERT_EQ(job.pages.size(), 3u) << filter;
    // 40 = 2 * 20: the 8-bit pages are expanded, while the 1-bit page keeps its 50 rows and exact
    // bits.
    EXPECT_EQ(job.pages[0].rows, 40) << filter;
    EXPECT_EQ(job.pages[1].rows, height) << filter;
    EXPECT_TRUE(job.pages[1].bits == Bits(width, height, Noise)) << filter;
    EXPECT_EQ(job.pages[2].rows, 40) << filter;
  }
}
