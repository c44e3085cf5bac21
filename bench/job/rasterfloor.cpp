// Reads a CUPS raster stream from standard input and does nothing else with
// it: the time any filter needs at least. It reads a page in strips of 48
// rows into one small buffer that stays in cache, the cheapest way libcups
// offers, so the filter is not measured against a slower reader than itself.
// Prints the page count on standard error.
#include <cups/raster.h>

#include <cstdio>
#include <vector>

int main() {
  constexpr unsigned kStripRows = 48;
  cups_raster_t* raster = cupsRasterOpen(0, CUPS_RASTER_READ);
  if (!raster) return 1;
  cups_page_header2_t header;
  std::vector<unsigned char> strip;
  unsigned long sum = 0;
  int pages = 0;
  while (cupsRasterReadHeader2(raster, &header)) {
    strip.resize(static_cast<std::size_t>(header.cupsBytesPerLine) * kStripRows);
    bool whole = true;
    for (unsigned row = 0; row < header.cupsHeight && whole; row += kStripRows) {
      unsigned rows = header.cupsHeight - row < kStripRows ? header.cupsHeight - row : kStripRows;
      unsigned bytes = rows * header.cupsBytesPerLine;
      whole = cupsRasterReadPixels(raster, strip.data(), bytes) == bytes;
      if (whole) sum += strip[bytes / 2];  // keep the read from being optimised away
    }
    if (!whole) break;
    ++pages;
  }
  cupsRasterClose(raster);
  std::fprintf(stderr, "%d pages (%lu)\n", pages, sum);
  return 0;
}
