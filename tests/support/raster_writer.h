// Writes CUPS raster streams with libcups from small in-memory pages.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct Page {
  cups_page_header2_t header;
  std::vector<unsigned char> pixels;  // cupsHeight rows of cupsBytesPerLine bytes
};

// A page header for a black (cupsColorSpace 3) page of width x height pixels
// at dpi, with bitsPerColor 1 or 8. PageSize is the pixel size in points
// (override it for a paper size), Margins 0, one copy.
cups_page_header2_t MakeHeader(unsigned width, unsigned height, unsigned bitsPerColor = 8,
                               unsigned dpi = 600);

// A page filled by value(x, y); for 1-bit pages value is 0 (white) or 1.
Page MakePage(const cups_page_header2_t& header,
              const std::function<unsigned char(unsigned x, unsigned y)>& value);
Page WhitePage(const cups_page_header2_t& header);

// The raster stream (CUPS_RASTER_WRITE, version 3 "RaS3") of the pages.
std::string WriteRaster(const std::vector<Page>& pages);

}  // namespace testsupport
