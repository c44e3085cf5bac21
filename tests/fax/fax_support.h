// Helpers of the fax tests: split a fax job stream into its pages and decode
// G3 pages with netpbm's g3topbm, a decoder that shares nothing with ours.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/raster_writer.h"

namespace faxtest {

struct FaxPage {
  long widthLine = 0;  // value of the WIDTH line before the page, 0 without one
  std::string g3;      // the PUTDATA payload
};

struct FaxStream {
  bool wellFormed = false;
  std::string header;  // everything before the first page
  std::vector<FaxPage> pages;
  std::string tail;  // everything after the last page
};

FaxStream ParseFaxStream(const std::string& out);

// A 1-bit image, one bool per pixel, true = black.
struct Bitmap {
  long width = 0;
  long height = 0;
  std::vector<uint8_t> bits;
  bool At(long x, long y) const { return bits[static_cast<std::size_t>(y * width + x)] != 0; }
  void Set(long x, long y, bool black) { bits[static_cast<std::size_t>(y * width + x)] = black; }
};

Bitmap WhiteBitmap(long width, long height);

// Decodes one page of G3 data; `ok` is false when the decoder rejects it.
Bitmap DecodeG3(const std::string& g3, bool* ok, std::string* diagnostics);

// Describes the first differing pixel, or "" when the bitmaps are equal.
std::string FirstDifference(const Bitmap& got, const Bitmap& want);

// A 1-bit or 8-bit fax page header at 200 dpi: page size and bottom and top
// margins in points.
cups_page_header2_t Header(unsigned width, unsigned rows, unsigned bits, unsigned pageW,
                           unsigned pageH, unsigned bottom, unsigned topMargin);

// Page content: a pattern of the line shapes a fax page must carry, all
// black, all white, or pixels alternating in both directions.
enum class Ink { Pattern, Black, White, Alternate };

// Where the page's content lands on the fax page: rows skipped at the top,
// content rows, first 1-bit byte of the raster row kept, bytes kept, and the
// byte of the fax line they start at.
struct Placement {
  long skipTop;
  long rows;
  long cropFrom;
  long copyBytes;
  long dstByte;
};

struct PageCase {
  cups_page_header2_t header;
  Ink ink;
  Placement place;
};

// The raster page of a case; 8-bit pages carry grey levels on both sides of
// the threshold.
testsupport::Page RasterPage(const PageCase& c);

// The fax page the raster page should become: cupsHeight lines of faxWidth
// pixels with the content placed as `p` says and white elsewhere.
Bitmap ExpectedFaxPage(const testsupport::Page& page, long faxWidth, const Placement& p);

}  // namespace faxtest
