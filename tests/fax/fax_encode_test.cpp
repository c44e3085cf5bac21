// The G3 coder and the page operations called in-process: exact bits for the
// white page and line starts, every run length checked with g3topbm, pages
// read strip by strip from a raster stream, and pages the operation must
// refuse or skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/output.h"
#include "rasterfilter/fax.h"
#include "rasterfilter/sendbuf.h"
#include "tests/fax/fax_support.h"
#include "tests/support/program.h"
#include "tests/support/raster_writer.h"

using namespace faxtest;
using testsupport::Page;

namespace {

const std::string kEol = "000000000001";

// The code stream as a string of '0' and '1'.
std::string Bits(const unsigned char* codes, long length) {
  std::string bits;
  for (long i = 0; i < length; ++i)
    for (int b = 7; b >= 0; --b) bits += ((codes[i] >> b) & 1) ? '1' : '0';
  return bits;
}

struct Encoded {
  std::vector<unsigned char> codes;
  long length = 0;
};

Encoded EncodeImage(int width, int rows, const std::vector<unsigned char>& image) {
  Encoded e;
  e.codes.assign(image.size() * 5 + 64, 0);
  RawToG3(width, rows, image.data(), e.codes.data(), &e.length, 1);
  e.codes.resize(static_cast<std::size_t>(e.length));
  return e;
}

}  // namespace

// The whole stream for the given line codes: an EOL first, an EOL after
// each line, five more EOLs (six in a row at the end), zero bits to a byte.
std::string Stream(const std::vector<std::string>& lines) {
  std::string bits = kEol;
  for (const std::string& line : lines) bits += line + kEol;
  for (int i = 0; i < 5; ++i) bits += kEol;
  bits.append((8 - bits.size() % 8) % 8, '0');
  return bits;
}

TEST(FaxCoder, WhitePageAndLineStartsHaveTheirExactCodes) {
  // White lines: make-up 1728, terminating 0.
  const std::string whiteLine = std::string("010011011") + "00110101";
  std::vector<unsigned char> image(216 * 3, 0x00);
  Encoded white = EncodeImage(1728, 3, image);
  EXPECT_EQ(Bits(white.codes.data(), white.length), Stream({whiteLine, whiteLine, whiteLine}));

  // A line that starts black: white run 0 (0x35), black 8, white 1664 + 56.
  image.assign(216, 0x00);
  image[0] = 0xFF;
  Encoded black = EncodeImage(1728, 1, image);
  const std::string blackStart = std::string("00110101") + "000101" + "011000" + "01011001";
  EXPECT_EQ(Bits(black.codes.data(), black.length), Stream({blackStart}));
}

TEST(FaxCoder, EveryRunLengthDecodesWithG3topbm) {
  // Line r: r white pixels, then black to the end of the 2432-pixel line:
  // every white and black run length from 0 to 2432 and the extended make-up codes.
  const int width = 2432;
  const int lineBytes = width / 8;
  const int rows = width + 1;
  std::vector<unsigned char> image(static_cast<std::size_t>(lineBytes) * rows, 0x00);
  Bitmap want = WhiteBitmap(width, rows);
  for (int r = 0; r < rows; ++r)
    for (int x = r; x < width; ++x) {
      image[static_cast<std::size_t>(r) * lineBytes + x / 8] |=
          static_cast<unsigned char>(0x80 >> (x % 8));
      want.Set(x, r, true);
    }
  Encoded e = EncodeImage(width, rows, image);
  bool ok = false;
  std::string diag;
  Bitmap got = DecodeG3(std::string(e.codes.begin(), e.codes.end()), &ok, &diag);
  ASSERT_TRUE(ok) << diag;
  EXPECT_EQ(diag, "");
  EXPECT_EQ(FirstDifference(got, want), "");
}

TEST(FaxCoder, CodeWritersOneCallAtATimeGiveTheCodersStream) {
  // Lines of runs of every length class, coded through putEOL, Encode and
  // get_run_length (and one run through WriteMem) as a caller would, give
  // the bytes RawToG3 gives for the page.
  const int width = 2432;
  const int lineBytes = width / 8;
  std::vector<unsigned char> image(static_cast<std::size_t>(lineBytes) * 4, 0x00);
  const long runs[4][4] = {
      {1, 63, 64, 2000}, {2560 - 128, 3, 5, 7}, {0, 2432, 0, 0}, {9, 1791, 17, 1}};
  for (int r = 0; r < 4; ++r) {
    long x = 0;
    for (int k = 0; k < 4 && x < width; ++k, x += runs[r][k - 1])
      if (k % 2 == 1)
        for (long p = x; p < std::min<long>(width, x + runs[r][k]); ++p)
          image[static_cast<std::size_t>(r) * lineBytes + p / 8] |=
              static_cast<unsigned char>(0x80 >> (p % 8));
  }
  Encoded whole = EncodeImage(width, 4, image);

  RasterJob job;
  job.gFAXMAX_WIDTH_BYTE = static_cast<int16_t>(lineBytes);
  std::vector<unsigned char> codes(image.size() * 5 + 64, 0xA5);
  long length = 0;
  short bit = 0;
  putEOL(codes.data(), &length, &bit);
  for (int r = 0; r < 4; ++r) {
    const unsigned char* line = image.data() + static_cast<std::size_t>(r) * lineBytes;
    unsigned char colour = 0;
    long byte = 0;
    short pixel = 0;
    for (long done = 0; done < width; colour ^= 1) {
      long run = get_run_length(&job, line, colour, &byte, &pixel);
      if (run < 64)
        length += WriteMem(codes.data() + length, colour, run, &bit);
      else
        Encode(codes.data(), &length, colour, run, &bit);
      done += run;
    }
    putEOL(codes.data(), &length, &bit);
  }
  for (int i = 0; i < 5; ++i) putEOL(codes.data(), &length, &bit);
  if (bit != 0) ++length;
  EXPECT_EQ(Bits(codes.data(), length), Bits(whole.codes.data(), whole.length));
}

TEST(FaxCoder, DateIsDayMonthYearAndTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_STREQ(GetDateTime_FAX(0), "01/01/1970(00:00:00)");
  EXPECT_STREQ(GetDateTime_FAX(1700000000), "14/11/2023(22:13:20)");
}

TEST(FaxPage, RefusesWidthZeroAndSkipsAPageWithoutLines) {
  struct Case {
    const char* what;
    unsigned width, height, bytesPerLine;
    short result;
    const char* error;
  } cases[] = {
      {"width 0", 0, 10, 8, 1, "ERROR: Invalid Parameter(s).\n"},
      {"height 0", 64, 0, 8, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cups_page_header2_t h{};
    h.cupsWidth = c.width;
    h.cupsHeight = c.height;
    h.cupsBytesPerLine = c.bytesPerLine;
    h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
    h.cupsColorSpace = CUPS_CSPACE_K;
    h.PageSize[0] = 100;
    h.PageSize[1] = 100;
    RasterJob job;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(MSendBandData_FAX(&h, &job), c.result);
    EXPECT_EQ(MEndPage_FAX(&h, &job), 0);
    prn::Flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
  }
}

namespace {

// A raster stream open for reading, as the filter reads its input.
class RasterSource {
 public:
  explicit RasterSource(const std::string& bytes)
      : fd_(open(testsupport::TempFile(bytes, ".ras").c_str(), O_RDONLY)),
        raster_(cupsRasterOpen(fd_, CUPS_RASTER_READ)) {}
  ~RasterSource() {
    cupsRasterClose(raster_);
    close(fd_);
  }
  RasterSource(const RasterSource&) = delete;
  RasterSource& operator=(const RasterSource&) = delete;
  cups_raster_t* get() const { return raster_; }

 private:
  int fd_;
  cups_raster_t* raster_;
};

}  // namespace

TEST(FaxPage, ReadsStripByStripAndStopsWhereTheRasterEnds) {
  // 8-bit rows of 1728 pixels are read 48 at a time, of 9000 pixels 29 at a
  // time; margins of 0 points skip 33 rows at the top and the bottom. A black
  // page first leaves its memory dirty for the page after it, whose lines
  // past the content must still come out white.
  const PageCase cases[] = {
      {Header(1728, 100, 8, 622, 400, 12, 12), Ink::Black, {0, 100, 8, 200, 8}},
      {Header(1728, 100, 8, 622, 400, 0, 0), Ink::Pattern, {33, 34, 8, 200, 8}},
      {Header(9000, 100, 8, 3240, 400, 12, 12), Ink::Pattern, {0, 100, 462, 200, 8}},
      {Header(1600, 1, 1, 576, 400, 12, 12), Ink::Alternate, {0, 1, 0, 200, 8}},
  };
  std::vector<Page> pages;
  for (const PageCase& c : cases) pages.push_back(RasterPage(c));
  // The last page ends after 60 of its 100 rows.
  Page cut = RasterPage({Header(1728, 100, 8, 622, 400, 12, 12), Ink::Black, {}});
  cut.pixels.resize(1728 * 60);
  std::vector<Page> stream = pages;
  stream.push_back(cut);
  RasterSource source(testsupport::WriteRaster(stream));
  ASSERT_NE(source.get(), nullptr);

  prn::ResetForTest();
  RasterJob job;
  job.gFAXMAX_WIDTH = 1728;
  job.gFAXMAX_WIDTH_BYTE = 216;
  cups_page_header2_t h;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    ASSERT_TRUE(cupsRasterReadHeader2(source.get(), &h));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadPage_FAX(&job, source.get(), &h), 0);
    EXPECT_EQ(MSendBandData_FAX(&h, &job), 0);
    EXPECT_EQ(MEndPage_FAX(&h, &job), 0);
    prn::Flush();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    FaxStream s = ParseFaxStream(out);
    ASSERT_EQ(s.pages.size(), 1u);
    bool ok = false;
    std::string diag;
    Bitmap got = DecodeG3(s.pages[0].g3, &ok, &diag);
    ASSERT_TRUE(ok) << diag;
    EXPECT_EQ(FirstDifference(got, ExpectedFaxPage(pages[i], 1728, cases[i].place)), "");
  }
  // A page cut short: reported by the caller, nothing kept.
  ASSERT_TRUE(cupsRasterReadHeader2(source.get(), &h));
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadPage_FAX(&job, source.get(), &h), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(job.faxcomp.codes, nullptr);
}
