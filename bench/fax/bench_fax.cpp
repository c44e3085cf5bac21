// Fax page throughput: A4 fine-mode pages at 1728 pixels (text and a
// halftoned photo) read from a raster stream and G3-encoded, as a ratio to
// only reading the same raster. Printer data goes to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/output.h"
#include "rasterfilter/fax.h"
#include "rasterfilter/job.h"

namespace {

// Times G3 fax encoding against plain raster reading: a text page and an ordered-dither photo page
// are each written kPages times into a temporary CUPS raster file. Each of kRounds rounds then
// reads that file twice, once for its pixels only and once through ReadPage_FAX, MSendBandData_FAX
// and MEndPage_FAX per page. The best time of each mode is kept and reported per page, together
// with their ratio and the G3 byte count.
constexpr unsigned kWidth = 1728;
constexpr unsigned kRows = 2339;  // A4 at 200 lines per inch
// 1728 / 8 = 216 bytes exactly, so a row has no padding byte and rows sit back to back in the page
// vectors.
constexpr unsigned kBytesPerLine = kWidth / 8;
constexpr int kPages = 20;
constexpr int kRounds = 3;

// A 1-bit, one-colour K page at 200 x 200 dpi; PageSize is A4 in points, and the imaging box
// leaves 12 points at the bottom and at the top (842 - 830).
cups_page_header2_t A4Header() {
  cups_page_header2_t h{};
  h.HWResolution[0] = h.HWResolution[1] = 200;
  h.PageSize[0] = 595;
  h.PageSize[1] = 842;
  h.ImagingBoundingBox[1] = 12;
  h.ImagingBoundingBox[2] = 595;
  h.ImagingBoundingBox[3] = 830;
  h.cupsWidth = kWidth;
  h.cupsHeight = kRows;
  h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
  h.cupsBytesPerLine = kBytesPerLine;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = CUPS_CSPACE_K;
  h.cupsNumColors = 1;
  h.NumCopies = 1;
  return h;
}

void SetPixel(std::vector<unsigned char>& page, unsigned x, unsigned y) {
  // Pixels are packed most significant bit first: x = 9 sets mask 0x40 in byte 1 of row y.
  page[y * kBytesPerLine + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
}

// Lines of 10-point text: glyph boxes of strokes with word gaps and margins.
std::vector<unsigned char> TextPage() {
  std::vector<unsigned char> page(kBytesPerLine * kRows, 0);
  uint32_t seed = 12345;
  // A fixed-seed linear congruential generator, so every run and both modes see the same page.
  auto rnd = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  // Text lines start 150 rows from either edge and step 40 rows; a glyph is 24 rows tall, leaving
  // 16 blank rows between lines.
  for (unsigned top = 150; top + 28 < kRows - 150; top += 40) {
    // A glyph is 12 pixels wide and x advances by 15, leaving a 3-pixel gap; about one position in
    // seven becomes a 16-pixel word space instead.
    for (unsigned x = 160; x + 20 < kWidth - 160;) {
      if (rnd() % 7 == 0) {
        x += 16;
        continue;
      }
      unsigned glyph = rnd();
      // Each glyph has solid two-pixel top and left strokes; other pixels on every third diagonal
      // are set when bit (gx + gy * 3) % 32 of the glyph value is set.
      for (unsigned gy = 0; gy < 24; ++gy)
        for (unsigned gx = 0; gx < 12; ++gx)
          if (gx < 2 || gy < 2 || ((glyph >> ((gx + gy * 3) % 32)) & 1 && (gx + gy) % 3 == 0))
            SetPixel(page, x + gx, top + gy);
      x += 15;
    }
  }
  return page;
}

// A smooth picture through an 8x8 ordered dither, as a photo is halftoned.
std::vector<unsigned char> PhotoPage() {
  static const int bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  std::vector<unsigned char> page(kBytesPerLine * kRows, 0);
  for (unsigned y = 0; y < kRows; ++y)
    for (unsigned x = 0; x < kWidth; ++x) {
      // v stays between 0.05 and 0.95; at v = 0.5, v * 64 = 32 beats 32 of the 64 thresholds, so
      // that area is half black.
      double v =
          0.5 + 0.25 * std::sin(x / 97.0) * std::cos(y / 131.0) + 0.2 * std::sin((x + y) / 41.0);
      if (v * 64 > bayer[y % 8][x % 8]) SetPixel(page, x, y);
    }
  return page;
}

// mkstemp fills in the XXXXXX of path in place, so the returned name is the file actually created;
// main unlinks it after its rounds.
std::string WriteRasterFile(const std::vector<unsigned char>& page) {
  char path[] = "/tmp/bench-fax-XXXXXX";
  int fd = mkstemp(path);
  cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
  cups_page_header2_t h = A4Header();
  for (int i = 0; i < kPages; ++i) {
    cupsRasterWriteHeader2(r, &h);
    cupsRasterWritePixels(r, const_cast<unsigned char*>(page.data()),
                          static_cast<unsigned>(page.size()));
  }
  cupsRasterClose(r);
  close(fd);
  return path;
}

// Seconds for reading every page of the stream: only its pixels, or each
// page read as a fax page (ReadPage_FAX) and encoded.
double Run(const std::string& path, bool encode, long* g3Bytes) {
  std::vector<unsigned char> band(kBytesPerLine * kRows);
  // The clock starts before open, so file opening and header parsing count in both modes alike.
  auto start = std::chrono::steady_clock::now();
  int fd = open(path.c_str(), O_RDONLY);
  cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t h;
  RasterJob job;
  job.gFAXMAX_WIDTH = kFaxWidthNarrow;
  job.gFAXMAX_WIDTH_BYTE = kFaxWidthNarrow / 8;
  while (cupsRasterReadHeader2(r, &h)) {
    if (!encode) {
      cupsRasterReadPixels(r, band.data(), h.cupsBytesPerLine * h.cupsHeight);
      continue;
    }
    if (ReadPage_FAX(&job, r, &h) != 0 || MSendBandData_FAX(&h, &job) != 0) {
      cupsmsg::Printf("bench_fax: a fax page could not be read or encoded\n");
      std::exit(1);
    }
    *g3Bytes = job.lFAXDataCnt;
    MEndPage_FAX(&h, &job);
  }
  // Flushing before the clock stops makes the encoder's buffered printer output part of the
  // measured time.
  prn::Flush();
  cupsRasterClose(r);
  close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  struct Kind {
    const char* name;
    std::vector<unsigned char> page;
  } kinds[] = {{"text", TextPage()}, {"photo", PhotoPage()}};
  for (const Kind& kind : kinds) {
    std::string path = WriteRasterFile(kind.page);
    double read = 1e9, both = 1e9;
    long g3Bytes = 0;
    for (int i = 0; i < kRounds; ++i) {
      // The two modes alternate within each round, and only the fastest run of each mode is kept.
      read = std::min(read, Run(path, false, &g3Bytes));
      both = std::min(both, Run(path, true, &g3Bytes));
    }
    unlink(path.c_str());
    cupsmsg::Printf(
        "fax %-5s A4 1728x%u, %d pages: read %.2f ms/page, read+G3 %.2f ms/page, "
        "ratio %.2f, G3 %ld bytes/page\n",
        kind.name, kRows, kPages, read * 1000 / kPages, both * 1000 / kPages, both / read, g3Bytes);
  }
  return 0;
}
