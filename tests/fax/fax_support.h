// Helpers of the fax tests: split a fax job stream into its pages and decode
// G3 pages with netpbm's g3topbm, a decoder that shares nothing with ours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace faxtest
