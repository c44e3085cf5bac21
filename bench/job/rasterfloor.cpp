// Reads a CUPS raster stream from standard input the way the filter does (a
// whole page per read into one buffer) and does nothing else: the time any
// filter needs at least. Prints the page count on standard error.
#include <cups/raster.h>

#include <cstdio>
#include <vector>

int main() {
  cups_raster_t* raster = cupsRasterOpen(0, CUPS_RASTER_READ);
  if (!raster) return 1;
  cups_page_header2_t header;
  std::vector<unsigned char> page;
  unsigned long sum = 0;
  int pages = 0;
  while (cupsRasterReadHeader2(raster, &header)) {
    std::size_t bytes = static_cast<std::size_t>(header.cupsBytesPerLine) * header.cupsHeight;
    page.resize(bytes);
    if (cupsRasterReadPixels(raster, page.data(), static_cast<unsigned>(bytes)) != bytes) break;
    sum += page[bytes / 2];  // keep the read from being optimised away
    ++pages;
  }
  cupsRasterClose(raster);
  std::fprintf(stderr, "%d pages (%lu)\n", pages, sum);
  return 0;
}
